#include "app/profilechooser.h"

#include <QComboBox>

void refreshProfileChooser(QComboBox* chooser, passwdDB& store)
{
    chooser->addItems(profileNames(store));
    const QString wanted = defaultProfileName(store);
    // A combo box selects its first entry by itself; no match must show no selection.
    chooser->setCurrentIndex(chooser->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

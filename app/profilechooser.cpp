#include "app/profilechooser.h"

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <string>

#include "profiles/passwddb.h"

void refreshProfileChooser(QComboBox* chooser, passwdDB& store)
{
    // QDir's defaults: every entry kind but hidden ones, sorted by name ignoring case.
    const QDir dir(QFile::decodeName(QByteArray::fromStdString(store.directory())));
    const QStringList names = dir.entryList(QStringList() << QStringLiteral("*.ppf"));
    chooser->addItems(names);

    std::string name;
    if (!store.getDefProfile(name))
        name = KOR_FALLBACK_PROFILE;
    const QString wanted = QFile::decodeName(QByteArray::fromStdString(name));
    // A combo box selects its first entry by itself; no match must show no selection.
    chooser->setCurrentIndex(chooser->findText(wanted, Qt::MatchExactly | Qt::MatchCaseSensitive));
}

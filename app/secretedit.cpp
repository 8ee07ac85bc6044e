#include "app/secretedit.h"

#include <QLineEdit>
#include <QString>
#include <algorithm>

void wipeLineEdit(QLineEdit* edit)
{
    if (!edit)
        return;
    // Held here, the buffer outlives the edit's hold on it; setText also drops the
    // edit's undo history, which clear() would keep.
    QString held = edit->text();
    edit->setText(QString());
    // data() of the last holder writes where the characters are, without a copy.
    if (!held.isEmpty() && held.isDetached())
        std::fill(held.data(), held.data() + held.size(), QChar(0));
    held.clear();
}

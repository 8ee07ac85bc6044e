// The push buttons of the tool's own dialogs (Keys and Certificates, Inventory): named for
// the tests, and for screen readers by their text without the mnemonic and the dots. Space
// presses one; Enter does not, so that Enter in a field stays the dialog's.
#pragma once
#include <QPushButton>
#include <QString>

inline QPushButton* dialogButton(QWidget* parent, const QString& text, const char* name)
{
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QLatin1String(name));
    b->setAccessibleName(QString(text).remove(QLatin1Char('&')).remove(QLatin1String("...")));
    b->setAutoDefault(false);
    return b;
}

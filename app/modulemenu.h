// File > "Card Module...": the module the window uses from its next start, kept in the
// user's configuration (empty: the card maker's module at its fixed path).
#pragma once
#include <QString>

class QWidget;

// What the user chose last: a p11-kit module's name, a file, or empty for the default.
QString configuredModule();
bool setConfiguredModule(const QString& module);

// Lets the user choose among the default, every module registered with p11-kit and any
// file; keeps the choice and says when it takes effect. False when nothing was chosen.
bool chooseCardModule(QWidget* parent);

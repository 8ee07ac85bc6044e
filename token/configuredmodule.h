// The module the user chose (the window's File > "Card Module..."), kept in the user's
// configuration; empty: the card maker's module at its fixed path.
#pragma once
#include <QString>
#include <string>

// What the user chose last: a p11-kit module's name, a file, or empty for the default.
QString configuredModule();
bool setConfiguredModule(const QString& module);
// The file the loader loads for a choice: a p11-kit name resolved (one p11-kit no longer
// knows is tried as it is, and fails as such), a file as it is, empty for the default.
std::string configuredModuleFile(const QString& module);

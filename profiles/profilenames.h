// The profiles a store offers by name, for the window's chooser and the command line.
#pragma once
#include <QString>
#include <QStringList>

class passwdDB;

// The "*.ppf" names of the store's directory, in name order ignoring case.
QStringList profileNames(const passwdDB& store);
// The remembered default profile's name, else "KorDefault.ppf".
QString defaultProfileName(passwdDB& store);

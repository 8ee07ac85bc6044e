// Fills the main window's profile chooser from the profile directory.
#pragma once
#include <QString>
#include <QStringList>

class QComboBox;
class passwdDB;

// The "*.ppf" names of the store's directory, in name order ignoring case.
QStringList profileNames(const passwdDB& store);
// The remembered default profile's name, else "KorDefault.ppf".
QString defaultProfileName(passwdDB& store);

// Appends profileNames and selects defaultProfileName by its exact name, else
// nothing. The caller empties the chooser first when refreshing.
void refreshProfileChooser(QComboBox* chooser, passwdDB& store);

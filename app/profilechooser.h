// Fills the main window's profile chooser from the profile directory.
#pragma once

class QComboBox;
class passwdDB;

// Appends the "*.ppf" names of the store's directory (name order, case ignored)
// and selects the default profile by its exact name, else "KorDefault.ppf",
// else nothing. The caller empties the chooser first when refreshing.
void refreshProfileChooser(QComboBox* chooser, passwdDB& store);

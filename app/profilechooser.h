// Fills the main window's profile chooser from the profile directory.
#pragma once
#include "profiles/profilenames.h"

class QComboBox;

// Appends profileNames and selects defaultProfileName by its exact name, else
// nothing. The caller empties the chooser first when refreshing.
void refreshProfileChooser(QComboBox* chooser, passwdDB& store);

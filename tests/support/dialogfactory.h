// Every dialog of the tool, made as its command makes it, with sample contents: for the
// screenshot tool and for the tests that walk all dialogs.
#pragma once
#include <QDialog>
#include <QStringList>
#include <memory>

#include "profiles/korpasswdinfo.h"

namespace DialogFactory {

// formatParams, complexityRules, setPin (both PINs typed), setPinUser (the user PIN
// typed), setPinRandom (both PINs random), setPinUnblock (an unblock's new user PIN),
// resp, setLabel, modifyAdmin, profiles, keysDialog (Keys and Certificates with a key
// pair and its certificate), keyType (Generate key pair), subject (Create request, with
// its names, usages and challenge), cardModule (Card Module), unblockQuestion (Unblock
// User PIN's question), inventory (the Inventory dialog on the sample inventory of
// sampleinventory.h), cardRecord (Card Record of its lost card NKDEMO0000000003),
// cardRecordUnknown (Card Record of a card it does not hold).
QStringList names();
// The dialog, or null for an unknown name. record is the profile the PIN dialogs read;
// it must outlive the dialog.
std::unique_ptr<QDialog> make(const QString& name, KORPASSWDINFO& record);
// Style and font as the main window sets them for the whole application.
void applyWindowLook();

}  // namespace DialogFactory

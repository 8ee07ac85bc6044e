// The PIN complexity check shared by the profile editor, the complexity rules
// dialog and the Set PIN dialog; each holder shows the message itself.
#pragma once
#include <QString>
#include <QStringList>

#include "profiles/korpasswdinfo.h"

// pinKind 2 selects the unblock-PIN rule set, any other value the user-PIN set.
enum { KOR_PIN_USER = 1, KOR_PIN_UNBLOCK = 2 };

// The message a failing PIN shows: all eight rule values, whichever rule failed.
QString complexityMessage(const KORPASSWDINFO& record, int pinKind);
// The rules a PIN must keep, a line each in the message's words, for a dialog that shows
// them beforehand: the lengths always, the other rules only where the record sets them
// (a count or limit of 0 asks nothing).
QStringList complexityRuleLines(const KORPASSWDINFO& record, int pinKind);

// True when pin complies. On false, *message (when given) receives the text to
// show in the holder's message box: the rules message, or the unknown-error text.
bool checkPinComplexity(const KORPASSWDINFO& record, const QString& pin, int pinKind,
                        QString* message);

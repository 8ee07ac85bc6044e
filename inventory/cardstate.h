// A card's life in the inventory: blank until personalized, active while its holder uses
// it, suspended for a while, lost, retired for good; incomplete when a personalization
// stopped before the user PIN or the key pair.
#pragma once
#include <QString>

enum class ECardState { Blank, Active, Suspended, Lost, Retired, Incomplete };

// "blank", "active", "suspended", "lost", "retired", "incomplete".
QString cardStateName(ECardState state);
bool parseCardState(const QString& name, ECardState* state);

// Whether inventory mark may move a card from one state to the other: suspended and
// active into each other, any card lost or retired, a lost card (found again) retired;
// nothing leaves lost or retired.
bool markAllowed(ECardState from, ECardState to);
// Whether a personalization may issue the card: not once lost or retired.
bool issueAllowed(ECardState from);
// What a wipe leaves: blank, but a lost card found again is retired and a retired one
// stays retired.
ECardState stateAfterWipe(ECardState from);

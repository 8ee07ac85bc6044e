/*
 * Maps card states to their text names and back, and decides which changes of state are permitted.
 * Both name functions search one table, so a state added to the enum needs a row there; the
 * transition rules share one test that groups lost and retired cards.
 */
#include "inventory/cardstate.h"

namespace {

struct CStateName {
    ECardState state;
    const char* name;
};

const CStateName kStates[] = {
    {ECardState::Blank, "blank"},         {ECardState::Active, "active"},
    {ECardState::Suspended, "suspended"}, {ECardState::Lost, "lost"},
    {ECardState::Retired, "retired"},     {ECardState::Incomplete, "incomplete"},
};

bool ended(ECardState state) { return state == ECardState::Lost || state == ECardState::Retired; }

}  // namespace

QString cardStateName(ECardState state)
{
    for (const CStateName& entry : kStates)
        if (entry.state == state)
            return QString::fromLatin1(entry.name);
    return QString();
}

// The match is exact, so "Active" is refused; an unknown name leaves *state untouched.
bool parseCardState(const QString& name, ECardState* state)
{
    for (const CStateName& entry : kStates)
        if (name == QLatin1String(entry.name)) {
            *state = entry.state;
            return true;
        }
    return false;
}

bool markAllowed(ECardState from, ECardState to)
{
    switch (to) {
    case ECardState::Suspended:
        // Requiring one source state also refuses a mark that changes nothing, such as suspended
        // to suspended.
        return from == ECardState::Active;
    case ECardState::Active:
        return from == ECardState::Suspended;
    case ECardState::Lost:
        return !ended(from);
    case ECardState::Retired:
        return from != ECardState::Retired;
    case ECardState::Blank:
    case ECardState::Incomplete:
        break;  // the card's own operations, never a mark
    }
    return false;
}

bool issueAllowed(ECardState from) { return !ended(from); }

ECardState stateAfterWipe(ECardState from)
{
    return ended(from) ? ECardState::Retired : ECardState::Blank;
}

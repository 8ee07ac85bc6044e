// Termination requests while a card is being changed: SIGINT (Ctrl-C, twice too), SIGTERM
// and SIGHUP (a dropped ssh connection) would end the process half-way through a card, which
// then keeps an SO PIN and no user PIN, with no record of it. Once held, each request is
// acknowledged on standard error and remembered; the card work runs to its own end and the
// caller then stops.
#pragma once

namespace CCliSignals {

// From now on SIGINT, SIGTERM and SIGHUP are acknowledged and remembered, never obeyed at
// once (but while CAsking lives). Call after the translations are installed.
void hold();
// Whether one came since hold().
bool requested();

// While a person is asked at the terminal (before the card is changed), a signal ends the
// process as it would without hold(): nothing is left half done, and nobody waits for an
// answer that will not come.
class CAsking {
public:
    CAsking();
    ~CAsking();
    CAsking(const CAsking&) = delete;
    CAsking& operator=(const CAsking&) = delete;
};

}  // namespace CCliSignals

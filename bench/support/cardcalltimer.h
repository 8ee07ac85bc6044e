// Sums the time the card calls take that the caller counts: every entry of the Cryptoki
// function list and the maker's own functions are swapped for wrappers that time them.
#pragma once
#include <functional>
#include <map>
#include <string>

class CCardCallTimer {
public:
    // Asked on the calling thread, before each call, whether the call counts.
    using Counts = std::function<bool()>;
    // Told each counted call's time, once added to the sum.
    using Observer = std::function<void(long long ns)>;

    // Installs the wrappers; do it before any other thread uses the module, so that
    // none sees the swap. False when the module is not loaded.
    static bool install(Counts counts, Observer observer = {});
    // Sets the sum and the count back to zero.
    static void reset();
    static long long ns();
    static int calls();
    // The counted calls since the last reset by name, for NkCallCounts::cardCallText.
    static std::map<std::string, unsigned long long> byName();
    // The slot the calling thread's counted calls work on (the last one a call named; a
    // session's calls count for it), kNoSlot before any; for an observer.
    static constexpr unsigned long kNoSlot = ~0ul;
    static unsigned long threadSlot();
};

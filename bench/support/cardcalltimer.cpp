/*
 * Measures PKCS#11 calls by putting wrappers in place of the function pointers that CPkcs11 holds.
 * A wrapper notes the slot if its call names one, then goes through timed, which asks the caller's
 * predicate whether to count and forwards to the saved original. Totals are atomics shared by all
 * threads, while the slot is kept per thread. The swap itself takes no lock, so install belongs
 * before other threads use the module.
 */
#include "bench/support/cardcalltimer.h"

#include <atomic>
#include <chrono>
#include <type_traits>

#include "lab/callcount/callcounts.h"
#include "token/cpkcs11.h"

namespace {

// timed calls this without a check, so install needs a callable predicate; the observer may be
// empty.
CCardCallTimer::Counts sCounts;
CCardCallTimer::Observer sObserver;
std::atomic<long long> sCallNs{0};
std::atomic<int> sCalls{0};
std::atomic<int> sByCall[NkCallCounts::kCallKinds];
CK_FUNCTION_LIST sOriginal;
// Static because mFunctionList keeps pointing at it after install returns.
CK_FUNCTION_LIST sTimed;
CK_C_Control sControl;
CK_C_Control2 sControl2;
CK_C_InitPIN2 sInitPIN2;
CK_C_DeleteMF sDeleteMF;
CK_C_GetSupportedCards sGetSupportedCards;
// The slot of the calling thread's last call that names one (a session's calls follow it).
thread_local unsigned long tSlot = CCardCallTimer::kNoSlot;

// The predicate is asked once, before the call, so a change during the call has no effect on it.
// Times of overlapping calls add up: two threads in 20 ms calls at once give 40 ms.
template <typename F> CK_RV timed(int kind, F call)
{
    if (!sCounts())
        return call();
    const auto start = std::chrono::steady_clock::now();
    const CK_RV rv = call();
    const long long ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                             std::chrono::steady_clock::now() - start)
                             .count();
    sCallNs += ns;
    // Runs on the calling thread, so threadSlot() inside the observer gives the slot of this very
    // call.
    if (sObserver)
        sObserver(ns);
    ++sCalls;
    ++sByCall[kind];
    return rv;
}

template <typename Fn> struct Timed;

// Splits off the first parameter so that a wrapper can read it as a slot while keeping the exact
// signature of the function it replaces.
template <typename First, typename... Rest> struct Timed<CK_RV (*)(First, Rest...)> {
    using Fn = CK_RV (*)(First, Rest...);
    // An entry of the function list; bySlot: its first argument is the slot it works on.
    template <Fn CK_FUNCTION_LIST::*Member, int Call, bool BySlot>
    static CK_RV listed(First first, Rest... rest)
    {
        // The type test drops the cast for functions whose first argument is a pointer, where it
        // would not compile.
        if constexpr (BySlot && std::is_integral_v<First>)
            tSlot = static_cast<unsigned long>(first);
        return timed(Call, [&] { return (sOriginal.*Member)(first, rest...); });
    }
    // One of the maker's functions, kept in *Real.
    template <Fn* Real, int Call, bool BySlot> static CK_RV named(First first, Rest... rest)
    {
        if constexpr (BySlot && std::is_integral_v<First>)
            tSlot = static_cast<unsigned long>(first);
        return timed(Call, [&] { return (*Real)(first, rest...); });
    }
};

// The calls whose first argument is a slot (a session's calls count for the slot of the
// thread's last such call).
constexpr bool bySlot(int call)
{
    namespace N = NkCallCounts;
    // Listed by hand because the type cannot tell: session handles are integers too.
    return call == N::C_GetSlotInfo || call == N::C_GetTokenInfo || call == N::C_GetMechanismList ||
           call == N::C_GetMechanismInfo || call == N::C_InitToken || call == N::C_OpenSession ||
           call == N::C_CloseAllSessions || call == N::C_Control || call == N::C_DeleteMF;
}

}  // namespace

// Call it once: a second call would save the wrappers as the originals, and each would then call
// itself without end.
bool CCardCallTimer::install(Counts counts, Observer observer)
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mFunctionList)
        return false;
    sCounts = std::move(counts);
    sObserver = std::move(observer);
    sOriginal = *p11->mFunctionList;
    sTimed = sOriginal;
    // Every entry the module has; one it lacks stays empty.
#define NK_TIMED(name)                                                                             \
    if (sOriginal.name)                                                                            \
        sTimed.name =                                                                              \
            &Timed<decltype(sOriginal.name)>::listed<&CK_FUNCTION_LIST::name, NkCallCounts::name,  \
                                                     bySlot(NkCallCounts::name)>;
    NK_CK_FUNCTIONS(NK_TIMED)
#undef NK_TIMED
    p11->mFunctionList = &sTimed;
    // The originals must be saved before the macro below overwrites the members.
    sControl = p11->mControl;
    sControl2 = p11->mControl2;
    sInitPIN2 = p11->mInitPIN2;
    sDeleteMF = p11->mDeleteMF;
    sGetSupportedCards = p11->mGetSupportedCards;
#define NK_TIMED_NAMED(member, real, name)                                                         \
    if (p11->member)                                                                               \
        p11->member =                                                                              \
            &Timed<decltype(real)>::named<&real, NkCallCounts::name, bySlot(NkCallCounts::name)>;
    NK_TIMED_NAMED(mControl, sControl, C_Control)
    NK_TIMED_NAMED(mControl2, sControl2, C_Control2)
    NK_TIMED_NAMED(mInitPIN2, sInitPIN2, C_InitPIN2)
    NK_TIMED_NAMED(mDeleteMF, sDeleteMF, C_DeleteMF)
    NK_TIMED_NAMED(mGetSupportedCards, sGetSupportedCards, C_GetSupportedCards)
#undef NK_TIMED_NAMED
    return true;
}

void CCardCallTimer::reset()
{
    // The counters are cleared one by one, so a call finishing meanwhile can be left in some and
    // not in others.
    sCallNs = 0;
    sCalls = 0;
    for (auto& n : sByCall)
        n = 0;
}

std::map<std::string, unsigned long long> CCardCallTimer::byName()
{
    std::map<std::string, unsigned long long> counts;
    // Kinds with no counted call are left out of the map.
    for (int i = 0; i < NkCallCounts::kCallKinds; ++i)
        if (const int n = sByCall[i])
            counts[NkCallCounts::name(i)] = (unsigned long long)n;
    return counts;
}

long long CCardCallTimer::ns() { return sCallNs; }

int CCardCallTimer::calls() { return sCalls; }

unsigned long CCardCallTimer::threadSlot() { return tSlot; }

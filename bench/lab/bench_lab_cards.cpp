// The lab's cost of a card: a personalization's run of card calls (token information,
// C_InitToken, SO log-in, C_InitPIN2, ...) on a blank card, the card put in and taken out
// as a station's feeder does. Prints
//   - cards per minute at 1, 2 and 4 readers with 200 ms per call, one thread per reader
//     (the lab's side of a station that keeps every reader busy), and
//   - the cost of one card at no latency (median) on a fresh lab and after 2,000 cards were
//     seen.
//
//   bench_lab_cards [CARDS_PER_READER]     (0: only the cost after 2,000 cards)
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "lab/korlab/korstate.h"
#include "token/pkcs11.h"
#include "token/vendorfunctions.h"

namespace {

using Clock = std::chrono::steady_clock;

CK_FUNCTION_LIST_PTR gList = nullptr;
CK_C_InitPIN2 gInitPin2 = nullptr;
std::string gDir;

double msSince(Clock::time_point t0)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

bool change(const std::function<bool(korlab::Lab&)>& fn)
{
    std::string err;
    const bool ok = korlab::Store(gDir).update(fn, &err, nullptr, false, false);
    if (!ok)
        std::fprintf(stderr, "lab: %s\n", err.c_str());
    return ok;
}

bool plugReaders(int n, uint32_t latencyMs)
{
    return change([&](korlab::Lab& lab) {
        korlab::resetLab(lab);
        for (int i = 1; i <= n; ++i) {
            const std::string name = "Bench Reader " + std::to_string(i);
            if (!korlab::plugReader(lab, name).empty())
                return false;
            lab.findReader(name)->latencyMs = latencyMs;
        }
        return true;
    });
}

bool insertBlank(const std::string& reader)
{
    return change([&](korlab::Lab& lab) {
        korlab::Card c;
        if (!korlab::newCard(lab, std::string(), c).empty())
            return false;
        lab.cards.push_back(c);
        return korlab::insertCard(lab, reader, c.id).empty();
    });
}

bool removeCard(const std::string& reader)
{
    return change([&](korlab::Lab& lab) { return korlab::removeCard(lab, reader).empty(); });
}

CK_SLOT_ID slotOf(const std::string& reader)
{
    CK_SLOT_ID ids[32];
    CK_ULONG n = 32;
    if (gList->C_GetSlotList(CK_FALSE, ids, &n) != CKR_OK)
        return ~CK_SLOT_ID(0);
    for (CK_ULONG i = 0; i < n; ++i) {
        CK_SLOT_INFO info;
        if (gList->C_GetSlotInfo(ids[i], &info) != CKR_OK)
            continue;
        std::string d(reinterpret_cast<const char*>(info.slotDescription), 64);
        d.erase(d.find_last_not_of(' ') + 1);
        if (d == reader)
            return ids[i];
    }
    return ~CK_SLOT_ID(0);
}

// A personalization's card calls on the blank card in the slot: 9 calls.
bool personalize(CK_SLOT_ID slot)
{
    CK_TOKEN_INFO info;
    unsigned char so[] = "12345678", user[] = "1234";
    unsigned char label[32];
    std::fill(label, label + 32, ' ');
    CK_SESSION_HANDLE h = 0;
    bool ok = gList->C_GetTokenInfo(slot, &info) == CKR_OK &&
              gList->C_InitToken(slot, so, 8, label) == CKR_OK &&
              gList->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr,
                                   &h) == CKR_OK &&
              gList->C_Login(h, CKU_SO, so, 8) == CKR_OK && gInitPin2(h, user, 4, 0) == CKR_OK &&
              gList->C_Logout(h) == CKR_OK;
    if (h)
        ok = gList->C_CloseSession(h) == CKR_OK && ok;
    return ok && gList->C_GetTokenInfo(slot, &info) == CKR_OK &&
           (info.flags & CKF_USER_PIN_INITIALIZED) && gList->C_GetTokenInfo(slot, &info) == CKR_OK;
}

// Cards per minute with one thread per reader, each issuing cardsEach cards.
double cardsPerMinute(int readers, int cardsEach, uint32_t latencyMs)
{
    if (!plugReaders(readers, latencyMs))
        return -1;
    std::atomic<int> failed{0};
    const Clock::time_point t0 = Clock::now();
    std::vector<std::thread> threads;
    for (int r = 1; r <= readers; ++r)
        threads.emplace_back([&, r] {
            const std::string name = "Bench Reader " + std::to_string(r);
            const CK_SLOT_ID slot = slotOf(name);
            for (int i = 0; i < cardsEach; ++i)
                if (!insertBlank(name) || !personalize(slot) || !removeCard(name))
                    ++failed;
        });
    for (auto& t : threads)
        t.join();
    const double ms = msSince(t0);
    if (failed)
        return -1;
    return readers * cardsEach * 60000.0 / ms;
}

// The median time of one card at no latency, over n cards in one reader (the median: a
// shared machine's pauses do not move it).
double msPerCard(int n)
{
    const std::string name = "Bench Reader 1";
    const CK_SLOT_ID slot = slotOf(name);
    std::vector<double> times;
    for (int i = 0; i < n; ++i) {
        if (!insertBlank(name))
            return -1;
        const Clock::time_point t0 = Clock::now();
        if (!personalize(slot))
            return -1;
        times.push_back(msSince(t0));
        if (!removeCard(name))
            return -1;
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

}  // namespace

int main(int argc, char** argv)
{
    const int cardsEach = argc > 1 ? std::max(0, std::atoi(argv[1])) : 3;
    char dir[] = "/tmp/nk-bench-lab-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    gDir = dir;
    setenv("KORSIM_DIR", dir, 1);
    void* lib = dlopen(NK_LAB_MODULE, RTLD_NOW);
    auto get =
        lib ? reinterpret_cast<CK_C_GetFunctionList>(dlsym(lib, "C_GetFunctionList")) : nullptr;
    gInitPin2 = lib ? reinterpret_cast<CK_C_InitPIN2>(dlsym(lib, "C_InitPIN2")) : nullptr;
    if (!get || !gInitPin2 || get(&gList) != CKR_OK || gList->C_Initialize(nullptr) != CKR_OK) {
        std::fprintf(stderr, "the lab module could not be loaded\n");
        return 1;
    }

    std::printf("lab: %d cards per reader, 9 card calls per card, 200 ms per call\n", cardsEach);
    double one = 0;
    for (int readers : {1, 2, 4}) {
        if (!cardsEach)
            break;
        const double cpm = cardsPerMinute(readers, cardsEach, 200);
        if (readers == 1)
            one = cpm;
        std::printf("  %d reader(s): %.1f cards per minute (%.2f x one reader)\n", readers, cpm,
                    one > 0 ? cpm / one : 0.0);
        std::fflush(stdout);
    }

    if (!plugReaders(1, 0))
        return 1;
    const double fresh = msPerCard(200);
    const Clock::time_point t0 = Clock::now();
    int seen = 200;
    while (seen < 2000 && insertBlank("Bench Reader 1") && removeCard("Bench Reader 1"))
        ++seen;
    const double seedMs = msSince(t0);
    const double after = msPerCard(200);
    std::printf(
        "one card at no latency: %.3f ms fresh, %.3f ms after %d cards seen (%+.1f%%; "
        "goal: within 10%%); putting in and taking out the last 1,800 cards: %.2f ms each\n",
        fresh, after, seen, (after / fresh - 1) * 100, seedMs / 1800);
    std::string cmd = "rm -rf '" + gDir + "'";
    if (std::system(cmd.c_str()) != 0)
        return 1;
    return 0;
}

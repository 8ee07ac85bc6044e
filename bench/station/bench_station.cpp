// A station run of 50 blank cards on the lab with 20 ms per call: its wall time against
// the sum of the card calls made for the cards (every thread but the listener's) plus
// the time the station waited for the next card to be put in; and its RSS after 50
// cards against after 5. Prints the figures.
//
//   bench_station [CARDS]
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QThread>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <pthread.h>
#include <thread>
#include <unistd.h>

#include "app/cli/cliregistry.h"
#include "app/cli/station.h"
#include "app/cli/subcommands.h"
#include "profiles/passwddb.h"
#include "tests/support/labfixture.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"

namespace {

const char* const kReader = "Station Bench Reader";

std::atomic<long long> sCallNs{0};
std::atomic<int> sCalls{0};
std::atomic<bool> sTiming{false};
pthread_t sListener;
CK_FUNCTION_LIST sOriginal;
CK_FUNCTION_LIST sTimed;
CK_C_Control sControl;
CK_C_Control2 sControl2;
CK_C_InitPIN2 sInitPIN2;
CK_C_DeleteMF sDeleteMF;

template <typename F> CK_RV timed(F call)
{
    // The listener polls without pause whatever the station does; its calls are not the
    // cards' calls.
    if (!sTiming || pthread_equal(pthread_self(), sListener))
        return call();
    const auto start = std::chrono::steady_clock::now();
    const CK_RV rv = call();
    sCallNs += std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now() - start)
                   .count();
    ++sCalls;
    return rv;
}

extern "C" {
CK_RV tOpenSession(CK_SLOT_ID s, CK_FLAGS f, CK_VOID_PTR a, CK_NOTIFY n, CK_SESSION_HANDLE_PTR h)
{
    return timed([&] { return sOriginal.C_OpenSession(s, f, a, n, h); });
}
CK_RV tCloseSession(CK_SESSION_HANDLE h)
{
    return timed([&] { return sOriginal.C_CloseSession(h); });
}
CK_RV tLogin(CK_SESSION_HANDLE h, CK_USER_TYPE u, CK_UTF8CHAR_PTR p, CK_ULONG l)
{
    return timed([&] { return sOriginal.C_Login(h, u, p, l); });
}
CK_RV tLogout(CK_SESSION_HANDLE h)
{
    return timed([&] { return sOriginal.C_Logout(h); });
}
CK_RV tInitToken(CK_SLOT_ID s, CK_UTF8CHAR_PTR p, CK_ULONG l, CK_UTF8CHAR_PTR label)
{
    return timed([&] { return sOriginal.C_InitToken(s, p, l, label); });
}
CK_RV tSetPIN(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR o, CK_ULONG ol, CK_UTF8CHAR_PTR n, CK_ULONG nl)
{
    return timed([&] { return sOriginal.C_SetPIN(h, o, ol, n, nl); });
}
CK_RV tGetTokenInfo(CK_SLOT_ID s, CK_TOKEN_INFO_PTR i)
{
    return timed([&] { return sOriginal.C_GetTokenInfo(s, i); });
}
CK_RV tControl(CK_SLOT_ID s, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR l)
{
    return timed([&] { return sControl(s, c, d, l); });
}
CK_RV tControl2(const char* r, CK_ULONG c, CK_BYTE_PTR d, CK_ULONG_PTR l)
{
    return timed([&] { return sControl2(r, c, d, l); });
}
CK_RV tInitPIN2(CK_SESSION_HANDLE h, CK_UTF8CHAR_PTR p, CK_ULONG l, CK_ULONG f)
{
    return timed([&] { return sInitPIN2(h, p, l, f); });
}
CK_RV tDeleteMF(CK_SLOT_ID s)
{
    return timed([&] { return sDeleteMF(s); });
}
}

// Installed before the listener starts, so no other thread sees the swap.
bool installTimers()
{
    CPkcs11* p11 = CPkcs11::GetInstance();
    if (!p11 || !p11->mFunctionList)
        return false;
    sOriginal = *p11->mFunctionList;
    sTimed = sOriginal;
    sTimed.C_OpenSession = tOpenSession;
    sTimed.C_CloseSession = tCloseSession;
    sTimed.C_Login = tLogin;
    sTimed.C_Logout = tLogout;
    sTimed.C_InitToken = tInitToken;
    sTimed.C_SetPIN = tSetPIN;
    sTimed.C_GetTokenInfo = tGetTokenInfo;
    p11->mFunctionList = &sTimed;
    sControl = p11->mControl;
    sControl2 = p11->mControl2;
    sInitPIN2 = p11->mInitPIN2;
    sDeleteMF = p11->mDeleteMF;
    p11->mControl = tControl;
    p11->mControl2 = tControl2;
    p11->mInitPIN2 = tInitPIN2;
    p11->mDeleteMF = tDeleteMF;
    return true;
}

KORPASSWDINFO benchProfile()
{
    KORPASSWDINFO r = newProfileRecord();
    std::memset(r.cardLabel, ' ', 32);
    std::memcpy(r.cardLabel, "Station", 7);
    r.useUserPin = 1;
    std::memcpy(r.userPin, "Abcd1234", 8);
    r.userPinLen = 8;
    r.useUnPin = 1;
    std::memcpy(r.unPin, "Wxyz9876", 8);
    r.unPinLen = 8;
    r.wipe = 1;
    r.pinType = 1;
    r.mustChange = 1;
    return r;
}

long rssKb()
{
    long pages = 0;
    long resident = 0;
    if (FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2)
            resident = 0;
        std::fclose(f);
    }
    return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

}  // namespace

int main(int argc, char** argv)
{
    CLabFixture& lab = CLabFixture::instance();
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    QCoreApplication app(argc, argv);
    const int cards = argc > 1 ? std::max(5, std::atoi(argv[1])) : 50;

    QDir().mkpath(lab.root() + "/etc/Velmora/ppf");
    passwdDB store;
    if (!lab.plug(kReader) || !installTimers() ||
        !store.writeProfile("station.ppf", benchProfile())) {
        std::fprintf(stderr, "the card lab could not be set up\n");
        return 1;
    }
    lab.latency(kReader, 20);
    CCliRegistry& registry = cliRegistry();
    sListener = registry.readers()->mThread;

    CStation::Options options;
    QString error;
    if (!resolveProfile("station.ppf", store, options.profile, &error)) {
        std::fprintf(stderr, "%s\n", qPrintable(error));
        return 1;
    }
    options.count = cards;
    options.manifest = (home.path() + "/manifest.jsonl").toStdString();
    CStation station(options, store);

    // The next card goes in as soon as the station has finished the last one: the card
    // taken out, its removal seen, a new blank card put in.
    std::atomic<int> done{0};
    long rssAfter5 = 0;
    long rssAfterAll = 0;
    station.onCardDone = [&](const CCardRecord&) {
        const int n = ++done;
        if (n == 5)
            rssAfter5 = rssKb();
        if (n == cards)
            rssAfterAll = rssKb();
    };
    std::atomic<bool> feederEnd{false};
    std::thread feeder([&] {
        for (int card = 0; card < cards && !feederEnd; ++card) {
            lab.insert(kReader);
            while (done.load() <= card && !feederEnd)
                QThread::msleep(1);
            lab.remove(kReader);
            while (registry.card(kReader) && !feederEnd)
                QThread::msleep(1);
        }
    });

    std::printf("station: %d blank cards, lab latency 20 ms per call\n", cards);
    std::fflush(stdout);
    sTiming = true;
    QElapsedTimer wall;
    wall.start();
    station.run();
    const double wallMs = wall.nsecsElapsed() / 1e6;
    sTiming = false;
    feederEnd = true;
    feeder.join();

    const double callMs = sCallNs / 1e6;
    const double waitMs = station.waitedNs() / 1e6;
    const double overhead = (wallMs / (callMs + waitMs) - 1) * 100;
    std::printf("personalized %d, skipped %d, failed %d\n", station.personalized(),
                station.skipped(), station.failed());
    std::printf("wall %.1f ms; %d card calls %.1f ms + insertion waits %.1f ms = %.1f ms; "
                "%.2f%% longer (goal: at most 5%%)\n",
                wallMs, int(sCalls), callMs, waitMs, callMs + waitMs, overhead);
    std::printf("RSS after 5 cards %ld kB, after %d cards %ld kB: %+ld kB (goal: within 2048 kB)\n",
                rssAfter5, cards, rssAfterAll, rssAfterAll - rssAfter5);
    std::fflush(stdout);
    registry.readers()->mRunning = false;
    pthread_join(sListener, nullptr);
    ::_exit(station.failed() == 0 ? 0 : 1);
}

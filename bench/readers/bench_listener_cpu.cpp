// The listener's CPU use with two readers, one holding a card, and nothing happening,
// as a share of one core; then what one pass is made of, call by call.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

#include "bench/readers/listenercpu.h"
#include "tests/support/labfixture.h"
#include "token/ccard.h"
#include "token/cpkcs11.h"
#include "token/csmartcardreaders.h"

namespace {

// CPU and wall time per call of fn, in microseconds, on this thread.
template <class F> void perCall(const char* what, int n, F fn, double& cpuUs, double& wallUs)
{
    const double cpu0 = seconds(CLOCK_THREAD_CPUTIME_ID), wall0 = seconds(CLOCK_MONOTONIC);
    for (int i = 0; i < n; ++i)
        fn();
    cpuUs = (seconds(CLOCK_THREAD_CPUTIME_ID) - cpu0) / n * 1e6;
    wallUs = (seconds(CLOCK_MONOTONIC) - wall0) / n * 1e6;
    std::printf("  %-34s %8.2f us CPU  %8.2f us wall per call\n", what, cpuUs, wallUs);
}

}  // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const double measureSeconds = argc > 1 ? std::atof(argv[1]) : 5.0;
    auto& lab = CLabFixture::instance();
    if (!lab.plug("Bench A") || !lab.plug("Bench B") || lab.insert("Bench A").isEmpty()) {
        std::fprintf(stderr, "the lab could not be set up\n");
        return 1;
    }

    double cpu = 0, wall = 0;
    if (!measureIdleListener(measureSeconds, cpu, wall))
        return 1;
    CSmartCardReaders* readers = CSmartCardReaders::GetInstance();
    std::printf(
        "listener CPU, 2 readers, 1 card, idle: %.2f%% of one core (%.3f s CPU in %.2f s)\n",
        100.0 * cpu / wall, cpu, wall);

    readers->mRunning = false;
    pthread_join(readers->mThread, nullptr);

    // What a pass costs, measured on this thread with the listener stopped.
    CK_FUNCTION_LIST_PTR f = CPkcs11::GetInstance()->mFunctionList;
    CK_SLOT_ID slotIds[15];
    CK_ULONG count = 15;
    f->C_GetSlotList(CK_FALSE, slotIds, &count);
    std::printf("one pass, call by call:\n");
    double listCpu, listWall, infoCpu, infoWall, eventCpu, eventWall, sleepCpu, sleepWall;
    perCall(
        "C_GetSlotList", 20000,
        [&] {
            CK_ULONG n = 15;
            f->C_GetSlotList(CK_FALSE, slotIds, &n);
        },
        listCpu, listWall);
    perCall(
        "C_GetSlotInfo (reader name)", 20000, [&] { CPkcs11::getReaderName(slotIds[0]); }, infoCpu,
        infoWall);
    perCall(
        "C_WaitForSlotEvent (no event)", 20000,
        [&] {
            CK_SLOT_ID s = 0;
            f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &s, nullptr);
        },
        eventCpu, eventWall);
    perCall(
        "usleep(100)", 5000, [] { usleep(100); }, sleepCpu, sleepWall);

    // Per pass: one listing, 2 readers x up to 2 names for removal, 2 names for addition,
    // and 20 polls each with its pause.
    const int names = 2 * 2 + 2;
    const double passCpu = listCpu + names * infoCpu + 20 * (eventCpu + sleepCpu);
    const double passWall = listWall + names * infoWall + 20 * (eventWall + sleepWall);
    std::printf("estimated pass: %.0f us wall, %.1f us CPU (module calls %.1f us, pauses %.1f us)"
                " -> %.2f%% of one core\n",
                passWall, passCpu, listCpu + names * infoCpu + 20 * eventCpu, 20 * sleepCpu,
                100.0 * passCpu / passWall);

    CBaseLocker guard(readers->lock());
    for (auto& entry : readers->mReaderMap)
        delete entry.second;
    readers->mReaderMap.clear();
    return 0;
}

// The idle CPU with two readers, one holding a card, and nothing happening, as a share of
// one core, each beside the floor measured in the same seconds (a bare loop with the
// listener's cadence, 20 pauses of 100 µs a pass): the shipped window's whole process, then
// the listener thread alone; then what one pass is made of, call by call.
//
//   bench_listener_cpu [SECONDS]        (default 5)
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>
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

constexpr double kGoal = 1.05;  // the idle process over its floor

void printAgainstFloor(const char* what, double cpu, double floorCpu, double wall)
{
    std::printf("%s: %.2f%% of one core (%.3f s CPU in %.2f s); floor %.2f%%: x%.3f (goal: at "
                "most x%.2f)\n",
                what, 100.0 * cpu / wall, cpu, wall, 100.0 * floorCpu / wall,
                floorCpu > 0 ? cpu / floorCpu : 0.0, kGoal);
}

// The shipped window on the lab, offscreen, left to start (its prescribed waits) and then
// measured idle for measureSeconds, all its threads, beside the bare loop in this process.
bool measureIdleWindow(double measureSeconds)
{
    QProcess window;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    window.setProcessEnvironment(environment);
    window.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    window.setStandardOutputFile(QProcess::nullDevice());
    window.start(QStringLiteral(NK_CLI_BINARY), QStringList());
    if (!window.waitForStarted(10000)) {
        std::fprintf(stderr, "the window did not start\n");
        return false;
    }
    // 4 s for the listener, 2 s for the card, and the first paint.
    QThread::sleep(8);
    CBareCadence bare;
    const double floor0 = bare.cpu(), cpu0 = processCpu(window.processId());
    const double wall0 = seconds(CLOCK_MONOTONIC);
    usleep(static_cast<useconds_t>(measureSeconds * 1e6));
    const double cpu = processCpu(window.processId()) - cpu0, floorCpu = bare.cpu() - floor0;
    const double wall = seconds(CLOCK_MONOTONIC) - wall0;
    window.kill();
    window.waitForFinished(10000);
    if (cpu0 < 0 || cpu < 0) {
        std::fprintf(stderr, "the window ended before it was measured\n");
        return false;
    }
    printAgainstFloor("window process, 2 readers, 1 card, idle", cpu, floorCpu, wall);
    return true;
}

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

    if (!measureIdleWindow(measureSeconds))
        return 1;
    double cpu = 0, wall = 0, floorCpu = 0;
    if (!measureIdleListener(measureSeconds, cpu, wall, floorCpu))
        return 1;
    CSmartCardReaders* readers = CSmartCardReaders::GetInstance();
    printAgainstFloor("listener CPU, 2 readers, 1 card, idle", cpu, floorCpu, wall);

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

// The listener's idle CPU, as both listener benchmarks measure it: started, waited for until
// it holds two readers, left a second for the cards' information threads, then its own CPU
// time over measureSeconds of wall time. Beside it, in the same seconds, the floor: a bare
// loop with the listener's cadence (passes of 20 pauses of 100 µs, nothing else), so that
// what the listener adds to its mandated pauses shows apart from the machine's load.
#pragma once
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <atomic>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <sys/types.h>
#include <thread>
#include <unistd.h>

#include "token/csmartcardreaders.h"

inline double seconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The bare loop on a thread of its own: the listener's 20 pauses of 100 µs a pass, no calls.
class CBareCadence {
public:
    CBareCadence()
    {
        mThread = std::thread([this] {
            mClock = ownClock();
            mReady = true;
            while (!mEnd)
                for (int poll = 0; poll < kPolls; ++poll)
                    usleep(kPauseUs);
        });
        while (!mReady)
            usleep(1000);
    }
    ~CBareCadence()
    {
        mEnd = true;
        mThread.join();
    }
    // The loop's CPU time so far, in seconds.
    double cpu() const { return seconds(mClock); }

    static constexpr int kPolls = 20;
    static constexpr useconds_t kPauseUs = 100;

private:
    static clockid_t ownClock()
    {
        clockid_t clock = CLOCK_THREAD_CPUTIME_ID;
        pthread_getcpuclockid(pthread_self(), &clock);
        return clock;
    }
    std::thread mThread;
    clockid_t mClock = CLOCK_THREAD_CPUTIME_ID;
    std::atomic<bool> mReady{false}, mEnd{false};
};

// CPU time of every thread of a process so far, in seconds, from /proc (the threads that
// ended are not counted: measure over a stretch in which none ends). -1 when it is gone.
inline double processCpu(qint64 pid)
{
    const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
    const QStringList ids = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (ids.isEmpty())
        return -1;
    double total = 0;
    for (const QString& id : ids) {
        QFile stat(tasks + "/" + id + "/schedstat");
        if (stat.open(QIODevice::ReadOnly))
            total += stat.readAll().split(' ').value(0).toDouble() / 1e9;
    }
    return total;
}

// False, with the reason on standard error, when two readers were not registered in 10 s.
// The listener is left running. floorCpu: the bare loop's CPU time in the same seconds.
inline bool measureIdleListener(double measureSeconds, double& cpu, double& wall, double& floorCpu)
{
    CSmartCardReaders* readers = CSmartCardReaders::GetInstance();
    readers->Init();
    QElapsedTimer wait;
    wait.start();
    for (;;) {
        {
            CBaseLocker guard(readers->lock());
            if (readers->mReaderMap.size() == 2)
                break;
        }
        if (wait.elapsed() > 10000) {
            std::fprintf(stderr, "two readers were not registered\n");
            return false;
        }
        QThread::msleep(10);
    }
    QThread::sleep(1);  // the cards' information threads are done

    clockid_t listenerClock;
    pthread_getcpuclockid(readers->mThread, &listenerClock);
    CBareCadence bare;
    const double floor0 = bare.cpu();
    const double cpu0 = seconds(listenerClock), wall0 = seconds(CLOCK_MONOTONIC);
    usleep(static_cast<useconds_t>(measureSeconds * 1e6));
    cpu = seconds(listenerClock) - cpu0;
    floorCpu = bare.cpu() - floor0;
    wall = seconds(CLOCK_MONOTONIC) - wall0;
    return true;
}

// The listener's idle CPU, as both listener benchmarks measure it: started, waited for until
// it holds two readers, left a second for the cards' information threads, then its own CPU
// time over measureSeconds of wall time.
#pragma once
#include <QElapsedTimer>
#include <QThread>
#include <cstdio>
#include <ctime>
#include <pthread.h>
#include <unistd.h>

#include "token/csmartcardreaders.h"

inline double seconds(clockid_t clock)
{
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// False, with the reason on standard error, when two readers were not registered in 10 s.
// The listener is left running.
inline bool measureIdleListener(double measureSeconds, double& cpu, double& wall)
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
    const double cpu0 = seconds(listenerClock), wall0 = seconds(CLOCK_MONOTONIC);
    usleep(static_cast<useconds_t>(measureSeconds * 1e6));
    cpu = seconds(listenerClock) - cpu0;
    wall = seconds(CLOCK_MONOTONIC) - wall0;
    return true;
}

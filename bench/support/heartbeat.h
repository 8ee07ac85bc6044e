// Measures how long the GUI thread goes without running its event loop: a 5 ms
// timer on the GUI thread notes the longest gap between two of its ticks.
#pragma once
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>

class CHeartbeat : public QObject {
public:
    explicit CHeartbeat(int periodMs = 5) : mPeriodMs(periodMs)
    {
        mTimer.setTimerType(Qt::PreciseTimer);
        mTimer.setInterval(periodMs);
        QObject::connect(&mTimer, &QTimer::timeout, this, [this] {
            const qint64 now = mClock.nsecsElapsed();
            mLongestNs = std::max(mLongestNs, now - mLastNs);
            mLastNs = now;
        });
    }
    // Starts (or restarts) measuring from now.
    void start()
    {
        mLongestNs = 0;
        mClock.start();
        mLastNs = 0;
        mTimer.start();
    }
    void stop() { mTimer.stop(); }
    // Longest gap between two ticks, less the timer's own period, in milliseconds;
    // the gap up to now counts too, so a stall still going on is seen.
    double longestStallMs() const
    {
        const qint64 open = mClock.isValid() ? mClock.nsecsElapsed() - mLastNs : 0;
        const qint64 worst = std::max(mLongestNs, open);
        return std::max(0.0, double(worst) / 1e6 - mPeriodMs);
    }

private:
    int mPeriodMs;
    QTimer mTimer;
    QElapsedTimer mClock;
    qint64 mLastNs = 0;
    qint64 mLongestNs = 0;
};

// A line on standard error that says what is being done and for how long, redrawn while
// the work runs, as the station's live lines are, and cleared when it ends: a long card call
// (a key pair of 4096 bits) shows that the tool is working. Only on a terminal, and not with
// --quiet.
#pragma once
#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <mutex>
#include <thread>

class CElapsedLine {
public:
    explicit CElapsedLine(const QString& text);
    // Stops the redrawing and clears the line.
    ~CElapsedLine();
    CElapsedLine(const CElapsedLine&) = delete;
    CElapsedLine& operator=(const CElapsedLine&) = delete;

private:
    void draw();

    const QByteArray mText;
    std::thread mThread;
    std::mutex mMutex;
    std::condition_variable mWake;
    bool mStop = false;  // guarded by mMutex
};

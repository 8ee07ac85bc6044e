/*
 * Draws a text with its running seconds on standard error from a thread of its own, and on
 * destruction stops and joins that thread before the line is cleared, so that no late redraw can
 * follow.
 */
#include "app/cli/elapsedline.h"

#include <chrono>
#include <cstdio>
#include <unistd.h>

#include "app/cli/terminal.h"
#include "token/calltrace.h"

namespace {
// Often enough to be seen moving, seldom enough to cost nothing.
constexpr auto kRedraw = std::chrono::milliseconds(100);
}  // namespace

CElapsedLine::CElapsedLine(const QString& text) : mText(text.toLocal8Bit())
{
    // The calls said with --verbose would break into the line.
    if (CTerminal::quiet() || NkCallTrace::enabled() || !isatty(STDERR_FILENO))
        return;
    mThread = std::thread([this] { draw(); });
}

CElapsedLine::~CElapsedLine()
{
    // Without a thread nothing was drawn, so nothing is cleared.
    if (!mThread.joinable())
        return;
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mStop = true;
    }
    mWake.notify_all();
    mThread.join();
    std::fputs("\r\033[K", stderr);
    std::fflush(stderr);
}

void CElapsedLine::draw()
{
    const auto start = std::chrono::steady_clock::now();
    std::unique_lock<std::mutex> lock(mMutex);
    while (!mStop) {
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "\r\033[K%s  %.1f s", mText.constData(), seconds);
        std::fflush(stderr);
        // The wait releases the mutex, so the destructor can set mStop and cut the pause short.
        mWake.wait_for(lock, kRedraw, [this] { return mStop; });
    }
}

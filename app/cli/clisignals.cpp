#include "app/cli/clisignals.h"

#include <QByteArray>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <unistd.h>

#include "app/cli/clitext.h"

namespace {

const int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> sRequests{0};
std::atomic<bool> sAsking{false};
// Made before the handler is installed: the handler itself only writes them.
QByteArray sFirstNote;
QByteArray sLaterNote;

void writeAll(const QByteArray& bytes)
{
    const char* data = bytes.constData();
    size_t left = size_t(bytes.size());
    while (left > 0) {
        const ssize_t n = ::write(STDERR_FILENO, data, left);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;  // a terminal that hung up: nobody to tell
        data += n;
        left -= size_t(n);
    }
}

void onSignal(int signal)
{
    const int savedErrno = errno;
    if (sAsking.load()) {
        // Delivered as soon as this handler returns, with the default action.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
    } else {
        writeAll(sRequests.fetch_add(1) == 0 ? sFirstNote : sLaterNote);
    }
    errno = savedErrno;
}

}  // namespace

namespace CCliSignals {

void hold()
{
    // On a terminal the note replaces a live line that has no line end yet.
    const QByteArray start = isatty(STDERR_FILENO) ? QByteArray("\r\033[K") : QByteArray();
    sFirstNote =
        start + CCliText::tr("Signal received: stopping after this card.").toLocal8Bit() + '\n';
    sLaterNote = start +
                 CCliText::tr("Signal received again: the card is finished first, then this ends.")
                     .toLocal8Bit() +
                 '\n';
    struct sigaction action = {};
    action.sa_handler = onSignal;
    // Restarted, so that no card call or file write of any thread fails with EINTR.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (const int signal : kSignals)
        sigaddset(&action.sa_mask, signal);
    for (const int signal : kSignals)
        sigaction(signal, &action, nullptr);
}

bool requested() { return sRequests.load() > 0; }

CAsking::CAsking() { sAsking = true; }
CAsking::~CAsking() { sAsking = false; }

}  // namespace CCliSignals

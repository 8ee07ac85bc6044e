/*
 * Carries a signal from the handler to the GUI thread through a pipe: the handler writes a byte,
 * the notifier wakes the event loop, drain() empties the pipe and stopRequested() goes out. The
 * pipe is static because a handler gets no object. answerOpenDialogsNo() separately closes modal
 * dialogs.
 */
#include "app/stopsignals.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QSocketNotifier>
#include <QWidget>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace {

int sPipe[2] = {-1, -1};

void onStopSignal(int)
{
    // write() may change errno under code that was interrupted between a failed call and its
    // check.
    const int saved = errno;
    const char byte = 1;
    // A full pipe already holds a request.
    (void)!::write(sPipe[1], &byte, 1);
    errno = saved;
}

}  // namespace

CStopSignals::CStopSignals(QObject* parent) : QObject(parent)
{
    // An object made while the pipe is open gets no notifier, so its destructor leaves the first
    // one's pipe and handlers alone.
    if (sPipe[0] >= 0 || ::pipe2(sPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    mNotifier = new QSocketNotifier(sPipe[0], QSocketNotifier::Read, this);
    connect(mNotifier, &QSocketNotifier::activated, this, [this] {
        drain();
        emit stopRequested();
    });
    struct sigaction action = {};
    action.sa_handler = &onStopSignal;
    sigemptyset(&action.sa_mask);
    // Card calls and file writes on other threads go on after the handler.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

CStopSignals::~CStopSignals()
{
    if (!mNotifier)
        return;
    // Default handling returns before the pipe closes, or a late signal would write to a closed
    // descriptor.
    struct sigaction action = {};
    action.sa_handler = SIG_DFL;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
    delete mNotifier;
    ::close(sPipe[0]);
    ::close(sPipe[1]);
    sPipe[0] = sPipe[1] = -1;
}

// Emptying the pipe folds several waiting signals into one request; the non-blocking read ends the
// loop.
void CStopSignals::drain()
{
    char bytes[64];
    while (::read(sPipe[0], bytes, sizeof bytes) > 0) {
    }
}

bool answerOpenDialogsNo()
{
    bool found = false;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* dialog = qobject_cast<QDialog*>(widget);
        if (!dialog || !dialog->isVisible() || dialog->windowModality() == Qt::NonModal)
            continue;
        found = true;
        if (auto* box = qobject_cast<QMessageBox*>(dialog)) {
            QAbstractButton* answer = nullptr;
            for (QMessageBox::StandardButton which : {QMessageBox::No, QMessageBox::Cancel})
                if (!answer)
                    answer = box->button(which);
            if (!answer)
                answer = box->escapeButton();
            if (!answer)
                answer = box->button(QMessageBox::Ok);
            if (answer) {
                answer->click();
                continue;
            }
        }
        dialog->reject();
    }
    return found;
}

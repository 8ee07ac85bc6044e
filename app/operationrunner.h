// Runs card work off the GUI thread while the window stays painted but takes no input.
//
//   runOffGuiThread(window, [&] { op.run(); });   // returns when op is done
//
// The GUI thread meanwhile runs a local event loop: it paints, runs its timers and
// shows the dialogs the work asks for through CGuiThreadHost; user input addressed to
// the window (clicks, keys, its menus, closing it) is dropped.
#pragma once
#include <QCursor>
#include <QList>
#include <QObject>
#include <QPointer>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "operations/ioperationhost.h"

class QSocketNotifier;
class QWidget;

// Drops user input to window and to everything that belongs to it (its menus' popups
// included), for as long as it lives; dialogs of their own, parented or not, still
// take theirs. Meanwhile the window shows that it is busy: the busy cursor over all of
// it, and shownDisabled (buttons that would do nothing) disabled; both are put back.
class CInputBlocker : public QObject {
public:
    explicit CInputBlocker(QWidget* window, const QList<QWidget*>& shownDisabled = {});
    ~CInputBlocker() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct CSavedCursor {
        QPointer<QWidget> widget;
        bool own;  // the widget had a cursor of its own, else it showed its parent's
        QCursor cursor;
    };
    bool belongsToWindow(QObject* object) const;
    QWidget* mWindow;
    std::vector<CSavedCursor> mCursors;
    std::vector<QPointer<QWidget>> mDisabled;
};

// Calls handed to the GUI thread, served there in the order they were posted. The
// calls travel under a std::mutex and an eventfd wakes the GUI thread's event loop, so
// no Qt object is touched from another thread (and a thread sanitizer sees the hand-off).
// Made on the GUI thread; a call made on it runs at once.
class CGuiThreadQueue {
public:
    CGuiThreadQueue();
    ~CGuiThreadQueue();
    CGuiThreadQueue(const CGuiThreadQueue&) = delete;
    CGuiThreadQueue& operator=(const CGuiThreadQueue&) = delete;

    // Hands call over without waiting.
    void post(std::function<void()> call);
    // Hands call over and waits until it has run.
    void call(const std::function<void()>& call);

private:
    bool onGuiThread() const;
    void serve();  // on the GUI thread, when woken

    std::thread::id mGuiThread;
    int mWake;  // eventfd
    std::unique_ptr<QSocketNotifier> mNotifier;
    std::mutex mMutex;  // guards mCalls and the done flags of waiting calls
    std::condition_variable mDone;
    std::deque<std::function<void()>> mCalls;
};

// Runs work on a new thread and returns when it has ended; the GUI thread runs a local
// event loop meanwhile, with window's input blocked (CInputBlocker), and serves queue.
void runOffGuiThread(QWidget* window, CGuiThreadQueue& queue, const std::function<void()>& work,
                     const QList<QWidget*>& shownDisabled = {});

// runOffGuiThread for an operation on the card in reader: the worker first waits until no
// other process works on that reader. Meanwhile the window keeps painting and a box says
// what it waits for; its Cancel (or closing it, or a stop signal answering it) gives up.
// False, and work not run, when the wait was given up (*error empty) or the reader's lock
// file cannot be used (*error, the message to show, says why).
bool runOnReaderOffGuiThread(QWidget* window, CGuiThreadQueue& queue, const std::string& reader,
                             const std::function<void()>& work, QString* error,
                             const QList<QWidget*>& shownDisabled = {});

// Forwards every call to target through queue, to the GUI thread. Messages, questions
// and dialogs wait for their answer, so that the operation on its worker thread sees a
// host that answers synchronously; the window updates (progress, window steps, table
// cells) are posted without waiting, so that the card work never waits for the window
// to paint. Both kinds reach the GUI thread in the order they were made.
class CGuiThreadHost : public IOperationHost {
public:
    CGuiThreadHost(IOperationHost& target, CGuiThreadQueue& queue) : mTarget(target), mQueue(queue)
    {
    }

    void progress(int value) override;
    void windowStep(EWindowStep step) override;
    void setCardCell(int row, const QString& text) override;
    QString shownLabel() override;
    void showMessage(const QString& text) override;
    void showResultCode(unsigned long rv) override;
    bool askYesNo(const QString& text) override;
    CPinAnswer requestPins(const CPinRequest& request) override;
    bool requestResponse(const CChallengeRequest& request, unsigned char response[8]) override;
    bool requestLabel(const QString& current, QString& newLabel) override;
    bool requestSettings(KOR_CARD_INF& settings) override;
    bool requestSecret(const QString& prompt, QString& secret) override;

private:
    IOperationHost& mTarget;
    CGuiThreadQueue& mQueue;
};

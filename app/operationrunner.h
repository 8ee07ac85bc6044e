// Runs card work off the GUI thread while the window stays painted but takes no input.
//
//   runOffGuiThread(window, [&] { op.run(); });   // returns when op is done
//
// The GUI thread meanwhile runs a local event loop: it paints, runs its timers and
// shows the dialogs the work asks for through CGuiThreadHost; user input addressed to
// the window (clicks, keys, its menus, closing it) is dropped.
#pragma once
#include <QObject>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

#include "operations/ioperationhost.h"

class QWidget;

// Drops user input to window and to everything that belongs to it (its menus' popups
// included), for as long as it lives; dialogs of their own, parented or not, still
// take theirs.
class CInputBlocker : public QObject {
public:
    explicit CInputBlocker(QWidget* window);
    ~CInputBlocker() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool belongsToWindow(QObject* object) const;
    QWidget* mWindow;
};

// Runs work on a new thread and returns when it has ended; the GUI thread runs a local
// event loop meanwhile with window's input blocked.
void runOffGuiThread(QWidget* window, const std::function<void()>& work);

// Forwards every call to target on the thread that made this host (the GUI thread),
// through one queue that the GUI thread serves. Messages, questions and dialogs wait for
// their answer, so that the operation on its worker thread sees a host that answers
// synchronously; the window updates (progress, window steps, table cells) are queued
// without waiting, so that the card work never waits for the window to paint. Both kinds
// reach the GUI thread in the order they were made.
class CGuiThreadHost : public IOperationHost {
public:
    explicit CGuiThreadHost(IOperationHost& target);
    ~CGuiThreadHost() override;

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

private:
    void onGuiThread(const std::function<void()>& call);
    void postToGuiThread(std::function<void()> call);
    void serve();  // on the GUI thread: runs the queued calls in order

    IOperationHost& mTarget;
    QObject mReceiver;  // lives on the GUI thread; pending serve() calls die with it
    std::mutex mMutex;  // guards mCalls and the done flags of waiting calls
    std::condition_variable mDone;
    std::deque<std::function<void()>> mCalls;
};

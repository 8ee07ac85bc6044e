#include "app/operationrunner.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QMessageBox>
#include <QPointer>
#include <QSocketNotifier>
#include <QThread>
#include <QWidget>
#include <atomic>
#include <cerrno>
#include <sys/eventfd.h>
#include <thread>
#include <unistd.h>

#include "operations/lockadvice.h"
#include "os/readerlock.h"
#include "os/secretmemory.h"

CInputBlocker::CInputBlocker(QWidget* window, const QList<QWidget*>& shownDisabled)
    : mWindow(window)
{
    qApp->installEventFilter(this);
    for (QWidget* widget : shownDisabled) {
        if (widget && !widget->testAttribute(Qt::WA_ForceDisabled)) {
            widget->setEnabled(false);
            mDisabled.emplace_back(widget);
        }
    }
    // The window's own cursor is left to the operation's steps; the widgets over it show
    // the busy one: those that show the window's, and those with a cursor of their own.
    // Windows of their own (dialogs, menus) keep theirs.
    for (QWidget* widget : window->findChildren<QWidget*>()) {
        if (widget->isWindow())
            continue;
        const bool own = widget->testAttribute(Qt::WA_SetCursor);
        if (!own && widget->parentWidget() != window)
            continue;
        mCursors.push_back(CSavedCursor{widget, own, widget->cursor()});
        widget->setCursor(Qt::BusyCursor);
    }
}

CInputBlocker::~CInputBlocker()
{
    qApp->removeEventFilter(this);
    for (const CSavedCursor& saved : mCursors) {
        if (!saved.widget)
            continue;
        if (saved.own)
            saved.widget->setCursor(saved.cursor);
        else
            saved.widget->unsetCursor();
    }
    for (const QPointer<QWidget>& widget : mDisabled)
        if (widget)
            widget->setEnabled(true);
}

bool CInputBlocker::belongsToWindow(QObject* object) const
{
    if (!object || !object->isWidgetType())
        return false;
    // Up the parents: a dialog on the way is a window of its own that takes its input;
    // a popup menu is not, it leads on to the menu bar and so to the window.
    for (auto* widget = static_cast<QWidget*>(object); widget; widget = widget->parentWidget()) {
        if (widget == mWindow)
            return true;
        if (qobject_cast<QDialog*>(widget))
            return false;
    }
    return false;
}

bool CInputBlocker::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::Wheel:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Shortcut:
    case QEvent::ContextMenu:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TabletPress:
    case QEvent::TabletRelease:
    case QEvent::DragEnter:
    case QEvent::Drop:
        return belongsToWindow(watched);
    case QEvent::ShortcutOverride:
        // Accepted, so that no shortcut of the window fires; the key then goes to the
        // widget as a key press, which is dropped above.
        if (!belongsToWindow(watched))
            return false;
        event->accept();
        return true;
    case QEvent::Close:
        if (watched != mWindow)
            return false;
        event->ignore();
        return true;
    default:
        return false;
    }
}

CGuiThreadQueue::CGuiThreadQueue()
    : mGuiThread(std::this_thread::get_id()), mWake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
    if (mWake >= 0) {
        mNotifier.reset(new QSocketNotifier(mWake, QSocketNotifier::Read));
        QObject::connect(mNotifier.get(), &QSocketNotifier::activated, [this] { serve(); });
    }
}

CGuiThreadQueue::~CGuiThreadQueue()
{
    mNotifier.reset();
    if (mWake >= 0)
        ::close(mWake);
}

bool CGuiThreadQueue::onGuiThread() const { return std::this_thread::get_id() == mGuiThread; }

void CGuiThreadQueue::serve()
{
    uint64_t count = 0;
    while (::read(mWake, &count, sizeof count) < 0 && errno == EINTR) {
    }
    for (;;) {
        std::function<void()> call;
        {
            std::lock_guard<std::mutex> guard(mMutex);
            if (mCalls.empty())
                return;
            call = std::move(mCalls.front());
            mCalls.pop_front();
        }
        call();
    }
}

void CGuiThreadQueue::post(std::function<void()> call)
{
    if (onGuiThread() || mWake < 0) {
        call();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mCalls.push_back(std::move(call));
    }
    const uint64_t one = 1;
    while (::write(mWake, &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void CGuiThreadQueue::call(const std::function<void()>& call)
{
    if (onGuiThread() || mWake < 0) {
        call();
        return;
    }
    bool done = false;
    post([&] {
        call();
        std::lock_guard<std::mutex> guard(mMutex);
        done = true;
        mDone.notify_all();
    });
    std::unique_lock<std::mutex> guard(mMutex);
    mDone.wait(guard, [&] { return done; });
}

void runOffGuiThread(QWidget* window, CGuiThreadQueue& queue, const std::function<void()>& work,
                     const QList<QWidget*>& shownDisabled)
{
    CInputBlocker blocker(window, shownDisabled);
    QEventLoop loop;
    // A plain thread: its end and the join are visible to the thread sanitizer.
    std::thread worker([&] {
        work();
        // The thread's stack is kept for the next thread, with what the work left in it.
        NkSecretMemory::wipeUnusedStack();
        queue.post([&loop] { loop.quit(); });
    });
    loop.exec();
    worker.join();
    // Below here ran the operation's dialogs.
    NkSecretMemory::wipeUnusedStack();
}

namespace {

// The box that says what the worker waits for; its end, however it comes, gives up.
QMessageBox* showReaderWait(QWidget* window, std::atomic<bool>* givenUp)
{
    auto* box = new QMessageBox(
        QMessageBox::Information, window->windowTitle(),
        QCoreApplication::translate(
            "MainWindow", "Waiting for the reader: another process is working on its card."),
        QMessageBox::Cancel, window);
    box->setObjectName(QStringLiteral("readerWaitBox"));
    box->setWindowModality(Qt::ApplicationModal);
    QObject::connect(box, &QDialog::finished, [givenUp] { *givenUp = true; });
    box->show();
    return box;
}

}  // namespace

bool runOnReaderOffGuiThread(QWidget* window, CGuiThreadQueue& queue, const std::string& reader,
                             const std::function<void()>& work, QString* error,
                             const QList<QWidget*>& shownDisabled)
{
    bool ran = false;
    // Taken here: the window may change the reader it shows while the work runs.
    CReaderLock readerLock(reader);
    std::atomic<bool> givenUp{false};
    QPointer<QMessageBox> waitBox;  // GUI thread only
    runOffGuiThread(
        window, queue,
        [&] {
            if (!readerLock.tryLock() && readerLock.busy()) {
                queue.post([&] { waitBox = showReaderWait(window, &givenUp); });
                readerLock.lock([&] { return givenUp.load(); });
                // Served after the box was shown: posted calls keep their order.
                queue.call([&] {
                    if (!waitBox)
                        return;
                    QObject::disconnect(waitBox, &QDialog::finished, nullptr, nullptr);
                    delete waitBox;
                });
            }
            if (!readerLock.locked())
                return;
            work();
            readerLock.unlock();
            ran = true;
        },
        shownDisabled);
    if (!ran && !readerLock.busy())
        *error = readerLockProblem(
            readerLock,
            QCoreApplication::translate("MainWindow", "The reader's lock file cannot be used: %1"));
    return ran;
}

void CGuiThreadHost::progress(int value)
{
    mQueue.post([this, value] { mTarget.progress(value); });
}
void CGuiThreadHost::windowStep(EWindowStep step)
{
    mQueue.post([this, step] { mTarget.windowStep(step); });
}

void CGuiThreadHost::setCardCell(int row, const QString& text)
{
    mQueue.post([this, row, text] { mTarget.setCardCell(row, text); });
}

QString CGuiThreadHost::shownLabel()
{
    QString label;
    mQueue.call([&] { label = mTarget.shownLabel(); });
    return label;
}

void CGuiThreadHost::showMessage(const QString& text)
{
    mQueue.call([&] { mTarget.showMessage(text); });
}

void CGuiThreadHost::showResultCode(unsigned long rv)
{
    mQueue.call([&] { mTarget.showResultCode(rv); });
}

bool CGuiThreadHost::askYesNo(const QString& text)
{
    bool yes = false;
    mQueue.call([&] { yes = mTarget.askYesNo(text); });
    return yes;
}

CPinAnswer CGuiThreadHost::requestPins(const CPinRequest& request)
{
    CPinAnswer answer;
    mQueue.call([&] { answer = mTarget.requestPins(request); });
    return answer;
}

bool CGuiThreadHost::requestResponse(const CChallengeRequest& request, unsigned char response[8])
{
    bool given = false;
    mQueue.call([&] { given = mTarget.requestResponse(request, response); });
    return given;
}

bool CGuiThreadHost::requestLabel(const QString& current, QString& newLabel)
{
    bool given = false;
    mQueue.call([&] { given = mTarget.requestLabel(current, newLabel); });
    return given;
}

bool CGuiThreadHost::requestSecret(const QString& prompt, QString& secret)
{
    bool given = false;
    mQueue.call([&] { given = mTarget.requestSecret(prompt, secret); });
    return given;
}

bool CGuiThreadHost::requestSettings(KOR_CARD_INF& settings)
{
    bool given = false;
    mQueue.call([&] { given = mTarget.requestSettings(settings); });
    return given;
}

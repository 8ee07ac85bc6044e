#include "app/operationrunner.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QEventLoop>
#include <QThread>
#include <QWidget>
#include <thread>

CInputBlocker::CInputBlocker(QWidget* window) : mWindow(window) { qApp->installEventFilter(this); }

CInputBlocker::~CInputBlocker() { qApp->removeEventFilter(this); }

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

void runOffGuiThread(QWidget* window, const std::function<void()>& work)
{
    CInputBlocker blocker(window);
    QEventLoop loop;
    // A plain thread: its end and the join are visible to the thread sanitizer.
    std::thread worker([&] {
        work();
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    loop.exec();
    worker.join();
}

CGuiThreadHost::CGuiThreadHost(IOperationHost& target) : mTarget(target) {}

CGuiThreadHost::~CGuiThreadHost() = default;

void CGuiThreadHost::serve()
{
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

void CGuiThreadHost::postToGuiThread(std::function<void()> call)
{
    if (QThread::currentThread() == mReceiver.thread()) {
        call();
        return;
    }
    {
        std::lock_guard<std::mutex> guard(mMutex);
        mCalls.push_back(std::move(call));
    }
    QMetaObject::invokeMethod(
        &mReceiver, [this] { serve(); }, Qt::QueuedConnection);
}

void CGuiThreadHost::onGuiThread(const std::function<void()>& call)
{
    if (QThread::currentThread() == mReceiver.thread()) {
        call();
        return;
    }
    bool done = false;
    postToGuiThread([&] {
        call();
        std::lock_guard<std::mutex> guard(mMutex);
        done = true;
        mDone.notify_all();
    });
    std::unique_lock<std::mutex> guard(mMutex);
    mDone.wait(guard, [&] { return done; });
}

void CGuiThreadHost::progress(int value)
{
    postToGuiThread([this, value] { mTarget.progress(value); });
}
void CGuiThreadHost::windowStep(EWindowStep step)
{
    postToGuiThread([this, step] { mTarget.windowStep(step); });
}

void CGuiThreadHost::setCardCell(int row, const QString& text)
{
    postToGuiThread([this, row, text] { mTarget.setCardCell(row, text); });
}

QString CGuiThreadHost::shownLabel()
{
    QString label;
    onGuiThread([&] { label = mTarget.shownLabel(); });
    return label;
}

void CGuiThreadHost::showMessage(const QString& text)
{
    onGuiThread([&] { mTarget.showMessage(text); });
}

void CGuiThreadHost::showResultCode(unsigned long rv)
{
    onGuiThread([&] { mTarget.showResultCode(rv); });
}

bool CGuiThreadHost::askYesNo(const QString& text)
{
    bool yes = false;
    onGuiThread([&] { yes = mTarget.askYesNo(text); });
    return yes;
}

CPinAnswer CGuiThreadHost::requestPins(const CPinRequest& request)
{
    CPinAnswer answer;
    onGuiThread([&] { answer = mTarget.requestPins(request); });
    return answer;
}

bool CGuiThreadHost::requestResponse(const CChallengeRequest& request, unsigned char response[8])
{
    bool given = false;
    onGuiThread([&] { given = mTarget.requestResponse(request, response); });
    return given;
}

bool CGuiThreadHost::requestLabel(const QString& current, QString& newLabel)
{
    bool given = false;
    onGuiThread([&] { given = mTarget.requestLabel(current, newLabel); });
    return given;
}

bool CGuiThreadHost::requestSettings(KOR_CARD_INF& settings)
{
    bool given = false;
    onGuiThread([&] { given = mTarget.requestSettings(settings); });
    return given;
}

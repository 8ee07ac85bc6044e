/*
 * Plays a queue of prepared answers against the modal widgets a test opens. A 10 ms timer calls
 * poll() from the event loop those widgets run, so answers arrive while the test's own call is
 * still blocked. poll() passes the active modal widget to answer(), which records it and uses the
 * front step when kind and name match; otherwise the widget is noted as unexpected and the step
 * stays queued. Steps must therefore be queued before the action that opens their widget.
 */
#include "tests/support/dialogdriver.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

namespace {

QString describe(const QWidget* modal)
{
    const QString name = modal->objectName();
    const QString type = QString::fromLatin1(modal->metaObject()->className());
    if (const auto* box = qobject_cast<const QMessageBox*>(modal))
        return QStringLiteral("the message box \"%1\"").arg(box->text());
    // With class setPin, an object name that is empty or also setPin gives "the dialog setPin"; an
    // object name userPin gives "the dialog userPin (setPin)".
    return name.isEmpty() || name == type ? QStringLiteral("the dialog %1").arg(type)
                                          : QStringLiteral("the dialog %1 (%2)").arg(name, type);
}

void closeModal(QWidget* modal)
{
    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        // Clicking ends the box with that button as its result; a box without an escape button
        // falls through to reject(), as QMessageBox is a QDialog too.
        if (QAbstractButton* escape = box->escapeButton()) {
            escape->click();
            return;
        }
    }
    if (auto* dialog = qobject_cast<QDialog*>(modal))
        dialog->reject();
    else
        modal->close();
}

}  // namespace

DialogDriver::DialogDriver()
{
    mTimer.setInterval(10);
    connect(&mTimer, &QTimer::timeout, this, &DialogDriver::poll);
    mTimer.start();
}

DialogDriver::~DialogDriver() = default;

void DialogDriver::onMessageBox(QMessageBox::StandardButton button)
{
    mSteps.push_back({true, button, QString(), nullptr, nullptr});
}

void DialogDriver::onMessageBox(std::function<void(QMessageBox*)> handler)
{
    mSteps.push_back({true, QMessageBox::NoButton, QString(), nullptr, std::move(handler)});
}

void DialogDriver::onDialog(const QString& className, std::function<void(QDialog*)> handler)
{
    mSteps.push_back({false, QMessageBox::NoButton, className, std::move(handler), nullptr});
}

bool DialogDriver::waitForSteps(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    // An empty queue is not enough, because answer() removes a step before running it and its
    // widget may still be open. A widget deleted meanwhile makes the QPointer null and counts as
    // closed.
    auto done = [this] { return mSteps.empty() && !(mLastHandled && mLastHandled->isVisible()); };
    while (!done() && !clock.hasExpired(timeoutMs))
        QTest::qWait(10);
    if (done())
        return true;
    QWidget* open = QApplication::activeModalWidget();
    fail(QStringLiteral("waited %1 s for %2 (%3 steps left); shown now: %4")
             .arg(timeoutMs / 1000)
             .arg(nextStep())
             .arg(mSteps.size())
             .arg(open ? describe(open) : QStringLiteral("no modal widget")),
         nullptr);
    return false;
}

QString DialogDriver::nextStep() const
{
    if (mSteps.empty())
        return QStringLiteral("no further step");
    const Step& step = mSteps.front();
    return step.messageBox ? QStringLiteral("a message box")
                           : QStringLiteral("the dialog %1").arg(step.dialogName);
}

void DialogDriver::fail(const QString& what, QWidget* modal)
{
    const QString line = QStringLiteral("DialogDriver: ") + what;
    mFailures << line;
    // qFail() needs a running test, and it records the failure without leaving this function, so
    // the closing below still happens.
    if (QTest::currentTestFunction())
        QTest::qFail(qPrintable(line), __FILE__, __LINE__);
    else
        qWarning("%s", qPrintable(line));
    if (modal)
        closeModal(modal);
}

void DialogDriver::poll()
{
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || !modal->isVisible())
        return;
    if (modal == mLastHandled) {
        // Its step ran, and it is still the modal widget: a step that leaves it open on
        // purpose moves on once another shows up; one whose answer did not take would
        // hold the test for ever.
        if (mHandledClock.hasExpired(kOpenAfterStepMs)) {
            // Cleared first, so that a widget which survives the closing is answered again at a
            // later tick instead of being skipped here.
            mLastHandled = nullptr;
            fail(QStringLiteral("%1 was still open %2 s after its step ran (next: %3)")
                     .arg(describe(modal))
                     .arg(kOpenAfterStepMs / 1000)
                     .arg(nextStep()),
                 modal);
        }
        return;
    }
    // A widget just shown takes keys, and has its focus where it will stay, once it is
    // the active window. One answered before and shown again as a dialog above it
    // closed is not activated again.
    if (modal != mArriving) {
        mArriving = modal;
        mArrivingClock.start();
    }
    if (!modal->isActiveWindow() && !mAnswered.contains(modal)) {
        if (!mArrivingClock.hasExpired(kActivationMs))
            return;
        // No widget is passed for closing: the failure is recorded, then control goes on to
        // answer(), so the step still runs on the open widget.
        fail(QStringLiteral("%1 was shown %2 s without becoming the active window")
                 .arg(describe(modal))
                 .arg(kActivationMs / 1000),
             nullptr);
    }
    mArriving = nullptr;
    answer(modal);
}

void DialogDriver::answer(QWidget* modal)
{
    mLastHandled = modal;
    mHandledClock.start();
    // Destroyed widgets have left null pointers in the list; they are dropped before the new entry
    // is added.
    mAnswered.removeAll(nullptr);
    mAnswered.append(modal);

    if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        mMessages << box->text();
        if (!mSteps.empty() && mSteps.front().messageBox) {
            // Copied because pop_front() destroys the original, and removed before it runs so that
            // pending() no longer counts it.
            const Step step = mSteps.front();
            mSteps.pop_front();
            if (step.boxHandler) {
                step.boxHandler(box);
                return;
            }
            // A box that lacks the requested button gets its escape button, then its default one;
            // with neither, done() closes it with the requested button's value as the result.
            QAbstractButton* button = box->button(step.button);
            if (!button)
                button = box->escapeButton() ? box->escapeButton() : box->defaultButton();
            if (button)
                button->click();
            else
                box->done(step.button);
            return;
        }
        mUnexpected << box->text();
        closeModal(box);
        return;
    }

    auto* dialog = qobject_cast<QDialog*>(modal);
    const QString name = modal->metaObject()->className();
    mDialogs << name;
    if (dialog && !mSteps.empty() && !mSteps.front().messageBox &&
        (mSteps.front().dialogName == name || mSteps.front().dialogName == modal->objectName())) {
        const Step step = mSteps.front();
        mSteps.pop_front();
        step.handler(dialog);
        return;
    }
    mUnexpected << QStringLiteral("<dialog %1>").arg(name);
    if (dialog)
        dialog->reject();
}

void DialogDriver::click(QWidget* parent, const char* objectName)
{
    // click() does nothing on a disabled button, and no warning is given then.
    if (auto* button = parent->findChild<QAbstractButton*>(objectName))
        button->click();
    else
        qWarning("DialogDriver: no button %s", objectName);
}

void DialogDriver::setText(QWidget* parent, const char* objectName, const QString& text)
{
    if (auto* edit = parent->findChild<QLineEdit*>(objectName))
        edit->setText(text);
    else if (auto* textEdit = parent->findChild<QTextEdit*>(objectName))
        textEdit->setPlainText(text);
    else
        qWarning("DialogDriver: no edit %s", objectName);
}

QString DialogDriver::text(QWidget* parent, const char* objectName)
{
    if (auto* edit = parent->findChild<QLineEdit*>(objectName))
        return edit->text();
    if (auto* textEdit = parent->findChild<QTextEdit*>(objectName))
        return textEdit->toPlainText();
    // A missing widget reads the same as an empty one, with no warning.
    return QString();
}

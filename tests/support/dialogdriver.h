// Answers the modal dialogs and message boxes that a test's action opens, in order.
//
//   DialogDriver driver;
//   driver.onMessageBox(QMessageBox::Yes);                   // answer a question
//   driver.onDialog("setPin", [](QDialog* d) {               // fill and press a dialog
//       DialogDriver::setText(d, "userE", "1234");
//       DialogDriver::click(d, "m_set");
//   });
//   window.someCommand();                                     // runs the modal loops
//   QCOMPARE(driver.messages(), QStringList{"..."});          // every box text, in order
//   QVERIFY2(driver.waitForSteps(), qPrintable(driver.failures().join('\n')));  // async ones
//
// A modal widget is answered once it is the active window, so that a step finds its
// focus where a user would. A message box with no step queued for it is recorded and
// closed with its escape button, so that a test never hangs; `unexpected()` lists those.
// Every wait has a bound: a dialog that never becomes active, or that is still open long
// after its step ran (an accept that did not take), fails the running test with a
// message that names it, and is closed so that the test goes on to its end.
#pragma once
#include <QElapsedTimer>
#include <QList>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QTimer>
#include <deque>
#include <functional>

class QDialog;
class QWidget;

class DialogDriver : public QObject {
public:
    // How long a shown dialog may take to become the active window, and how long one
    // may stay open after its step ran, before the test fails.
    static constexpr int kActivationMs = 10000;
    static constexpr int kOpenAfterStepMs = 60000;

    DialogDriver();
    ~DialogDriver() override;

    // Next modal widget is a message box: press this button.
    void onMessageBox(QMessageBox::StandardButton button = QMessageBox::Ok);
    // Next modal widget is a message box: run the handler (keys pressed on it, say).
    void onMessageBox(std::function<void(QMessageBox*)> handler);
    // Next modal widget is a dialog of this class name (or object name): run the handler.
    // The handler must close the dialog, or leave it open on purpose (then the driver
    // moves to the next step only once another modal widget shows up).
    void onDialog(const QString& className, std::function<void(QDialog*)> handler);

    // Runs the event loop until every step is used and the last widget answered is closed,
    // for at most timeoutMs; false, with the reason in failures() and the running test
    // failed, when that did not happen in time.
    bool waitForSteps(int timeoutMs = kOpenAfterStepMs);

    // Texts of every message box seen, in order (answered or not).
    QStringList messages() const { return mMessages; }
    // Texts of the message boxes that had no step queued.
    QStringList unexpected() const { return mUnexpected; }
    // Steps not used yet.
    int pending() const { return int(mSteps.size()); }
    // Class names of the dialogs seen, in order.
    QStringList dialogs() const { return mDialogs; }
    // What the driver waited for in vain, one line each.
    QStringList failures() const { return mFailures; }

    static void click(QWidget* parent, const char* objectName);
    static void setText(QWidget* parent, const char* objectName, const QString& text);
    static QString text(QWidget* parent, const char* objectName);

private:
    struct Step {
        bool messageBox;
        QMessageBox::StandardButton button;
        QString dialogName;
        std::function<void(QDialog*)> handler;
        std::function<void(QMessageBox*)> boxHandler;
    };
    void poll();
    void answer(QWidget* modal);
    // What the next step waits for, for the failure messages.
    QString nextStep() const;
    // Records the failure, fails the running test with it, and closes modal when given.
    void fail(const QString& what, QWidget* modal);

    QTimer mTimer;
    std::deque<Step> mSteps;
    QPointer<QWidget> mLastHandled;
    QElapsedTimer mHandledClock;  // since mLastHandled's step ran
    QPointer<QWidget> mArriving;  // shown, not yet the active window
    QElapsedTimer mArrivingClock;
    QList<QPointer<QWidget>> mAnswered;  // every widget answered so far
    QStringList mMessages;
    QStringList mUnexpected;
    QStringList mDialogs;
    QStringList mFailures;
};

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
//
// A message box with no step queued for it is recorded and closed with its escape
// button, so that a test never hangs; `unexpected()` lists those.
#pragma once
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

    // Texts of every message box seen, in order (answered or not).
    QStringList messages() const { return mMessages; }
    // Texts of the message boxes that had no step queued.
    QStringList unexpected() const { return mUnexpected; }
    // Steps not used yet.
    int pending() const { return int(mSteps.size()); }
    // Class names of the dialogs seen, in order.
    QStringList dialogs() const { return mDialogs; }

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

    QTimer mTimer;
    std::deque<Step> mSteps;
    QPointer<QWidget> mLastHandled;
    QStringList mMessages;
    QStringList mUnexpected;
    QStringList mDialogs;
};

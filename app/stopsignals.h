// SIGTERM and SIGINT for the window: a logout, `kill` or Ctrl-C in the terminal that
// started it must not cut a card operation in half.
#pragma once
#include <QObject>

class QSocketNotifier;

// Turns SIGTERM and SIGINT into stopRequested() on the GUI thread. The handler only
// writes a byte to a pipe, the one thing a signal handler may safely do; the window
// decides what stopping means. One per process, made on the GUI thread.
class CStopSignals : public QObject {
    Q_OBJECT

public:
    explicit CStopSignals(QObject* parent = nullptr);
    ~CStopSignals() override;

signals:
    void stopRequested();

private:
    void drain();

    QSocketNotifier* mNotifier = nullptr;
};

// Answers every open modal dialog and message box as No or Cancel would: a box's No,
// else its Cancel, else its escape button, else its Ok; any other dialog is rejected.
// True when one was open.
bool answerOpenDialogsNo();

// A stand-in for the administrator at the real window: preloaded into nordkey-format
// (LD_PRELOAD) by tests that must run the real binary, it waits until the window shows
// the card, starts one command, and writes down what the window then shows.
//
//   NK_ROBOT_DO   format | wipe | managepin | none
//   NK_ROBOT_LOG  file it appends to, a line each:
//                 "window"                    the window is shown
//                 "ready"                     the window shows the card; the command is started
//                 "dialog CLASS TEXT"         a modal dialog or message box was shown
//                 "process PID"               a program the window started is running
// It answers nothing: the test decides what happens next (a signal, most often).
#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QFile>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <cstdlib>

namespace {

void note(const QString& line)
{
    QFile log(QFile::decodeName(qgetenv("NK_ROBOT_LOG")));
    if (log.open(QIODevice::WriteOnly | QIODevice::Append))
        log.write(line.toUtf8() + '\n');
}

QWidget* mainWindow()
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->inherits("MainWindow") && widget->isVisible())
            return widget;
    return nullptr;
}

QAction* actionNamed(QWidget* window, const QString& text)
{
    for (QAction* action : window->findChildren<QAction*>())
        if (action->text() == text)
            return action;
    return nullptr;
}

class CRobot {
public:
    explicit CRobot(QByteArray command) : mCommand(std::move(command))
    {
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, [this] { tick(); });
        timer->start(50);
    }

private:
    void tick()
    {
        QWidget* window = mainWindow();
        if (!window)
            return;
        if (!mShownNoted)
            note(QStringLiteral("window"));
        mShownNoted = true;
        if (!mStarted)
            mStarted = start(window);
        // A box on the stack may take the address of the one before: what is no longer
        // shown is forgotten.
        mShown.erase(std::remove_if(mShown.begin(), mShown.end(),
                                    [](const QPointer<QDialog>& d) { return !d || !d->isVisible(); }),
                     mShown.end());
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (!dialog || !dialog->isVisible() || mShown.contains(dialog))
                continue;
            mShown.append(dialog);
            const auto* box = qobject_cast<QMessageBox*>(dialog);
            QString text = box ? box->text() : dialog->windowTitle();
            text.replace(QLatin1Char('\n'), QLatin1Char(' '));
            note(QStringLiteral("dialog %1 %2").arg(dialog->metaObject()->className(), text));
        }
        for (QProcess* process : window->findChildren<QProcess*>()) {
            if (process->state() != QProcess::Running || mProcesses.contains(process))
                continue;
            mProcesses.insert(process);
            note(QStringLiteral("process %1").arg(process->processId()));
        }
    }

    // True once the card is shown and the command started.
    bool start(QWidget* window)
    {
        auto* table = window->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
        const QTableWidgetItem* serial = table ? table->item(4, 1) : nullptr;
        if (!serial || serial->text().trimmed().isEmpty())
            return false;
        QObject* target = nullptr;
        const char* method = "trigger";
        if (mCommand == "format") {
            target = window->findChild<QPushButton*>(QStringLiteral("m_format"));
            method = "click";
        } else if (mCommand == "wipe") {
            target = actionNamed(window, QStringLiteral("Wipe card"));
        } else if (mCommand == "managepin") {
            target = actionNamed(window, QStringLiteral("Manage..."));
        }
        note(QStringLiteral("ready"));
        // Queued: the command's own event loops must not run inside this timer's call.
        if (target)
            QMetaObject::invokeMethod(target, method, Qt::QueuedConnection);
        return true;
    }

    QByteArray mCommand;
    bool mShownNoted = false;
    bool mStarted = false;
    QList<QPointer<QDialog>> mShown;
    QSet<QProcess*> mProcesses;
};

void startRobot()
{
    // The programs the window starts (the PIN program) are left to themselves.
    ::unsetenv("LD_PRELOAD");
    const QByteArray command = qgetenv("NK_ROBOT_DO");
    if (command.isEmpty() || !qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    new CRobot(command);  // lives as long as the process
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startRobot)

// A stand-in for the administrator at the real window: preloaded into nordkey-format
// (LD_PRELOAD) by tests that must run the real binary. Either it waits until the window
// shows the card, starts one command, and writes down what the window then shows
// (NK_ROBOT_DO), or it works through a script of window steps (NK_ROBOT_SCRIPT); and it
// may answer the card module's own PIN prompt (NK_ROBOT_ASKPASS), in the prompt's process.
//
//   NK_ROBOT_DO   format | wipe | managepin | none
//   NK_ROBOT_LOG  file it appends to, a line each:
//                 "window"                    the window is shown
//                 "ready"                     the window shows the card; the command is started
//                 "dialog CLASS TEXT"         a modal dialog or message box was shown
//                 "process PID"               a program the window started is running
//   It answers nothing: the test decides what happens next (a signal, most often).
//
//   NK_ROBOT_SCRIPT  file of steps, one a line, words separated by tabs; each step waits,
//                    at most NK_ROBOT_WAIT_MS (60000) ms, until it can be done:
//     reader NAME            click the reader whose full name (tool tip) is NAME
//     profile NAME           choose NAME in the profile chooser
//     action TEXT            trigger the window's menu command TEXT once it is enabled
//     press NAME             click the button NAME of the current dialog (else the window)
//     box TEXT BUTTON        the message box whose text starts with TEXT: press BUTTON
//                            (Yes, No, Ok)
//     dialog NAME            the modal dialog NAME (object or class name) is the current one
//     text NAME VALUE        type VALUE into its line edit NAME ("value": an input dialog's)
//     accept | reject        close it so
//     cell ROW TEXT          wait until the card table's row ROW starts with TEXT
//     rows NAME N            wait until its table NAME has at least N rows
//     hold NAME              note "hold NAME" and wait until the file LOG.NAME exists
//     quit                   close the window
//   Notes "done STEP" after each, "finished" after the last, or "failed STEP: WHY" and
//   stops. A message box that no step waits for fails the step at once, with its text.
//
//   NK_ROBOT_ASKPASS  file of lines "TEXT<tab>PIN": the module's prompt (korsim-askpass,
//                     a process of its own, which inherits the preload) whose prompt holds
//                     TEXT is answered PIN, noted "askpass PROMPT"; a prompt no line fits
//                     is cancelled, noted "askpass unanswered PROMPT".
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QElapsedTimer>
#include <QFile>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QSet>
#include <QTableWidget>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <vector>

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
        mShown.erase(
            std::remove_if(mShown.begin(), mShown.end(),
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

// Answers the card module's PIN prompt: the dialog korsim-askpass shows in its own process.
class CPromptAnswerer {
public:
    explicit CPromptAnswerer(const QString& answers)
    {
        QFile file(answers);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n')) {
                const int tab = line.indexOf('\t');
                if (tab > 0)
                    mAnswers.push_back(
                        {QString::fromUtf8(line.left(tab)), QString::fromUtf8(line.mid(tab + 1))});
            }
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, [this] { tick(); });
        timer->start(50);
    }

private:
    void tick()
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QDialog*>(widget);
            if (!dialog || dialog->objectName() != QLatin1String("askpass") ||
                !dialog->isVisible() || mAnswered.contains(dialog))
                continue;
            mAnswered.insert(dialog);
            const auto* label = dialog->findChild<QLabel*>(QStringLiteral("prompt"));
            const QString prompt = label ? label->text() : QString();
            for (const auto& answer : mAnswers)
                if (prompt.contains(answer.first)) {
                    if (auto* pin = dialog->findChild<QLineEdit*>(QStringLiteral("pin")))
                        pin->setText(answer.second);
                    note(QStringLiteral("askpass ") + prompt);
                    QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
                    return;
                }
            note(QStringLiteral("askpass unanswered ") + prompt);
            QMetaObject::invokeMethod(dialog, "reject", Qt::QueuedConnection);
        }
    }

    std::vector<std::pair<QString, QString>> mAnswers;
    QSet<QDialog*> mAnswered;
};

QString describe(QWidget* widget)
{
    if (!widget)
        return QStringLiteral("nothing modal");
    if (auto* box = qobject_cast<QMessageBox*>(widget))
        return QStringLiteral("the message box \"%1\"").arg(box->text());
    return QStringLiteral("the dialog %1 (%2)")
        .arg(widget->objectName(), QString::fromLatin1(widget->metaObject()->className()));
}

QString withoutMnemonic(QString text) { return text.remove(QLatin1Char('&')); }

// Works through the script's steps, each with a bound.
class CScript {
public:
    CScript(const QString& script, int waitMs) : mWaitMs(waitMs)
    {
        QFile file(script);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (!line.trimmed().isEmpty())
                    mSteps.push_back(QString::fromUtf8(line).split(QLatin1Char('\t')));
        auto* timer = new QTimer(qApp);
        QObject::connect(timer, &QTimer::timeout, [this] { tick(); });
        timer->start(50);
        mClock.start();
    }

private:
    void tick()
    {
        if (mStopped || !mainWindow())
            return;
        if (mSteps.empty()) {
            mStopped = true;
            note(QStringLiteral("finished"));
            return;
        }
        const QStringList& step = mSteps[mNext];
        mWhy.clear();
        if (attempt(step)) {
            note(QStringLiteral("done ") + step.join(QLatin1Char(' ')));
            // Said at once: the last step may end the process.
            if (++mNext == mSteps.size()) {
                mStopped = true;
                note(QStringLiteral("finished"));
            }
            mClock.restart();
            return;
        }
        if (!mWhy.isEmpty() || mClock.hasExpired(mWaitMs)) {
            mStopped = true;
            note(QStringLiteral("failed %1: %2; shown: %3")
                     .arg(step.join(QLatin1Char(' ')),
                          mWhy.isEmpty() ? QStringLiteral("waited %1 s").arg(mWaitMs / 1000) : mWhy,
                          describe(QApplication::activeModalWidget())));
        }
    }

    // A message box that the step does not wait for ends the script.
    bool boxInTheWay()
    {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box && box->isVisible())
            mWhy = QStringLiteral("a message box came instead");
        return box != nullptr;
    }

    QWidget* target() const
    {
        return mDialog && mDialog->isVisible() ? static_cast<QWidget*>(mDialog) : mainWindow();
    }

    // True when the step is done; false to try again (mWhy set: it cannot be done).
    bool attempt(const QStringList& step)
    {
        const QString& verb = step.at(0);
        const QString arg1 = step.value(1);
        const QString arg2 = step.value(2);
        QWidget* window = mainWindow();
        if (verb == QLatin1String("box")) {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible())
                return false;
            if (!box->text().startsWith(arg1)) {
                mWhy = QStringLiteral("another message box came");
                return false;
            }
            const QMessageBox::StandardButton which =
                arg2 == QLatin1String("Yes")  ? QMessageBox::Yes
                : arg2 == QLatin1String("No") ? QMessageBox::No
                                              : QMessageBox::Ok;
            QAbstractButton* button = box->button(which);
            if (!button) {
                mWhy = QStringLiteral("the box has no button ") + arg2;
                return false;
            }
            QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
            return true;
        }
        if (boxInTheWay())
            return false;
        if (verb == QLatin1String("reader")) {
            auto* list = window->findChild<QListView*>(QStringLiteral("listView"));
            QAbstractItemModel* model = list ? list->model() : nullptr;
            if (!model || !window->isEnabled())
                return false;
            for (int row = 0; row < model->rowCount(); ++row) {
                const QModelIndex index = model->index(row, 0);
                if (index.data(Qt::ToolTipRole).toString() != arg1)
                    continue;
                list->setCurrentIndex(index);
                QMetaObject::invokeMethod(list, "clicked", Qt::QueuedConnection,
                                          Q_ARG(QModelIndex, index));
                return true;
            }
            return false;
        }
        if (verb == QLatin1String("profile")) {
            auto* chooser = window->findChild<QComboBox*>(QStringLiteral("m_comboBox"));
            const int index = chooser ? chooser->findText(arg1) : -1;
            if (index < 0)
                return false;
            chooser->setCurrentIndex(index);
            return true;
        }
        if (verb == QLatin1String("action")) {
            if (QApplication::activeModalWidget())
                return false;
            for (QAction* action : window->findChildren<QAction*>())
                if (withoutMnemonic(action->text()) == arg1 && action->isEnabled()) {
                    QMetaObject::invokeMethod(action, "trigger", Qt::QueuedConnection);
                    return true;
                }
            return false;
        }
        if (verb == QLatin1String("press")) {
            auto* button = target()->findChild<QAbstractButton*>(arg1);
            if (!button || !button->isEnabled() || !button->isVisible() ||
                (target() == window && QApplication::activeModalWidget()))
                return false;
            QMetaObject::invokeMethod(button, "click", Qt::QueuedConnection);
            return true;
        }
        if (verb == QLatin1String("dialog")) {
            auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible() ||
                (dialog->objectName() != arg1 && dialog->metaObject()->className() != arg1))
                return false;
            mDialog = dialog;
            return true;
        }
        if (verb == QLatin1String("text")) {
            if (!mDialog)
                return false;
            if (arg1 == QLatin1String("value")) {
                auto* input = qobject_cast<QInputDialog*>(mDialog.data());
                if (!input)
                    return false;
                input->setTextValue(arg2);
                return true;
            }
            auto* edit = mDialog->findChild<QLineEdit*>(arg1);
            if (!edit)
                return false;
            edit->setText(arg2);
            return true;
        }
        if (verb == QLatin1String("accept") || verb == QLatin1String("reject")) {
            if (!mDialog)
                return false;
            QMetaObject::invokeMethod(mDialog, verb.toLatin1().constData(), Qt::QueuedConnection);
            return true;
        }
        if (verb == QLatin1String("cell")) {
            auto* table = window->findChild<QTableWidget*>(QStringLiteral("tableWidget"));
            const QTableWidgetItem* item = table ? table->item(arg1.toInt(), 1) : nullptr;
            return item && item->text().startsWith(arg2) && window->isEnabled() &&
                   !QApplication::activeModalWidget();
        }
        if (verb == QLatin1String("rows")) {
            auto* table = mDialog ? mDialog->findChild<QTableWidget*>(arg1) : nullptr;
            return table && table->rowCount() >= arg2.toInt();
        }
        if (verb == QLatin1String("hold")) {
            if (!mHeld) {
                note(QStringLiteral("hold ") + arg1);
                mHeld = true;
            }
            if (!QFile::exists(QFile::decodeName(qgetenv("NK_ROBOT_LOG")) + '.' + arg1))
                return false;
            mHeld = false;
            return true;
        }
        if (verb == QLatin1String("quit")) {
            if (QApplication::activeModalWidget())
                return false;
            QMetaObject::invokeMethod(window, "close", Qt::QueuedConnection);
            return true;
        }
        mWhy = QStringLiteral("no such step");
        return false;
    }

    const int mWaitMs;
    std::vector<QStringList> mSteps;
    size_t mNext = 0;
    QElapsedTimer mClock;  // since the current step began
    QPointer<QDialog> mDialog;
    QString mWhy;
    bool mHeld = false;
    bool mStopped = false;
};

// Kept until the process ends, so that a sanitizer's leak check finds them freed.
std::unique_ptr<CPromptAnswerer> sAnswerer;
std::unique_ptr<CScript> sScript;
std::unique_ptr<CRobot> sRobot;

void startRobot()
{
    const QString answers = QFile::decodeName(qgetenv("NK_ROBOT_ASKPASS"));
    const QString script = QFile::decodeName(qgetenv("NK_ROBOT_SCRIPT"));
    const QByteArray command = qgetenv("NK_ROBOT_DO");
    const QByteArray wait = qgetenv("NK_ROBOT_WAIT_MS");
    // The programs the window starts are left to themselves, but for the module's PIN
    // prompt when the robot is to answer it; none of them runs the window's steps.
    if (answers.isEmpty())
        ::unsetenv("LD_PRELOAD");
    // The command line's application object may come first: the window's is the one.
    if (!qobject_cast<QApplication*>(QCoreApplication::instance()))
        return;
    ::unsetenv("NK_ROBOT_SCRIPT");
    ::unsetenv("NK_ROBOT_DO");
    if (!answers.isEmpty())
        sAnswerer.reset(new CPromptAnswerer(answers));
    if (!script.isEmpty())
        sScript.reset(new CScript(script, wait.isEmpty() ? 60000 : wait.toInt()));
    else if (!command.isEmpty())
        sRobot.reset(new CRobot(command));
}

}  // namespace

Q_COREAPP_STARTUP_FUNCTION(startRobot)

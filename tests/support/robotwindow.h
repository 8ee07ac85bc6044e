// The real window with the stand-in administrator (windowrobot.cpp) preloaded, and the
// notes it writes.
#pragma once
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QtTest>
#include <functional>

// Starts binary (with arguments) offscreen in env, the stand-in robot running command and
// writing its notes to the file notes.
inline void startRobotWindow(QProcess& window, QProcessEnvironment env, const QString& binary,
                             const QString& robot, const QString& command, const QString& notes,
                             const QStringList& arguments = {})
{
    env.insert("QT_QPA_PLATFORM", "offscreen");
    env.insert("LD_PRELOAD", robot);
    env.insert("NK_ROBOT_DO", command);
    env.insert("NK_ROBOT_LOG", notes);
    // An ASan build: the preloaded stand-in comes before the sanitizer's runtime.
    env.insert("ASAN_OPTIONS",
               env.value("ASAN_OPTIONS") + QStringLiteral(":verify_asan_link_order=0"));
    window.setProcessEnvironment(env);
    window.start(binary, arguments);
}

// The first note that starts with prefix, waited for at most boundMs while the window runs;
// empty when none came. eachRound, when given, runs between the looks.
inline QString waitForRobotNote(const QProcess& window, const QString& notes, const QString& prefix,
                                int boundMs, const std::function<void()>& eachRound = {})
{
    QElapsedTimer clock;
    clock.start();
    while (clock.elapsed() < boundMs && window.state() == QProcess::Running) {
        if (eachRound)
            eachRound();
        QFile file(notes);
        if (file.open(QIODevice::ReadOnly))
            for (const QByteArray& line : file.readAll().split('\n'))
                if (QString::fromUtf8(line).startsWith(prefix))
                    return QString::fromUtf8(line);
        QTest::qWait(50);
    }
    return QString();
}

// A real program run by a test, every wait bounded: one subcommand, a dialogue with a running
// program, a station that is given its cards once it says it waits for them, and a program
// on a terminal of its own.
//
//   const CCliRun r = runCli(NK_CLI_BINARY, {"readers", "--json"});
//   CRunOptions options;
//   options.environment.insert("NORDKEY_ROOT", root);
//   const CCliRun p = runProgram(NK_CLI_BINARY, {"modules"}, options);
//   const CCliRun s = runStation(NK_CLI_BINARY, {"--profile", "P.ppf"}, 1,
//                                [] { lab.insert("Reader A"); });
//   const CCliRun t = runOnTerminal(NK_CLI_BINARY, {"keygen", ...});  // out: all it wrote
#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <cerrno>
#include <csignal>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

template <typename Text> struct CRunResult {
    int status = -1;  // -1: it did not start, was killed or crashed (err says which wait ended)
    Text out, err;
    bool crashed = false;  // ended by a signal of its own
};
using CCliRun = CRunResult<QByteArray>;
using CCliTextRun = CRunResult<QString>;

// The program's output as text, decoded as the program encodes it.
inline CCliTextRun asText(const CCliRun& run)
{
    CCliTextRun text;
    text.status = run.status;
    text.crashed = run.crashed;
    text.out = QString::fromLocal8Bit(run.out);
    text.err = QString::fromLocal8Bit(run.err);
    return text;
}

struct CRunOptions {
    QByteArray input;  // written to standard input
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString workingFolder;  // the test's own when empty
    int timeoutMs = 60000;  // for the end, once standard input is closed
    // Called once the input is written and before standard input closes, to answer what the
    // program asks. What it reads it adds to the run's out and err; false ends the run (the
    // program is killed), with err saying why.
    std::function<bool(QProcess&, CCliRun&)> dialogue;
};

// The command as a failure message names it: the program and its subcommand, never the
// arguments after it (they may carry PINs).
inline QByteArray commandName(const QString& program, const QStringList& arguments)
{
    QByteArray name = QFileInfo(program).fileName().toLocal8Bit();
    if (!arguments.isEmpty())
        name += ' ' + arguments.first().toLocal8Bit();
    return name;
}

inline void killAndReap(QProcess& process)
{
    process.kill();
    process.waitForFinished();
}

// The end of a started program, for at most timeoutMs after standard input closes: run with
// what is left of out and err, and the exit code.
inline CCliRun finishRun(QProcess& process, int timeoutMs, CCliRun run = CCliRun())
{
    process.closeWriteChannel();
    if (process.state() != QProcess::NotRunning && !process.waitForFinished(timeoutMs)) {
        killAndReap(process);
        const QByteArray said = process.readAllStandardError();
        run.status = -1;
        run.err = commandName(process.program(), process.arguments()) + " still running after " +
                  QByteArray::number(timeoutMs / 1000.0) + " s";
        qWarning("%s", run.err.constData());
        if (!said.isEmpty())
            run.err += "; it said: " + said;
        return run;
    }
    run.crashed = process.exitStatus() != QProcess::NormalExit;
    run.status = run.crashed ? -1 : process.exitCode();
    run.out += process.readAllStandardOutput();
    run.err += process.readAllStandardError();
    return run;
}

// program with arguments, as options say; out, err and the exit code.
inline CCliRun runProgram(const QString& program, const QStringList& arguments,
                          const CRunOptions& options = CRunOptions())
{
    CCliRun run;
    QProcess process;
    process.setProcessEnvironment(options.environment);
    if (!options.workingFolder.isEmpty())
        process.setWorkingDirectory(options.workingFolder);
    process.start(program, arguments);
    if (!process.waitForStarted()) {
        run.err = "could not start " + commandName(program, arguments);
        qWarning("%s", run.err.constData());
        return run;
    }
    process.write(options.input);
    if (options.dialogue && !options.dialogue(process, run)) {
        killAndReap(process);
        run.status = -1;
        run.err = commandName(program, arguments) + ": " + run.err;
        qWarning("%s", run.err.constData());
        return run;
    }
    return finishRun(process, options.timeoutMs, run);
}

// program with arguments and input on its standard input, for at most timeoutMs.
inline CCliRun runCli(const QString& program, const QStringList& arguments,
                      const QByteArray& input = QByteArray(), int timeoutMs = 60000)
{
    CRunOptions options;
    options.input = input;
    options.timeoutMs = timeoutMs;
    return runProgram(program, arguments, options);
}

// `program station --count count arguments...`: cards() once it waits for cards (at most
// 15 s), then its end (at most finishMs); in environment when given.
inline CCliRun
runStation(const QString& program, const QStringList& arguments, int count,
           const std::function<void()>& cards, int finishMs = 60000,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    CRunOptions options;
    options.environment = environment;
    options.timeoutMs = finishMs;
    options.dialogue = [&cards](QProcess& process, CCliRun& run) {
        QElapsedTimer waited;
        waited.start();
        while (!run.out.contains("waiting for cards")) {
            if (waited.hasExpired(15000) || process.state() == QProcess::NotRunning) {
                run.err = "the station did not wait for cards within 15 s: " +
                          process.readAllStandardError();
                return false;
            }
            process.waitForReadyRead(100);
            run.out += process.readAllStandardOutput();
        }
        cards();
        return true;
    };
    return runProgram(
        program, QStringList{"station", "--count", QString::number(count)} + arguments, options);
}

// program with arguments on a terminal of its own (a pty for its standard input, output and
// error, so all it writes is in out), for at most timeoutMs.
inline CCliRun runOnTerminal(const QString& program, const QStringList& arguments,
                             int timeoutMs = 60000)
{
    CCliRun run;
    std::vector<QByteArray> words{program.toLocal8Bit()};
    for (const QString& argument : arguments)
        words.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);
    int master = -1;
    const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
    if (pid < 0) {
        run.err = "no terminal for " + commandName(program, arguments);
        qWarning("%s", run.err.constData());
        return run;
    }
    if (pid == 0) {
        execv(argv[0], argv.data());
        _exit(127);
    }
    QElapsedTimer clock;
    clock.start();
    bool ended = false;
    while (!ended && !clock.hasExpired(timeoutMs)) {
        pollfd p{master, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        char buffer[4096];
        const ssize_t n = ::read(master, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            ended = true;  // the program ended: its terminal is closed
        else
            run.out.append(buffer, int(n));
    }
    ::close(master);
    if (!ended)
        ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (!ended) {
        run.err = commandName(program, arguments) + " still running after " +
                  QByteArray::number(timeoutMs / 1000.0) + " s";
        qWarning("%s", run.err.constData());
        return run;
    }
    run.crashed = !WIFEXITED(status);
    run.status = run.crashed ? -1 : WEXITSTATUS(status);
    return run;
}

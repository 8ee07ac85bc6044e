// The real binary run by a test, every wait bounded: one subcommand, and a station that is
// given its cards once it says it waits for them.
//
//   const CCliRun r = runCli(NK_CLI_BINARY, {"readers", "--json"});
//   const CCliRun s = runStation(NK_CLI_BINARY, {"--profile", "P.ppf"}, 1,
//                                [] { lab.insert("Reader A"); });
//   const CCliRun t = runOnTerminal(NK_CLI_BINARY, {"keygen", ...});  // out: all it wrote
#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <cerrno>
#include <csignal>
#include <functional>
#include <poll.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

struct CCliRun {
    int status = -1;  // -1: it did not start, was killed or crashed (err says which wait ended)
    QByteArray out, err;
};

// program with arguments and input on its standard input, for at most timeoutMs.
inline CCliRun runCli(const QString& program, const QStringList& arguments,
                      const QByteArray& input = QByteArray(), int timeoutMs = 60000)
{
    QProcess process;
    process.start(program, arguments);
    CCliRun run;
    if (!process.waitForStarted()) {
        run.err = "could not start " + program.toLocal8Bit();
        return run;
    }
    process.write(input);
    process.closeWriteChannel();
    if (!process.waitForFinished(timeoutMs)) {
        process.kill();
        process.waitForFinished();
        run.err = "still running after " + QByteArray::number(timeoutMs / 1000) + " s";
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

// `program station --count count arguments...`: cards() once it waits for cards (at most
// 15 s), then its end (at most finishMs); in environment when given.
inline CCliRun
runStation(const QString& program, const QStringList& arguments, int count,
           const std::function<void()>& cards, int finishMs = 60000,
           const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    CCliRun run;
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(program, QStringList{"station", "--count", QString::number(count)} + arguments);
    if (!process.waitForStarted()) {
        run.err = "could not start " + program.toLocal8Bit();
        return run;
    }
    QElapsedTimer waited;
    waited.start();
    while (!run.out.contains("waiting for cards")) {
        if (waited.hasExpired(15000) || process.state() == QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
            run.err =
                "the station did not wait for cards within 15 s: " + process.readAllStandardError();
            return run;
        }
        process.waitForReadyRead(100);
        run.out += process.readAllStandardOutput();
    }
    cards();
    if (!process.waitForFinished(finishMs)) {
        process.kill();
        process.waitForFinished();
        run.err =
            "the station was still running after " + QByteArray::number(finishMs / 1000) + " s";
        return run;
    }
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out += process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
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
        run.err = "no terminal for " + program.toLocal8Bit();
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
    if (!ended)
        run.err = "still running after " + QByteArray::number(timeoutMs / 1000) + " s";
    else
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

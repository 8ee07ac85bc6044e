// The real binary run by a test, every wait bounded: one subcommand, and a station that is
// given its cards once it says it waits for them.
//
//   const CCliRun r = runCli(NK_CLI_BINARY, {"readers", "--json"});
//   const CCliRun s = runStation(NK_CLI_BINARY, {"--profile", "P.ppf"}, 1,
//                                [] { lab.insert("Reader A"); });
#pragma once
#include <QByteArray>
#include <QElapsedTimer>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <functional>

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

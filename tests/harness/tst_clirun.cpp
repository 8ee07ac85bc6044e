// The command-line tests' runner (tests/support/clirun.h): what it hands back, and a wait
// that ends at its bound with a message naming the command.
#include <QElapsedTimer>
#include <QtTest>

#include "tests/support/clirun.h"

// Runs short /bin/sh scripts through runProgram and checks the status, crashed, out and err it
// hands back. The table behind ends() covers runs that finish by themselves; the other tests cover
// a timeout, a dialogue that gives up and a program that cannot start. Those three expect status
// -1 and a message in err that names the program without its folder.
class TestCliRun : public QObject {
    Q_OBJECT
private slots:
    void ends_data();
    void ends();
    void boundedWait();
    void dialogueEndsTheRun();
    void programMissing();
};

void TestCliRun::ends_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("crashed");
    QTest::addColumn<QByteArray>("out");
    QTest::addColumn<QByteArray>("err");
    QTest::newRow("input to output") << QStringList{"-c", "cat"} << QByteArray("typed\n") << 0
                                     << false << QByteArray("typed\n") << QByteArray();
    QTest::newRow("exit code and error")
        << QStringList{"-c", "echo said >&2; exit 3"} << QByteArray() << 3 << false << QByteArray()
        << QByteArray("said\n");
    QTest::newRow("environment") << QStringList{"-c", "printf %s \"$NK_RUN_GIVEN\""} << QByteArray()
                                 << 0 << false << QByteArray("given") << QByteArray();
    // $$ is the shell's own process id, so it dies by SIGKILL without an exit code: status is -1,
    // and crashed tells this from a timeout.
    QTest::newRow("its own signal") << QStringList{"-c", "kill -KILL $$"} << QByteArray() << -1
                                    << true << QByteArray() << QByteArray();
}

void TestCliRun::ends()
{
    QFETCH(QStringList, arguments);
    QFETCH(QByteArray, input);
    CRunOptions options;
    options.input = input;
    // Set for every row, though only the "environment" row prints it.
    options.environment.insert("NK_RUN_GIVEN", "given");
    const CCliRun run = runProgram("/bin/sh", arguments, options);
    QTEST(run.status, "status");
    QTEST(run.crashed, "crashed");
    QTEST(run.out, "out");
    QTEST(run.err, "err");
}

void TestCliRun::boundedWait()
{
    QElapsedTimer clock;
    clock.start();
    CRunOptions options;
    options.timeoutMs = 300;
    // exec puts sleep in the shell's own process, so no grandchild is left holding the output
    // pipes once that process is killed.
    const CCliRun run = runProgram("/bin/sh", {"-c", "echo waiting >&2; exec sleep 60"}, options);
    // Far above the 300 ms bound to allow for a slow machine, yet below the 60 s sleep.
    QVERIFY2(clock.elapsed() < 30000, "the wait outlived its bound");
    QCOMPARE(run.status, -1);
    QVERIFY(!run.crashed);
    QVERIFY2(run.err.startsWith("sh -c still running after 0.3 s"), run.err.constData());
    QVERIFY2(run.err.contains("waiting"), run.err.constData());
}

void TestCliRun::dialogueEndsTheRun()
{
    CRunOptions options;
    // Returning false ends the run; the text left in err comes back behind "sh -c: ".
    options.dialogue = [](QProcess&, CCliRun& run) {
        run.err = "no question came";
        return false;
    };
    const CCliRun run = runProgram("/bin/sh", {"-c", "exec sleep 60"}, options);
    QCOMPARE(run.status, -1);
    QCOMPARE(run.err, QByteArray("sh -c: no question came"));
}

void TestCliRun::programMissing()
{
    const CCliRun missing = runProgram("/nonexistent/nk-program", {"readers"});
    QCOMPARE(missing.status, -1);
    QCOMPARE(missing.err, QByteArray("could not start nk-program readers"));
}

QTEST_GUILESS_MAIN(TestCliRun)
#include "tst_clirun.moc"

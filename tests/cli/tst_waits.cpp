// Waits with an end, through the real binary and the card lab: the reader's lock is one for
// every process of the user whatever its environment, a wait for it says so and gives up on
// a signal, a module that hangs in C_Initialize keeps neither the window from opening nor a
// signal from closing it, and a file the user names that is no regular file is refused at
// once (before the reader is locked).
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <sys/stat.h>
#include <sys/types.h>

#include "os/readerlock.h"
#include "profiles/passwddb.h"
#include "tests/support/clirun.h"
#include "tests/support/jsonlines.h"
#include "tests/support/labfixture.h"
#include "tests/support/robotwindow.h"
#include "tests/support/storedpinprofile.h"

namespace {

const QString kReader = "Waiting Reader";
const QString kUserPin = "Wt123456";
const QString kWaitBox =
    "dialog QMessageBox Waiting for the reader: another process is working on its card.";
// Bounds for what takes a moment; the tool's own pauses (4 s at the window's start, 2 s for a
// card, 2 s at its end) are well inside them.
constexpr int kShownMs = 60000;
constexpr int kEndedMs = 30000;

CLabFixture& lab() { return CLabFixture::instance(); }

using Run = CCliTextRun;

// The environment of a process of the user: with XDG_RUNTIME_DIR set to runtime (a desktop
// session's), or unset when runtime is empty (su, cron, ssh without logind).
QProcessEnvironment environment(const QString& runtime)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    if (runtime.isEmpty())
        env.remove("XDG_RUNTIME_DIR");
    else
        env.insert("XDG_RUNTIME_DIR", runtime);
    return env;
}

// A subcommand in that environment, given up (status -1) when it takes longer than bound.
Run tool(const QStringList& arguments, const QString& runtime, int boundMs = kEndedMs)
{
    CRunOptions options;
    options.environment = environment(runtime);
    options.timeoutMs = boundMs;
    return asText(runProgram(QStringLiteral(NK_CLI_BINARY), arguments, options));
}

// Reads from process until its channel holds text, for at most boundMs; all it read.
QByteArray readUntil(QProcess& process, bool standardError, const QByteArray& text, int boundMs)
{
    QByteArray seen;
    QElapsedTimer clock;
    clock.start();
    while (!seen.contains(text) && !clock.hasExpired(boundMs)) {
        process.waitForReadyRead(100);
        seen += standardError ? process.readAllStandardError() : process.readAllStandardOutput();
        if (process.state() == QProcess::NotRunning) {
            seen +=
                standardError ? process.readAllStandardError() : process.readAllStandardOutput();
            break;
        }
    }
    return seen;
}

// Another process that holds the reader's lock file (util-linux flock, as the tool holds
// it), until the holder goes. The file is the one a process of the user with the given
// XDG_RUNTIME_DIR (empty: unset) locks.
class CLockHolder {
public:
    ~CLockHolder()
    {
        if (mProcess.state() != QProcess::NotRunning) {
            mProcess.kill();
            mProcess.waitForFinished();
        }
    }
    bool hold(const QString& reader, const QString& runtime)
    {
        const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
        if (runtime.isEmpty())
            qunsetenv("XDG_RUNTIME_DIR");
        else
            qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        std::string error;
        const std::string folder = CReaderLock::folder(&error);
        qputenv("XDG_RUNTIME_DIR", saved);
        if (folder.empty()) {
            qWarning("no lock folder: %s", error.c_str());
            return false;
        }
        const QString file = QFile::decodeName(
            QByteArray::fromStdString(folder + "/" + CReaderLock::fileName(reader.toStdString())));
        mProcess.start("flock",
                       {"--no-fork", "--nonblock", file, "sh", "-c", "echo held; exec sleep 600"});
        return mProcess.waitForStarted() &&
               readUntil(mProcess, false, "held", 10000).contains("held");
    }
    bool holding() { return mProcess.state() == QProcess::Running; }

private:
    QProcess mProcess;
};

}  // namespace

class TestWaits : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void lockWhateverTheEnvironment_data();
    void lockWhateverTheEnvironment();
    void windowSaysItWaits_data();
    void windowSaysItWaits();
    void stationSaysItWaits();
    void namedFileNotRegular_data();
    void namedFileNotRegular();
    void windowWithHangingModule_data();
    void windowWithHangingModule();

private:
    QString auditLog() const { return mHome.path() + "/.kor/audit.log"; }
    // The window, offscreen, in a desktop session's environment, with the stand-in
    // administrator (tests/support/windowrobot.cpp) running command.
    void startWindow(const QString& command, const QStringList& arguments = {});
    // The first note of the stand-in that starts with prefix, waited for at most boundMs.
    QString waitForNote(const QString& prefix, int boundMs);

    QTemporaryDir mHome;
    QTemporaryDir mWork;
    QTemporaryDir mSession;  // the desktop session's XDG_RUNTIME_DIR
    QString mNotes;
    QProcess mWindow;
    QByteArray mWindowErr;
};

void TestWaits::initTestCase()
{
    lab();
    QVERIFY(mHome.isValid() && mWork.isValid() && mSession.isValid());
    QVERIFY(QFile::setPermissions(mSession.path(),
                                  QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    qputenv("HOME", QFile::encodeName(mHome.path()));
    QVERIFY(QDir().mkpath(lab().root() + "/etc/Velmora/ppf"));
    // The window's choice when it keeps no default, and the subcommands'.
    QVERIFY(passwdDB().writeProfile("KorDefault.ppf", storedPinProfile("Waited for")));
}

void TestWaits::init()
{
    lab().reset();
    QFile::remove(auditLog());
    mNotes = mWork.filePath("notes");
    QFile::remove(mNotes);
    mWindowErr.clear();
    QVERIFY(lab().plug(kReader));
}

void TestWaits::cleanup()
{
    if (mWindow.state() != QProcess::NotRunning) {
        mWindow.kill();
        mWindow.waitForFinished();
    }
}

void TestWaits::startWindow(const QString& command, const QStringList& arguments)
{
    startRobotWindow(mWindow, environment(mSession.path()), QStringLiteral(NK_CLI_BINARY),
                     QStringLiteral(NK_WINDOW_ROBOT), command, mNotes, arguments);
    QVERIFY(mWindow.waitForStarted());
}

QString TestWaits::waitForNote(const QString& prefix, int boundMs)
{
    return waitForRobotNote(mWindow, mNotes, prefix, boundMs,
                            [this] { mWindowErr += mWindow.readAllStandardError(); });
}

void TestWaits::lockWhateverTheEnvironment_data()
{
    // XDG_RUNTIME_DIR of the process holding the reader and of the one that comes second.
    QTest::addColumn<bool>("holderInSession");
    QTest::addColumn<bool>("secondInSession");
    QTest::newRow("station over cron, then a desktop's format") << false << true;
    QTest::newRow("a desktop's process, then format over su") << true << false;
}

void TestWaits::lockWhateverTheEnvironment()
{
    // Another process works on the card: format leaves it alone, whatever the environments.
    QFETCH(bool, holderInSession);
    QFETCH(bool, secondInSession);
    QVERIFY(!lab().insert(kReader).isEmpty());
    CLockHolder other;
    QVERIFY(other.hold(kReader, holderInSession ? mSession.path() : QString()));
    const Run run = tool({"format", "--reader", kReader, "--profile", "KorDefault.ppf", "--yes"},
                         secondInSession ? mSession.path() : QString());
    QVERIFY2(run.err.contains("reader busy"), qPrintable(run.err));
    QCOMPARE(run.status, 1);
    QVERIFY(!lab().card(kReader)->personalized);
    QVERIFY(other.holding());
}

void TestWaits::windowSaysItWaits_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

void TestWaits::windowSaysItWaits()
{
    // A station started over cron works on the card; the window of a desktop session waits
    // for it, in a box that says so, and a signal ends the wait and the window.
    QFETCH(int, signal);
    QVERIFY(!lab().insert(kReader).isEmpty());
    CLockHolder station;
    QVERIFY(station.hold(kReader, QString()));
    startWindow("format");
    QVERIFY2(!waitForNote("ready", kShownMs).isEmpty(), "the window never showed the card");
    QVERIFY2(!waitForNote(kWaitBox, kShownMs).isEmpty(),
             qPrintable("no box said what the window waits for; stderr: " +
                        QString::fromLocal8Bit(mWindowErr)));
    QVERIFY(::kill(pid_t(mWindow.processId()), signal) == 0);
    QVERIFY2(mWindow.waitForFinished(kEndedMs), "the window did not end on the signal");
    mWindowErr += mWindow.readAllStandardError();
    QCOMPARE(mWindow.exitStatus(), QProcess::NormalExit);
    QVERIFY2(mWindow.exitCode() == 0, mWindowErr.constData());
    QVERIFY(!lab().card(kReader)->personalized);
    // Nothing was begun on the card: nothing on record.
    QCOMPARE(jsonLines(auditLog()).size(), 0);
    QVERIFY(station.holding());
}

void TestWaits::stationSaysItWaits()
{
    // The window of a desktop session works on the card; a station started over cron says
    // on standard error what it waits for, and a signal ends the wait and the station.
    CLockHolder window;
    QVERIFY(window.hold(kReader, mSession.path()));
    const QString manifest = mWork.filePath("waited.jsonl");
    QFile::remove(manifest);
    QProcess station;
    station.setProcessEnvironment(environment(QString()));
    station.start(QStringLiteral(NK_CLI_BINARY),
                  {"station", "--profile", "KorDefault.ppf", "--manifest", manifest});
    QVERIFY(station.waitForStarted());
    QVERIFY(readUntil(station, false, "waiting for cards", kShownMs).contains("waiting for cards"));
    QVERIFY(!lab().insert(kReader).isEmpty());
    const QByteArray said =
        "Waiting for the reader " + kReader.toUtf8() + ": another process is working on its card.";
    const QByteArray err = readUntil(station, true, said, kShownMs);
    QVERIFY2(err.contains(said), err.constData());
    QVERIFY(::kill(pid_t(station.processId()), SIGTERM) == 0);
    QVERIFY2(station.waitForFinished(kEndedMs), "the station did not end on SIGTERM");
    QCOMPARE(station.exitStatus(), QProcess::NormalExit);
    QCOMPARE(station.exitCode(), 0);
    QVERIFY(!lab().card(kReader)->personalized);
    QVERIFY(jsonLines(manifest).isEmpty());
    QVERIFY(window.holding());
}

void TestWaits::namedFileNotRegular_data()
{
    // FILE stands for the file named; the card's reader is held by another process.
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("kind");  // fifo, folder or device
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("message");
    const QStringList reader{"--reader", kReader};
    const QString certificate = "FILE cannot be read: it is not a regular file";
    const QString pinFile = "The PIN file FILE cannot be read: it is not a regular file";
    QTest::newRow("import-cert FIFO")
        << QStringList{"import-cert"} + reader + QStringList{"FILE"} << "fifo" << 2 << certificate;
    QTest::newRow("import-cert folder") << QStringList{"import-cert"} + reader + QStringList{"FILE"}
                                        << "folder" << 2 << certificate;
    QTest::newRow("import-cert device") << QStringList{"import-cert"} + reader + QStringList{"FILE"}
                                        << "device" << 2 << certificate;
    QTest::newRow("objects --pin-file FIFO")
        << QStringList{"objects"} + reader + QStringList{"--login", "--pin-file", "FILE"} << "fifo"
        << 1 << pinFile;
    QTest::newRow("keygen --pin-file FIFO")
        << QStringList{"keygen"} + reader + QStringList{"--key", "ec-p256", "--pin-file", "FILE"}
        << "fifo" << 1 << pinFile;
    QTest::newRow("delete-key --pin-file device")
        << QStringList{"delete-key"} + reader +
               QStringList{"--id", "0102", "--yes", "--pin-file", "FILE"}
        << "device" << 1 << pinFile;
}

void TestWaits::namedFileNotRegular()
{
    // Refused at once with the reason, and before the reader is locked: never "reader busy".
    QFETCH(QStringList, arguments);
    QFETCH(QString, kind);
    QFETCH(int, status);
    QFETCH(QString, message);
    QVERIFY(
        !lab()
             .insert(kReader, {"--personalized", "--so-pin", "12345678", "--user-pin", kUserPin})
             .isEmpty());
    QString file = "/dev/zero";
    if (kind == "fifo") {
        file = mWork.filePath("fifo");
        QFile::remove(file);
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    } else if (kind == "folder") {
        file = mWork.filePath("folder");
        QVERIFY(QDir().mkpath(file));
    }
    arguments.replaceInStrings(QRegularExpression("^FILE$"), file);
    CLockHolder other;
    QVERIFY(other.hold(kReader, QString()));
    const Run run = tool(arguments, QString());
    QVERIFY2(run.status != -1, qPrintable("still reading " + file + " after the bound"));
    QVERIFY2(run.err.contains(QString(message).replace("FILE", file)), qPrintable(run.err));
    QCOMPARE(run.status, status);
    QVERIFY(lab().card(kReader)->objects.empty());
}

void TestWaits::windowWithHangingModule_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("SIGTERM") << SIGTERM;
    QTest::newRow("SIGINT") << SIGINT;
}

void TestWaits::windowWithHangingModule()
{
    // The module never returns from C_Initialize: the window opens, its reader list says
    // what it waits for (standard error too), and a signal closes it.
    QFETCH(int, signal);
    startWindow("none", {"--module", QStringLiteral(FAKE_MODULE_HANGING)});
    QVERIFY2(!waitForNote("window", kShownMs).isEmpty(),
             qPrintable("the window never opened; stderr: " + QString::fromLocal8Bit(mWindowErr)));
    const QByteArray said =
        "Waiting for the card module to start: " + QByteArray(FAKE_MODULE_HANGING);
    if (!mWindowErr.contains(said))
        mWindowErr += readUntil(mWindow, true, said, kShownMs);
    QVERIFY2(mWindowErr.contains(said), mWindowErr.constData());
    QVERIFY(::kill(pid_t(mWindow.processId()), signal) == 0);
    QVERIFY2(mWindow.waitForFinished(kEndedMs), "the window did not end on the signal");
    mWindowErr += mWindow.readAllStandardError();
    QCOMPARE(mWindow.exitStatus(), QProcess::NormalExit);
    QVERIFY2(mWindow.exitCode() == 0, mWindowErr.constData());
}

QTEST_GUILESS_MAIN(TestWaits)
#include "tst_waits.moc"

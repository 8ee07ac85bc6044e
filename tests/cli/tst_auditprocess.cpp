// The audit trail and the ends of the real binary: the window (driven by the preloaded
// stand-in administrator, tests/support/windowrobot.cpp) ended by SIGTERM or SIGINT while
// a question, dialog, message box or the PIN program is open, and a command line killed
// with SIGKILL in the middle of a card.
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>
#include <cerrno>
#include <csignal>
#include <cstring>

#include "profiles/passwddb.h"
#include "tests/support/jsonlines.h"
#include "tests/support/labfixture.h"
#include "tests/support/robotwindow.h"

namespace {

const QString kReader = "Signal Reader";
const QString kSerial = "NKSIGNAL00000001";
const QString kProfile = "KorDefault.ppf";  // the window's choice when no default is kept
const QByteArray kStoredUser = "Sg4Ut8Kq";
const QByteArray kStoredAdmin = "Sa7Mn2Wd";
const QByteArray kSoPin = "So9876543";

CLabFixture& lab() { return CLabFixture::instance(); }

enum ProfileKind { Stored, Typed, DevZero };

KORPASSWDINFO profileRecord(int useUserPin)
{
    KORPASSWDINFO r = newProfileRecord();
    std::memset(r.cardLabel, ' ', 32);
    std::memcpy(r.cardLabel, "Signalled", 9);
    r.useUserPin = int16_t(useUserPin);
    r.useUnPin = 1;
    std::memcpy(r.userPin, kStoredUser.constData(), size_t(kStoredUser.size()));
    r.userPinLen = int16_t(kStoredUser.size());
    std::memcpy(r.unPin, kStoredAdmin.constData(), size_t(kStoredAdmin.size()));
    r.unPinLen = int16_t(kStoredAdmin.size());
    r.wipe = 1;
    r.pinType = 1;
    return r;
}

// "operation outcome" of each line.
QStringList outcomes(const QList<QJsonObject>& lines)
{
    QStringList seen;
    for (const QJsonObject& line : lines)
        seen << line.value("operation").toString() + " " + line.value("outcome").toString();
    return seen;
}

// Alive and not a zombie.
bool running(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (pid <= 0 || !stat.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = stat.readAll();
    const int close = text.lastIndexOf(')');
    return close > 0 && text.size() > close + 2 && text.at(close + 2) != 'Z';
}

}  // namespace

class TestAuditProcess : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void signalEndsWindow_data();
    void signalEndsWindow();
    void killedLeavesStartLine_data();
    void killedLeavesStartLine();

private:
    QString auditLog() const { return mHome.path() + "/.kor/audit.log"; }
    QString profilePath() const { return lab().root() + "/etc/Velmora/ppf/" + kProfile; }
    void useProfile(ProfileKind kind);
    // The real window on the lab, offscreen, with the stand-in running command.
    void startWindow(const QString& command);
    // Waits until the stand-in has written a line that starts with prefix; that line.
    QString waitForNote(const QString& prefix, int timeoutMs);

    QTemporaryDir mHome;
    QTemporaryDir mWork;
    QProcess mWindow;
    QString mNotes;
    QList<qint64> mStarted;  // programs the window started, ended in cleanup if left
};

void TestAuditProcess::initTestCase()
{
    lab();
    QVERIFY(mHome.isValid() && mWork.isValid());
    qputenv("HOME", QFile::encodeName(mHome.path()));
}

void TestAuditProcess::init()
{
    lab().reset();
    QFile::remove(auditLog());
    QVERIFY(QDir().mkpath(lab().root() + "/etc/Velmora/ppf"));
    mNotes = mWork.path() + "/notes";
    QFile::remove(mNotes);
}

void TestAuditProcess::cleanup()
{
    if (mWindow.state() != QProcess::NotRunning) {
        mWindow.kill();
        mWindow.waitForFinished();
    }
    for (qint64 pid : mStarted)
        if (running(pid))
            ::kill(pid_t(pid), SIGKILL);
    mStarted.clear();
}

void TestAuditProcess::useProfile(ProfileKind kind)
{
    QFile::remove(profilePath());
    if (kind == DevZero) {
        QVERIFY(QFile::link("/dev/zero", profilePath()));
        return;
    }
    passwdDB store;
    QVERIFY(store.writeProfile(kProfile.toStdString(), profileRecord(kind == Typed ? 0 : 1)));
}

void TestAuditProcess::startWindow(const QString& command)
{
    mWindow.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startRobotWindow(mWindow, QProcessEnvironment::systemEnvironment(),
                     QStringLiteral(NK_CLI_BINARY), QStringLiteral(NK_WINDOW_ROBOT), command,
                     mNotes);
    QVERIFY(mWindow.waitForStarted());
}

QString TestAuditProcess::waitForNote(const QString& prefix, int timeoutMs)
{
    return waitForRobotNote(mWindow, mNotes, prefix, timeoutMs);
}

void TestAuditProcess::signalEndsWindow_data()
{
    QTest::addColumn<bool>("personalized");
    QTest::addColumn<int>("profile");
    QTest::addColumn<QString>("command");
    QTest::addColumn<QString>("shown");  // the stand-in's note the signal waits for
    QTest::addColumn<int>("signal");
    QTest::addColumn<QStringList>("before");  // the audit log while it is shown
    QTest::addColumn<QStringList>("after");   // once the window has ended
    QTest::addColumn<QString>("message");     // of the last line

    const QString question = "dialog QMessageBox Are you sure that you want to wipe the card?";
    QTest::newRow("idle") << false << int(Stored) << "none"
                          << "ready" << SIGTERM << QStringList() << QStringList() << QString();
    QTest::newRow("wipe question") << true << int(Stored) << "format" << question << SIGTERM
                                   << QStringList() << QStringList{"format cancelled"}
                                   << QString();
    // A dialog answered as Cancel would is a cancelled prompt.
    QTest::newRow("Set PIN dialog") << false << int(Typed) << "format"
                                    << "dialog setPin" << SIGINT << QStringList()
                                    << QStringList{"format cancelled"} << "PIN is not valid";
    // The outcome is on record while the last box stands open.
    const QStringList personalized{"format started", "format personalized"};
    QTest::newRow("success box") << false << int(Stored) << "format"
                                 << "dialog QMessageBox Card was successfully personalized."
                                 << SIGTERM << personalized << personalized
                                 << "Card was successfully personalized.";
    // A link to a device: refused after one bounded read, never read again for the hash.
    QTest::newRow("profile links to /dev/zero")
        << false << int(DevZero) << "format"
        << "dialog QMessageBox Failed to load profile." << SIGINT
        << QStringList{"format failed"} << QStringList{"format failed"}
        << "Failed to load profile.";
    QTest::newRow("PIN program") << false << int(Stored) << "managepin"
                                 << "process" << SIGTERM << QStringList() << QStringList()
                                 << QString();
}

void TestAuditProcess::signalEndsWindow()
{
    QFETCH(bool, personalized);
    QFETCH(int, profile);
    QFETCH(QString, command);
    QFETCH(QString, shown);
    QFETCH(int, signal);
    QFETCH(QStringList, before);
    QFETCH(QStringList, after);
    QFETCH(QString, message);

    useProfile(ProfileKind(profile));
    QVERIFY(lab().setPinToolInstalled(true));
    QVERIFY(lab().plug(kReader));
    QStringList card{"--serial", kSerial};
    if (personalized)
        card << "--personalized"
             << "--so-pin" << QString::fromLatin1(kSoPin);
    QVERIFY(!lab().insert(kReader, card).isEmpty());

    startWindow(command);
    const QString note = waitForNote(shown, 60000);
    QVERIFY2(!note.isEmpty(), qPrintable("never shown: " + shown));
    qint64 pinTool = 0;
    if (command == "managepin") {
        pinTool = note.section(' ', 1).toLongLong();
        mStarted << pinTool;
        QVERIFY(running(pinTool));
    }
    QCOMPARE(outcomes(jsonLines(auditLog())), before);

    QVERIFY(::kill(pid_t(mWindow.processId()), signal) == 0);
    QVERIFY(mWindow.waitForFinished(30000));
    QCOMPARE(mWindow.exitStatus(), QProcess::NormalExit);
    QCOMPARE(mWindow.exitCode(), 0);

    const QList<QJsonObject> lines = jsonLines(auditLog());
    QCOMPARE(outcomes(lines), after);
    if (!lines.isEmpty()) {
        QCOMPARE(lines.last().value("message").toString(), message);
        QCOMPARE(lines.last().value("serial").toString(), kSerial);
        // The hash of what the profile store read: nothing for the device.
        QFile file(profilePath());
        const QString sha = profile == DevZero || !file.open(QIODevice::ReadOnly)
                                ? QString()
                                : QString::fromLatin1(QCryptographicHash::hash(
                                                          file.readAll(), QCryptographicHash::Sha256)
                                                          .toHex());
        for (const QJsonObject& line : lines)
            QCOMPARE(line.value("profileSha256").toString(), sha);
    }
    // Answered No or Cancel: nothing was changed that the answer would have kept.
    QCOMPARE(lab().card(kReader)->personalized, personalized || after.contains("format personalized"));
    if (pinTool)
        QTRY_VERIFY_WITH_TIMEOUT(!running(pinTool), 5000);
}

void TestAuditProcess::killedLeavesStartLine_data()
{
    QTest::addColumn<QStringList>("arguments");  // PINFILE: a PIN file with the user PIN
    QTest::addColumn<bool>("personalized");
    QTest::addColumn<QString>("operation");
    QTest::addColumn<QStringList>("latency");  // korsim latency's MS and options
    QTest::addColumn<bool>("profiled");        // the line names the profile and its hash

    // Slow enough that the kill lands between the first change and the last step.
    const QStringList everyCall{"1000"};
    QTest::newRow("format") << QStringList{"format", "--reader", kReader, "--profile", kProfile}
                            << false << "format" << everyCall << true;
    QTest::newRow("wipe") << QStringList{"wipe", "--reader", kReader, "--yes"} << true << "wipe"
                          << everyCall << false;
    QTest::newRow("unblock") << QStringList{"unblock",   "--reader", kReader,
                                            "--profile", kProfile,   "--yes"}
                             << true << "unblock" << everyCall << true;
    // The key pair takes seconds, as on a real card.
    QTest::newRow("keygen") << QStringList{"keygen",  "--reader",   kReader,  "--key",
                                           "ec-p256", "--pin-file", "PINFILE"}
                            << true << "keygen" << QStringList{"0", "--keygen", "5000"} << false;
}

void TestAuditProcess::killedLeavesStartLine()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, personalized);
    QFETCH(QString, operation);
    QFETCH(QStringList, latency);
    QFETCH(bool, profiled);

    useProfile(Stored);
    QVERIFY(lab().plug(kReader));
    QStringList card{"--serial", kSerial};
    if (personalized)
        card << "--personalized"
             << "--so-pin" << QString::fromLatin1(kSoPin) << "--user-pin"
             << "1234";
    QVERIFY(!lab().insert(kReader, card).isEmpty());
    lab().askpassAnswer(kSoPin);
    const QString pinFile = mWork.path() + "/user.pin";
    {
        QFile file(pinFile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QVERIFY(file.write("User PIN: 1234\n") > 0);
        // A PIN file others may read is refused.
        QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner));
    }
    arguments.replaceInStrings("PINFILE", pinFile);
    QCOMPARE(lab().korsim(QStringList{"latency", kReader} + latency), 0);

    QProcess cli;
    cli.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    cli.start(QStringLiteral(NK_CLI_BINARY), arguments);
    QVERIFY(cli.waitForStarted());
    QTRY_VERIFY_WITH_TIMEOUT(!jsonLines(auditLog()).isEmpty() || cli.state() != QProcess::Running,
                             60000);
    // Never kill(0): a process that ended has no id, and 0 is this test's process group.
    QVERIFY2(cli.state() == QProcess::Running, "the operation ended before it was killed");
    ::kill(pid_t(cli.processId()), SIGKILL);
    QVERIFY(cli.waitForFinished(10000));
    QCOMPARE(cli.exitStatus(), QProcess::CrashExit);

    // A start line with no outcome line: the process died with the card half done.
    const QList<QJsonObject> lines = jsonLines(auditLog());
    QCOMPARE(outcomes(lines), QStringList{operation + " started"});
    const QJsonObject start = lines.first();
    QCOMPARE(start.value("reader").toString(), kReader);
    QCOMPARE(start.value("serial").toString(), kSerial);
    QCOMPARE(start.value("message").toString(), QString());
    QCOMPARE(start.value("ms").toInt(), 0);
    QCOMPARE(start.value("profile").toString(), profiled ? kProfile : QString());
    QFile profileFile(profilePath());
    QVERIFY(profileFile.open(QIODevice::ReadOnly));
    const QString sha = QString::fromLatin1(
        QCryptographicHash::hash(profileFile.readAll(), QCryptographicHash::Sha256).toHex());
    QCOMPARE(start.value("profileSha256").toString(), profiled ? sha : QString());
    QVERIFY(!start.value("user").toString().isEmpty());
}

QTEST_GUILESS_MAIN(TestAuditProcess)
#include "tst_auditprocess.moc"

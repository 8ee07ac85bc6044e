// Revocation of a card's certificates through the real binary: inventory mark lost or
// retired through a revoke command and over CMP against OpenSSL's mock server (in a
// network namespace of the test's own, on 127.0.0.1), a failing revocation left pending
// and retried by inventory revoke-pending, and a wipe of an active card on the card lab.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <sys/stat.h>

#include "inventory/inventory.h"
#include "operations/inventoryrecorder.h"
#include "operations/revocation.h"
#include "profiles/passwddb.h"
#include "tests/enroll/privatenetwork.h"
#include "tests/enroll/testservers.h"
#include "tests/inventory/inventorystores.h"
#include "tests/support/certificatefiles.h"
#include "tests/support/labfixture.h"
#include "tests/support/outsidetool.h"
#include "tests/support/storedpinprofile.h"

namespace {

// Set once in main, before any test runs. When false, markRevokesOverCmp skips and reports
// gPrivateNetworkWhy; the other tests do not look at it.
bool gPrivateNetwork = false;
QString gPrivateNetworkWhy;

const QByteArray kUserPin = "Abcd1234";
const QByteArray kAdminPin = "Wxyz9876";
const QString kProfile = "Stored.ppf";
// The mock server is started with this secret. One row of markRevokesOverCmp hands the same bytes
// to the client and the other row different ones.
const QByteArray kCmpSecret = "revoke-mac-Kq7";

// A status of -1 means there is no exit code to judge: the program did not start, crashed or was
// killed at the time limit.
struct Run {
    int status = -1;
    QString out, err;
};

// Runs the command-line binary to its end and collects both output streams. The inventory variable
// is taken out of the environment, so the store comes from the arguments. A program that fails to
// start returns with status -1 and empty output.
Run cli(const QStringList& arguments)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("NORDKEY_INVENTORY");
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(NK_CLI_BINARY), arguments);
    Run run;
    if (!process.waitForStarted(10000))
        return run;
    // Closing standard input gives the program end of file, so a prompt that reads from it cannot
    // hang the test.
    process.closeWriteChannel();
    if (!process.waitForFinished(90000)) {
        // The second wait reaps the killed process before the QProcess object goes away. The
        // status stays -1, and the reason is put where the callers' failure messages print it.
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("did not finish within 90 s");
        return run;
    }
    // An exit code means something only after a normal exit. A crash maps to -1, which matches
    // none of the expected statuses 0, 1 and 2.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// A file that cannot be opened reads as empty, just like an empty one. commandTimeoutEndsItsGroup
// relies on this: the /proc entry of a vanished process comes back empty.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString& path, const QByteArray& data, int mode = 0600)
{
    QFile file(path);
    // The mode is set with chmod because a newly created file's permissions depend on the umask.
    // The default 0600 suits the PIN and secret files written here.
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(data) == data.size() &&
           ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

CLabFixture& lab() { return CLabFixture::instance(); }

// A certificate's JSON in inventory show, by its serial.
QJsonObject certificateOf(const QJsonObject& record, const QString& serial)
{
    for (const QJsonValue& value : record.value("certificates").toArray())
        if (value.toObject().value("serial").toString() == serial)
            return value.toObject();
    // No match gives an empty object, whose fields then read as empty strings.
    return QJsonObject();
}

// The card's events of operation, oldest first.
QList<QJsonObject> eventsOf(const QJsonObject& record, const QString& operation)
{
    QList<QJsonObject> found;
    for (const QJsonValue& value : record.value("events").toArray())
        if (value.toObject().value("operation").toString() == operation)
            found << value.toObject();
    return found;
}

}  // namespace

// Most tests follow one path: storeWithCard builds a fresh store, cli runs the real binary on it,
// recordingCommand leaves files in mDir showing what was passed on, and record reads the outcome
// back through inventory show. supersededByRenewal and commandTimeoutEndsItsGroup call the
// revocation classes directly instead. The stores, folder and test certificate are made once in
// initTestCase and shared.
class TestRevocation : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void markRevokesThroughCommand_data();
    void markRevokesThroughCommand();
    void markUsesSettingsCommand();
    void pendingThenRetried_data();
    void pendingThenRetried();
    void markRevokesOverCmp_data();
    void markRevokesOverCmp();
    void supersededByRenewal();
    void commandTimeoutEndsItsGroup();
    void erasingActiveCardRevokes_data();
    void erasingActiveCardRevokes();

private:
    QString path(const QString& name) const { return mDir.filePath(name); }
    // A fresh store of backend holding an active card serial with two certificates: one
    // valid (the test's certificate, with its PEM) and one that expired a day ago.
    QString storeWithCard(const QString& backend, const QString& serial);
    // A revoke command that keeps its standard input and environment in the test's folder,
    // one file of each by the certificate's serial.
    QString recordingCommand() const
    {
        // The folder is filled in here, but $NK_CERT_SERIAL stays for the shell to expand when the
        // command runs. For serial 0A0B the files are in.0A0B and env.0A0B, so a certificate the
        // command never ran for leaves no file.
        return QStringLiteral("cat > '%1'/in.$NK_CERT_SERIAL && env > '%1'/env.$NK_CERT_SERIAL")
            .arg(mDir.path());
    }
    QJsonObject record(const QString& url, const QString& serial)
    {
        // Reading through the binary tests what a user would see. If the command fails, its output
        // does not parse and the object is empty, so comparisons with non-empty values fail.
        const Run run = cli({"inventory", "show", serial, "--json", "--inventory", url});
        return QJsonDocument::fromJson(run.out.toUtf8()).object();
    }

    QTemporaryDir mDir;
    CInventoryStores mStores;
    // Holds the path of the PEM file; the text is read from it where needed.
    QString mCertificate;  // PEM, of a self-signed test card
    QString mCertSerial;   // as the inventory keeps it
};

// Makes what all tests share. A skip in this function skips every test of the class, so without
// openssl nothing here runs.
void TestRevocation::initTestCase()
{
    lab();
    QVERIFY(mDir.isValid());
    if (!haveOutsideTool("openssl"))
        QSKIP("openssl is needed (scripts/setup)");
    QVERIFY(makeTestCa(path("card.key"), path("card.pem"), "NKREVOKE card"));
    mCertificate = path("card.pem");
    QByteArray out;
    QCOMPARE(runOutsideTool("openssl", {"x509", "-in", mCertificate, "-noout", "-serial"}, &out),
             0);
    // openssl prints "serial=" and the hex digits. The sizeof counts the terminating null, 8 in
    // all, so less 1 it is the label's 7 characters: "serial=4F2A" becomes "4F2A".
    mCertSerial = QString::fromLatin1(out.trimmed().mid(int(sizeof("serial=")) - 1));
    QVERIFY(!mCertSerial.isEmpty());
    QString why;
    QVERIFY2(mStores.start(&why), qPrintable(why));
    // A revoke command left in the settings would be picked up by tests that expect none, such as
    // the "none configured" row.
    QFile::remove(CInventoryLocation::settingsFile());
}

// Runs before every test function and every data row. The file names depend only on the
// certificate's serial, so a file left by an earlier row would otherwise pass for proof that the
// command ran in this one.
void TestRevocation::init()
{
    for (const QString& name : QDir(mDir.path()).entryList({"in.*", "env.*"}, QDir::Files))
        QFile::remove(path(name));
}

// Returns the URL even when opening or recording fails, with a warning in the log, because QVERIFY
// cannot be used in a function that returns a value. The caller's own checks then fail, and the
// warning tells why.
QString TestRevocation::storeWithCard(const QString& backend, const QString& serial)
{
    const QString url = mStores.freshUrl(backend);
    CInventoryError error;
    // The handle is closed on return, so this process no longer holds the store when the binary
    // opens it.
    std::unique_ptr<CInventory> store = CInventory::open(
        CInventoryLocation::fromUrl(url, CInventoryLocation::Source::Option), &error);
    if (!store) {
        qWarning("%s", qPrintable(error.message));
        return url;
    }
    CIssue issue;
    issue.card.serial = serial;
    issue.event.operation = "format";
    issue.event.outcome = "personalized";
    CCertificateFacts valid;
    valid.keyId = "01";
    valid.serial = mCertSerial;
    // The short value is how supersededByRenewal later names this certificate; it is not computed
    // from the PEM.
    valid.sha256 = "aa01";
    valid.subject = "CN=NKREVOKE card";
    valid.notAfter = QDateTime::currentDateTimeUtc().addDays(30);
    valid.pem = QString::fromLatin1(readAll(mCertificate));
    // A copy of the valid certificate, PEM included, with its own key id, serial and fingerprint.
    // What should keep it from being revoked is its expiry a day ago, and its serial 0E0E makes a
    // wrong call visible as in.0E0E.
    CCertificateFacts expired = valid;
    expired.keyId = "02";
    expired.serial = "0E0E";
    expired.sha256 = "aa02";
    expired.notAfter = QDateTime::currentDateTimeUtc().addDays(-1);
    issue.certificates = {valid, expired};
    if (!store->recordIssued(issue, &error))
        qWarning("%s", qPrintable(error.message));
    return url;
}

// The revocation reason follows from the new state: lost gives keyCompromise and retired gives
// cessationOfOperation.
void TestRevocation::markRevokesThroughCommand_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("reason");
    QTest::newRow("lost, SQLite") << "sqlite"
                                  << "lost"
                                  << "keyCompromise";
    QTest::newRow("lost, PostgreSQL") << "postgresql"
                                      << "lost"
                                      << "keyCompromise";
    QTest::newRow("retired, SQLite") << "sqlite"
                                     << "retired"
                                     << "cessationOfOperation";
}

// The command gets the certificate's PEM and its serials and reason; the expired
// certificate is left alone.
void TestRevocation::markRevokesThroughCommand()
{
    QFETCH(QString, backend);
    QFETCH(QString, state);
    QFETCH(QString, reason);
    const QString url = storeWithCard(backend, "NKREVOKE00000001");
    // The --reason text belongs to the mark alone. It must not replace the revocation reason,
    // which the checks below expect from the state.
    const Run run =
        cli({"inventory", "mark", "NKREVOKE00000001", state, "--reason", "left on a bus",
             "--revoke-command", recordingCommand(), "--inventory", url});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains(QStringLiteral("The certificate %1 of the card NKREVOKE00000001 is "
                                             "revoked (%2).")
                                  .arg(mCertSerial, reason)),
             qPrintable(run.out));
    // The command's standard input has to match the PEM file byte for byte.
    QCOMPARE(readAll(path("in." + mCertSerial)), readAll(mCertificate));
    const QString environment = QString::fromUtf8(readAll(path("env." + mCertSerial)));
    for (const QString& variable :
         {"NK_CERT_SERIAL=" + mCertSerial, QStringLiteral("NK_SERIAL=NKREVOKE00000001"),
          "NK_REVOKE_REASON=" + reason})
        QVERIFY2(environment.split('\n').contains(variable), qPrintable(environment));
    // recordingCommand would have created this file had it been run for the expired certificate.
    QVERIFY(!QFile::exists(path("in.0E0E")));

    const QJsonObject shown = record(url, "NKREVOKE00000001");
    QCOMPARE(shown.value("card").toObject().value("state").toString(), state);
    const QJsonObject revoked = certificateOf(shown, mCertSerial);
    QCOMPARE(revoked.value("revocation").toString(), QString("revoked"));
    QCOMPARE(revoked.value("revocationReason").toString(), reason);
    QVERIFY(!revoked.value("revocationTime").toString().isEmpty());
    QCOMPARE(certificateOf(shown, "0E0E").value("revocation").toString(), QString());
    const QList<QJsonObject> revocations = eventsOf(shown, "revoke");
    // One event for two certificates: the expired one gets neither a revocation state nor an
    // event.
    QCOMPARE(revocations.size(), 1);
    QCOMPARE(revocations.front().value("outcome").toString(), QString("done"));
    QCOMPARE(revocations.front().value("certSerial").toString(), mCertSerial);
    QCOMPARE(revocations.front().value("reason").toString(), reason);
    // The mark comes first, and keeps its own reason.
    const QList<QJsonObject> marks = eventsOf(shown, "mark");
    QCOMPARE(marks.size(), 1);
    QCOMPARE(marks.front().value("reason").toString(), QString("left on a bus"));
}

// Without --revoke-command, the settings file's revoke command; an option wins over it.
void TestRevocation::markUsesSettingsCommand()
{
    {
        // The object must go out of scope before the binary starts, so that the setting is on disk
        // for another process to read.
        QSettings settings(CInventoryLocation::settingsFile(), QSettings::IniFormat);
        settings.setValue("revoke-command", recordingCommand());
    }
    const QString url = storeWithCard("sqlite", "NKREVOKE00000008");
    Run run = cli({"inventory", "mark", "NKREVOKE00000008", "retired", "--inventory", url});
    // Removed before the checks, because a failing QVERIFY2 returns at once and would leave the
    // setting behind for later tests.
    QFile::remove(CInventoryLocation::settingsFile());
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains("is revoked (cessationOfOperation)"), qPrintable(run.out));
    QCOMPARE(readAll(path("in." + mCertSerial)), readAll(mCertificate));

    {
        QSettings settings(CInventoryLocation::settingsFile(), QSettings::IniFormat);
        // This command can only fail, so the mark below succeeds only if the option's "exit 0" is
        // used in its place.
        settings.setValue("revoke-command", "exit 5");
    }
    const QString other = storeWithCard("sqlite", "NKREVOKE00000009");
    run = cli({"inventory", "mark", "NKREVOKE00000009", "lost", "--revoke-command", "exit 0",
               "--inventory", other});
    QFile::remove(CInventoryLocation::settingsFile());
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains("is revoked (keyCompromise)"), qPrintable(run.out));
}

void TestRevocation::pendingThenRetried_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<QStringList>("revocation");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("message");
    // What the command writes to standard error is appended to the message after the status. The
    // next row writes nothing there, so its message ends at the status.
    QTest::newRow("command fails, SQLite")
        << "sqlite" << QStringList{"--revoke-command", "echo 'CA is down' >&2; exit 3"} << 1
        << "is not revoked and stays pending revocation (keyCompromise) for inventory "
           "revoke-pending: The revoke command failed (status 3): CA is down"
        << "The revoke command failed (status 3): CA is down";
    QTest::newRow("command fails, PostgreSQL")
        << "postgresql" << QStringList{"--revoke-command", "exit 7"} << 1
        << "The revoke command failed (status 7)."
        << "The revoke command failed (status 7).";
    // Having no revocation configured is not a failure: the mark exits with 0, warns, and stores
    // no message with the pending certificate.
    QTest::newRow("none configured")
        << "sqlite" << QStringList() << 0
        << "is pending revocation (keyCompromise): no revocation is configured" << QString();
}

// The card is lost whatever the revocation did; its certificate stays pending until
// revoke-pending revokes it, and not again after.
void TestRevocation::pendingThenRetried()
{
    QFETCH(QString, backend);
    QFETCH(QStringList, revocation);
    QFETCH(int, status);
    QFETCH(QString, said);
    QFETCH(QString, message);
    const QString url = storeWithCard(backend, "NKREVOKE00000002");
    // The row's revocation arguments go last; for "none configured" the list is empty and the mark
    // runs without any.
    Run run = cli(QStringList{"inventory", "mark", "NKREVOKE00000002", "lost", "--inventory", url} +
                  revocation);
    QVERIFY2(run.status == status, qPrintable(run.out + run.err));
    QVERIFY2(run.out.contains("The card NKREVOKE00000002 is lost now."), qPrintable(run.out));
    // The notice about a pending certificate is expected on standard error even in the row that
    // exits with 0, while the mark itself is reported on standard output.
    QVERIFY2(run.err.contains(said), qPrintable(run.err));

    QJsonObject shown = record(url, "NKREVOKE00000002");
    QCOMPARE(shown.value("card").toObject().value("state").toString(), QString("lost"));
    QJsonObject pending = certificateOf(shown, mCertSerial);
    QCOMPARE(pending.value("revocation").toString(), QString("pending"));
    QCOMPARE(pending.value("revocationReason").toString(), QString("keyCompromise"));
    QCOMPARE(pending.value("revocationMessage").toString(), message);
    // A failed attempt is recorded as a revoke event. With nothing configured no attempt was made,
    // so there is no event.
    QCOMPARE(eventsOf(shown, "revoke").size(), revocation.isEmpty() ? 0 : 1);

    // With neither an option nor a settings file, revoke-pending has no means to revoke and must
    // exit with 2, not report success.
    run = cli({"inventory", "revoke-pending", "--inventory", url});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("needs --revoke-command CMD"), qPrintable(run.err));

    // The retry is given no reason; keyCompromise in its output comes from what the mark stored
    // with the pending certificate.
    run = cli({"inventory", "revoke-pending", "--revoke-command", recordingCommand(), "--inventory",
               url});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains("is revoked (keyCompromise)"), qPrintable(run.out));
    QCOMPARE(readAll(path("in." + mCertSerial)), readAll(mCertificate));
    shown = record(url, "NKREVOKE00000002");
    QCOMPARE(certificateOf(shown, mCertSerial).value("revocation").toString(), QString("revoked"));
    QCOMPARE(certificateOf(shown, "0E0E").value("revocation").toString(), QString());

    // "exit 9" would fail if it were run, so status 0 shows that the revoked certificate is not
    // tried again.
    run = cli({"inventory", "revoke-pending", "NKREVOKE00000002", "--revoke-command", "exit 9",
               "--inventory", url});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains("No certificate is pending revocation"), qPrintable(run.out));
}

void TestRevocation::markRevokesOverCmp_data()
{
    QTest::addColumn<QByteArray>("secret");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("revocation");
    QTest::addColumn<QString>("said");
    QTest::newRow("the CA's secret") << kCmpSecret << 0 << "revoked"
                                     << "is revoked (keyCompromise)";
    // With the wrong secret the exchange fails to verify, so the mark exits with 1 and the
    // certificate has to stay pending.
    QTest::newRow("another secret") << QByteArray("not-the-secret") << 1 << "pending"
                                    << "does not verify with the MAC secret";
}

// An rr to OpenSSL's mock CA with the certificate it knows.
void TestRevocation::markRevokesOverCmp()
{
    // Without a network namespace of its own the test is skipped, not failed, since the mock
    // server is meant to run only inside one.
    if (!gPrivateNetwork)
        QSKIP(qPrintable("no network namespace of the test's own: " + gPrivateNetworkWhy));
    QFETCH(QByteArray, secret);
    QFETCH(int, status);
    QFETCH(QString, revocation);
    QFETCH(QString, said);
    CTestServer server;
    QString why;
    // The secret and the reference 4711 given here have to agree with --cmp-secret-file and
    // --cmp-reference below. Only the secret varies between the rows.
    QVERIFY2(startMockCmp(server, mCertificate, mCertificate, kCmpSecret, "4711", &why),
             qPrintable(why));
    QVERIFY(writeFile(path("cmp.secret"), secret));
    const QString url = storeWithCard("sqlite", "NKREVOKE00000003");
    const Run run =
        cli({"inventory", "mark", "NKREVOKE00000003", "lost", "--revoke-cmp",
             QStringLiteral("cmp://127.0.0.1:%1/pkix/").arg(server.port()), "--cmp-secret-file",
             path("cmp.secret"), "--cmp-reference", "4711", "--inventory", url});
    QVERIFY2(run.status == status, qPrintable(run.out + run.err + server.output()));
    // Success and failure texts may arrive on different streams, so both are searched together.
    QVERIFY2((run.out + run.err).contains(said), qPrintable(run.out + run.err));
    // The secret must not show up in the output, whether the revocation worked or not.
    QVERIFY(!(run.out + run.err).contains(QString::fromLatin1(secret)));
    const QJsonObject shown = record(url, "NKREVOKE00000003");
    // The card is lost in both rows; only the certificate's state depends on the server's answer.
    QCOMPARE(shown.value("card").toObject().value("state").toString(), QString("lost"));
    QCOMPARE(certificateOf(shown, mCertSerial).value("revocation").toString(), revocation);
}

// What a renewal calls for its old certificate: revoked as superseded, once; the expired
// one and a certificate the inventory lacks are not.
void TestRevocation::supersededByRenewal()
{
    const QString url = storeWithCard("sqlite", "NKREVOKE00000005");
    CInventoryError error;
    std::unique_ptr<CInventory> store = CInventory::open(
        CInventoryLocation::fromUrl(url, CInventoryLocation::Source::Option), &error);
    QVERIFY2(store, qPrintable(error.message));
    // Shared, because the direct calls below borrow it with get() and the recorder further down is
    // given it as well.
    const std::shared_ptr<const CRevoker> revoker = CRevoker::command(recordingCommand());
    CInventoryEvent identity;
    identity.setLocalIdentity();
    CRevocationOutcome outcome;
    // The certificate is chosen by the fingerprint that storeWithCard gave the valid one.
    QVERIFY2(NkRevocation::revokeSuperseded(*store, "NKREVOKE00000005", "aa01", revoker.get(),
                                            identity, &outcome, &error),
             qPrintable(error.message));
    QVERIFY2(outcome.tried && outcome.revoked, qPrintable(outcome.message));
    QCOMPARE(outcome.item.reason, QString("superseded"));
    QVERIFY(QString::fromUtf8(readAll(path("env." + mCertSerial)))
                .split('\n')
                .contains("NK_REVOKE_REASON=superseded"));
    QCOMPARE(readAll(path("in." + mCertSerial)), readAll(mCertificate));
    // Removed so that the next call can be seen not to run the command: the file must still be
    // missing afterwards.
    QFile::remove(path("in." + mCertSerial));
    // Asking again for a certificate already revoked succeeds, but with tried false. An unknown
    // fingerprint is an error, NotFound, as the call after it shows.
    QVERIFY(NkRevocation::revokeSuperseded(*store, "NKREVOKE00000005", "aa01", revoker.get(),
                                           identity, &outcome, &error));
    QVERIFY(!outcome.tried);
    QVERIFY(!QFile::exists(path("in." + mCertSerial)));
    QVERIFY(!NkRevocation::revokeSuperseded(*store, "NKREVOKE00000005", "ffff", revoker.get(),
                                            identity, &outcome, &error));
    QCOMPARE(error.kind, CInventoryError::Kind::NotFound);
    const QJsonObject shown = record(url, "NKREVOKE00000005");
    QCOMPARE(certificateOf(shown, mCertSerial).value("revocation").toString(), QString("revoked"));
    QCOMPARE(certificateOf(shown, mCertSerial).value("revocationReason").toString(),
             QString("superseded"));
    // Unlike a mark, superseding a certificate leaves the card active.
    QCOMPARE(shown.value("card").toObject().value("state").toString(), QString("active"));

    // Through the recorder, as a renewal calls it: without a revoker it stays pending and
    // says so; with one it is revoked.
    const QString other = storeWithCard("sqlite", "NKREVOKE00000007");
    CInventoryRecorder recorder(
        CInventoryLocation::fromUrl(other, CInventoryLocation::Source::Option));
    QString warning;
    // False here means not revoked yet, and the warning carries the reason. The request still
    // leaves the certificate pending, so the same call succeeds once a revoker is set.
    QVERIFY(!recorder.revokeSuperseded("NKREVOKE00000007", "aa01", &warning));
    QVERIFY2(warning.contains("is pending revocation (superseded): no revocation is configured"),
             qPrintable(warning));
    recorder.setRevoker(revoker);
    QVERIFY2(recorder.revokeSuperseded("NKREVOKE00000007", "aa01", &warning), qPrintable(warning));
    QCOMPARE(certificateOf(record(other, "NKREVOKE00000007"), mCertSerial)
                 .value("revocation")
                 .toString(),
             QString("revoked"));
}

// A command that does not end is killed with what it started, and the revocation fails.
void TestRevocation::commandTimeoutEndsItsGroup()
{
    const QString pidFile = path("sleeper.pid");
    // The shell starts a sleep in the background, writes that child's process id to the file, and
    // then waits for it, so the command outlives its limit of 1000 ms. Killing the shell alone
    // would leave the sleep running, which the loop below would notice.
    const std::shared_ptr<const CRevoker> revoker =
        CRevoker::command(QStringLiteral("sleep 120 & echo $! > '%1'; wait").arg(pidFile), 1000);
    // The revoker is called directly, with no store involved, so only its own time limit is under
    // test.
    CRevocationItem item;
    item.cardSerial = "NKREVOKE00000006";
    item.certSerial = "0C0D";
    item.reason = "keyCompromise";
    QElapsedTimer took;
    took.start();
    QString why;
    QVERIFY(!revoker->revoke(item, &why));
    // The bound leaves ample room over the 1 s limit but stays far under the 120 s sleep, so a
    // revoke that waited for the child would fail here.
    QVERIFY2(took.elapsed() < 30000, "the revoke command's bound");
    QCOMPARE(why, QString("The revoke command did not finish within 1 s."));
    const QString sleeper = QString::fromLatin1(readAll(pidFile).trimmed());
    QVERIFY(!sleeper.isEmpty());
    // Killed, and reaped by the namespace's init or our own shell: gone or a zombie.
    QElapsedTimer waited;
    waited.start();
    for (;;) {
        const QByteArray status = readAll("/proc/" + sleeper + "/stat");
        // The process name in the stat file stands in parentheses and may itself contain spaces or
        // a parenthesis, so the last one is searched for. The state letter follows two characters
        // on: in "812 (sleep) Z 1" the parenthesis is at 10 and the Z at 12.
        const int paren = status.lastIndexOf(')');
        if (status.isEmpty() || (paren > 0 && status.mid(paren + 2, 1) == "Z"))
            break;
        // A signalled process may take a moment to disappear, so its end is polled every 50 ms for
        // up to 10 s.
        QVERIFY2(!waited.hasExpired(10000), "the end of the command's own child");
        QTest::qWait(50);
    }
}

// Three commands that erase a card. The station row takes no --reader or --yes; its --count 1
// makes it end after one card.
void TestRevocation::erasingActiveCardRevokes_data()
{
    QTest::addColumn<QStringList>("erase");
    QTest::newRow("wipe") << QStringList{"wipe", "--reader", "Wipe Reader", "--yes"};
    QTest::newRow("format") << QStringList{"format",    "--reader", "Wipe Reader",
                                           "--profile", kProfile,   "--yes"};
    QTest::newRow("station --wipe")
        << QStringList{"station", "--profile", kProfile, "--wipe", "--count", "1"};
}

// A wipe of an active card (by itself, before a personalization, or a station's) revokes the
// certificate that the card's import recorded, as cessationOfOperation.
void TestRevocation::erasingActiveCardRevokes()
{
    QFETCH(QStringList, erase);
    // The rows use the same reader name and card serial, so each starts from a reset lab with its
    // own store, and sets up the profile, reader and card again.
    lab().reset();
    const QString profiles = lab().root() + "/etc/Velmora/ppf";
    QVERIFY(QDir().mkpath(profiles));
    passwdDB profileStore;
    QVERIFY(profileStore.writeProfile(kProfile.toStdString(), storedPinProfile("Revocation")));
    // This CA signs the request made on the card, so the certificate imported below is for a key
    // that the card holds.
    QVERIFY(makeTestCa(path("ca.key"), path("ca.pem"), "Revocation Test CA"));
    const QString url = mStores.freshUrl("sqlite");
    const QStringList store{"--inventory", url};
    QVERIFY(lab().plug("Wipe Reader"));
    // The id is kept so that the station row can put this very card back in.
    const QString cardId = lab().insert("Wipe Reader", {"--serial", "NKREVOKE00000004"});
    QVERIFY(!cardId.isEmpty());
    // Formatting with the store makes this an active card in the inventory, which the erase under
    // test needs to find.
    Run run = cli(QStringList{"format", "--reader", "Wipe Reader", "--profile", kProfile} + store);
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY(writeFile(path("user.pin"), "User PIN: " + kUserPin + "\n"));
    const QString csr = path("wipe.csr");
    // A request left by an earlier row would otherwise still be there if keygen wrote none, and
    // openssl would sign the old one.
    QFile::remove(csr);
    run = cli(QStringList{"keygen", "--reader", "Wipe Reader", "--key", "ec-p256", "--pin-file",
                          path("user.pin"), "--subject", "/CN=NKREVOKE00000004", "--csr", csr} +
              store);
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QString cert = path("wipe.crt");
    QByteArray out;
    QVERIFY2(runOutsideTool("openssl",
                            {"x509", "-req", "-in", csr, "-CA", path("ca.pem"), "-CAkey",
                             path("ca.key"), "-days", "30", "-set_serial", "0x0A0B", "-out", cert},
                            &out) == 0,
             out.constData());
    // The import is what records the certificate in the inventory; the later erase gets no
    // certificate argument and has to find it there.
    run = cli(QStringList{"import-cert", "--reader", "Wipe Reader", "--pin-file", path("user.pin"),
                          cert} +
              store);
    QVERIFY2(run.status == 0, qPrintable(run.err));

    lab().askpassAnswer(kAdminPin);  // the wipe's SO log-in
    const QStringList arguments =
        erase + store + QStringList{"--revoke-command", recordingCommand()};
    if (erase.front() == QLatin1String("station")) {
        // The station takes cards put in while it waits.
        QProcess station;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.remove("NORDKEY_INVENTORY");
        station.setProcessEnvironment(environment);
        station.start(QStringLiteral(NK_CLI_BINARY), arguments);
        // The card is taken out so that it can be inserted afresh once the station says it is
        // waiting.
        QVERIFY(lab().remove("Wipe Reader"));
        QByteArray said;
        QElapsedTimer waited;
        waited.start();
        // Each read is appended, so the phrase is found even when it arrives split over two reads.
        while (!(said += station.readAllStandardOutput()).contains("waiting for cards")) {
            QVERIFY2(!waited.hasExpired(15000), "the station's start");
            // A station that exits early fails the test at once with what it printed, not after
            // the full 15 s.
            QVERIFY2(station.state() != QProcess::NotRunning, said.constData());
            station.waitForReadyRead(100);
        }
        QVERIFY(!lab().insert("Wipe Reader", {"--card", cardId}).isEmpty());
        QVERIFY2(station.waitForFinished(90000), "the station's end after one card");
        QVERIFY2(station.exitCode() == 0, station.readAllStandardError().constData());
    } else {
        run = cli(arguments);
        QVERIFY2(run.status == 0, qPrintable(run.err));
    }
    // The command received exactly the certificate file that was imported, though by now the card
    // has been erased.
    QCOMPARE(readAll(path("in.0A0B")), readAll(cert));
    QVERIFY(QString::fromUtf8(readAll(path("env.0A0B")))
                .split('\n')
                .contains("NK_REVOKE_REASON=cessationOfOperation"));
    const QJsonObject shown = record(url, "NKREVOKE00000004");
    const QJsonObject revoked = certificateOf(shown, "0A0B");
    // The certificate's entry outlives the erase, so its revocation can still be looked up in the
    // card's record.
    QCOMPARE(revoked.value("revocation").toString(), QString("revoked"));
    QCOMPARE(revoked.value("revocationReason").toString(), QString("cessationOfOperation"));
    QVERIFY(!revoked.value("removed").isNull());
}

// Written out in place of QTEST_MAIN so that the network namespace is entered first. A failure
// there does not end the run; it is remembered for markRevokesOverCmp to skip on.
int main(int argc, char** argv)
{
    // Before Qt or anything else starts a thread.
    gPrivateNetwork = enterPrivateNetwork(&gPrivateNetworkWhy);
    QCoreApplication app(argc, argv);
    TestRevocation test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_revocation.moc"

// Card operations recorded in the inventory, through the real binary and the card lab: a
// card issued to a holder (format --holder, a station with --holders), one active card per
// holder, temporary cards, a wipe, the key steps, a store that cannot be opened (the card is
// left alone), one that fails after the card changed (the audit line's missing mark), two
// stations against one PostgreSQL, and the server stopped in a station's run.
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>
#include <QTemporaryDir>
#include <QtTest>
#include <csignal>
#include <functional>
#include <map>
#include <memory>

#include "app/cli/holderqueue.h"
#include "inventory/inventory.h"
#include "profiles/passwddb.h"
#include "tests/inventory/inventorystores.h"
#include "tests/support/certificatefiles.h"
#include "tests/support/clirun.h"
#include "tests/support/jsonlines.h"
#include "tests/support/labfixture.h"
#include "tests/support/outsidetool.h"
#include "tests/support/storedpinprofile.h"

namespace {

// Cards formatted with kProfile answer to these two PINs, as the label and wipe steps show by
// giving them at the prompt. Tests also search command output and the sign command's environment
// for the same bytes, so change them together with the stored profile.
const QByteArray kUserPin = "Abcd1234";
const QByteArray kAdminPin = "Wxyz9876";
const QString kProfile = "Stored.ppf";
// Each row has its own job. h1 has a quoted comma in the name, which tests both the CSV reading
// and the escaping in a certificate subject. h2 has every value but a room. h3 has no UPN, which
// stationRefusesHolderWithoutValue relies on. File order matters too: tests with a station expect
// h1 to get the first card.
const QByteArray kHolders = "id,name,email,upn,room\n"
                            "h1,\"Example, Ann\",ann@example.org,ann@corp.example,4.12\n"
                            "h2,Bob Builder,bob@example.org,bob@corp.example,\n"
                            "h3,Cy,cy@example.org,,\n";

CLabFixture& lab() { return CLabFixture::instance(); }

using Run = CCliTextRun;

// The inherited variable is dropped so that a store set in the caller's shell cannot redirect runs
// that count on the default store. The environment is read anew at each call, so changes this
// process has made to its own are passed on to the children.
QProcessEnvironment baseEnvironment()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("NORDKEY_INVENTORY");
    return environment;
}

// Returns without waiting, for tests that must act while the program runs. Pair it with finish(),
// which collects the result; for a run that needs nothing from the test midway, cli() does both.
void start(QProcess& process, const QStringList& arguments,
           const QProcessEnvironment& environment = baseEnvironment())
{
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(NK_CLI_BINARY), arguments);
}

// Output the test has already read from the process is gone from its buffer and is not in the
// returned run. A test that checks the whole output has to put its own part in front, as
// stationIssuesHolders does.
Run finish(QProcess& process, int timeoutMs = 60000)
{
    return asText(finishRun(process, timeoutMs));
}

Run cli(const QStringList& arguments, const QProcessEnvironment& environment = baseEnvironment())
{
    CRunOptions options;
    options.environment = environment;
    return asText(runProgram(QStringLiteral(NK_CLI_BINARY), arguments, options));
}

// Text that is not JSON gives a null document, whose array() and object() are empty. A command
// that printed an error instead of JSON therefore shows up as a wrong size or an empty value in
// the next comparison, not as a crash.
QJsonDocument json(const Run& run) { return QJsonDocument::fromJson(run.out.toUtf8()); }

// A file that cannot be opened reads as empty, the same as an empty one.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The owner's alone: a PIN file others may read is refused.
bool writeFile(const QString& path, const QByteArray& data)
{
    // The write is buffered and reaches the disk when the file object closes on return, so a
    // caller may start a program that reads the path right after this call.
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
           file.write(data) == data.size() &&
           file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
}

// Waits until ready() says so; false after timeoutMs.
bool waitFor(const std::function<bool()>& ready, int timeoutMs)
{
    // The condition is tested before the deadline, so it runs at least once even with a short
    // timeout. Conditions may have side effects: several callers append process output or swap
    // cards in them.
    QElapsedTimer waited;
    waited.start();
    while (!ready()) {
        if (waited.hasExpired(timeoutMs))
            return false;
        // qWait runs the event loop, and a QProcess needs that to receive output and to notice
        // that its child has ended. With a plain sleep, the callers that poll
        // readAllStandardOutput() or state() would see no change.
        QTest::qWait(50);
    }
    return true;
}

// The objects of a JSON array, by the value of key.
std::map<QString, QJsonObject> byKey(const QJsonArray& array, const QString& key)
{
    // With a repeated key the last object wins, and objects without the key share the empty
    // string. Tests that care about the number of entries compare the size of the map as well.
    std::map<QString, QJsonObject> out;
    for (const QJsonValue& value : array)
        out[value.toObject().value(key).toString()] = value.toObject();
    return out;
}

}  // namespace

// Runs the built command line program as a child process and checks three records against each
// other: the card in the lab, the audit log or station manifest, and the inventory as the
// program's own JSON output shows it. init() gives each test and each data row a reset lab, the
// stored profile, an empty audit log and the holders file, while each test picks its own fresh
// store. The PostgreSQL server in mStores is shared by all tests, so one that stops it must start
// it again.
class TestInventoryOps : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void formatWithHolder_data();
    void formatWithHolder();
    void oneActiveCardPerHolder();
    void wipeEndsTheHolderBinding();
    void keyStepsRecorded();
    void unopenableStoreLeavesCard_data();
    void unopenableStoreLeavesCard();
    void holderQueueOrder();
    void stationIssuesHolders();
    void stationKeyStepWithHolder();
    void stationRefusesHolderWithoutValue();
    void twoStationsOnePostgres();
    void serverStoppedInStationRun();
    void stationWriteFailsAfterChange();
    void missingMarkWhenWriteFailsAfterChange();

private:
    // Test files live in the folder of mStores, which outlasts a single test. A test that waits
    // for a file to appear or counts its lines must remove an earlier one first.
    QString path(const QString& name) const { return mStores.folder() + QLatin1Char('/') + name; }
    // Worked out at each call, so it follows the home folder this process has at that moment.
    QString auditLog() const { return QDir::homePath() + QStringLiteral("/.kor/audit.log"); }
    QString defaultStore() const { return CInventoryLocation::defaultPath(); }
    // --inventory URL for a fresh store of the backend; none for the default store, which
    // is emptied.
    QStringList freshStore(const QString& backend);
    // Puts the store's options after the command's own. For the default store the list is empty
    // and the command runs unchanged, so one test body serves both backends.
    QStringList with(const QStringList& store, QStringList arguments) const
    {
        return arguments + store;
    }
    void importHolders(const QStringList& store);
    // The lines of the audit log whose outcome is not "started".
    QList<QJsonObject> outcomeLines() const;
    // The openssl CA as a station's sign command (each run writes its environment to
    // env.SERIAL), or as the signer of a request file.
    QString caCommand() const;
    QString signRequest(const QString& csr);

    // Holds the shared database server and the folder for test files. It has to be started before
    // path() or freshStore() is used, which initTestCase() sees to.
    CInventoryStores mStores;
    // Both stay empty when openssl is not installed. An empty mCaKey is what the tests that need a
    // signed certificate check in order to skip.
    QString mCaKey, mCaCert;
    int mSerials = 0;
};

void TestInventoryOps::initTestCase()
{
    lab();
    QString why;
    QVERIFY2(mStores.start(&why), qPrintable(why));
    QFile::remove(CInventoryLocation::settingsFile());
    // The children lose this variable in baseEnvironment(). It is cleared here as well because the
    // test calls CInventoryLocation inside its own process.
    qunsetenv("NORDKEY_INVENTORY");
    // A machine without openssl still runs the other tests; only those that sign with this CA are
    // skipped.
    if (haveOutsideTool("openssl")) {
        mCaKey = path("ca.key");
        mCaCert = path("ca.pem");
        QVERIFY(makeTestCa(mCaKey, mCaCert, "Inventory Test CA"));
    }
}

void TestInventoryOps::cleanupTestCase()
{
    QString why;
    // A test that fails between stopping the server and restarting it returns early and leaves it
    // down. It is brought back here before mStores is taken apart. The reason for a failed restart
    // is dropped, as no test is left to report it.
    if (!mStores.server().running())
        mStores.server().restart(&why);
}

// Qt Test calls this before each test function and again before each data row, so a row cannot see
// the cards, profiles or audit lines of the row before it.
void TestInventoryOps::init()
{
    lab().reset();
    const QString profiles = lab().root() + "/etc/Velmora/ppf";
    // The profile folder is emptied as a whole and made again before the profile is written, so
    // the one stored here is the only one the program can find in it.
    QDir(profiles).removeRecursively();
    QVERIFY(QDir().mkpath(profiles));
    passwdDB store;
    QVERIFY(store.writeProfile(kProfile.toStdString(), storedPinProfile("Inventory")));
    // Tests compare the exact number of audit lines, such as one after a single format, so lines
    // of earlier tests must be gone.
    QFile::remove(auditLog());
    QVERIFY(writeFile(path("holders.csv"), kHolders));
}

QStringList TestInventoryOps::freshStore(const QString& backend)
{
    if (backend == QLatin1String("default")) {
        // SQLite in write-ahead mode keeps recent changes in the -wal file and its index in the
        // -shm file. Removing the database alone could leave old pages beside a new file of the
        // same name. Files that do not exist are passed over, as the result of remove() is not
        // looked at.
        for (const char* suffix : {"", "-wal", "-shm"})
            QFile::remove(defaultStore() + QLatin1String(suffix));
        // An empty list means no --inventory option, so the program falls back to its default
        // path. Callers also read the empty list as the sign that the default store is in use.
        return {};
    }
    return {"--inventory", mStores.freshUrl(backend)};
}

void TestInventoryOps::importHolders(const QStringList& store)
{
    // Goes through the program instead of the inventory classes, so the CSV is read and the store
    // is set up the way a user's command would do it.
    const Run run = cli(with(store, {"inventory", "holders", "import", path("holders.csv")}));
    QVERIFY2(run.status == 0, qPrintable(run.err));
}

QList<QJsonObject> TestInventoryOps::outcomeLines() const
{
    QList<QJsonObject> lines;
    // An operation that changes a card can leave two lines: one with the outcome "started" at its
    // first change and one with the result. Leaving out the first gives one line per operation,
    // which the size checks count on.
    for (const QJsonObject& line : jsonLines(auditLog()))
        if (line.value("outcome").toString() != QLatin1String("started"))
            lines << line;
    return lines;
}

QString TestInventoryOps::caCommand() const
{
    // With neither -in nor -out, openssl takes the request from standard input and gives the
    // certificate on standard output, which is how the station talks to its sign command. The
    // serial is 8 random bytes, so two certificates of the CA do not share one. The env file is
    // named by the card's serial from NK_SERIAL, so a test can find the environment of a given
    // card.
    return QStringLiteral("env > '%1'/env.$NK_SERIAL && openssl x509 -req -CA '%2' -CAkey '%3' "
                          "-days 30 -set_serial 0x$(openssl rand -hex 8)")
        .arg(mStores.folder(), mCaCert, mCaKey);
}

QString TestInventoryOps::signRequest(const QString& csr)
{
    // The certificate is written beside the request, so keys.csr gives keys.csr.crt. Serial 0x0102
    // and 30 days are fixed here because keyStepsRecorded compares both with what the inventory
    // shows.
    const QString cert = csr + ".crt";
    QByteArray out;
    if (runOutsideTool("openssl",
                       {"x509", "-req", "-in", csr, "-CA", mCaCert, "-CAkey", mCaKey, "-days", "30",
                        "-set_serial", "0x0102", "-out", cert},
                       &out) != 0)
        qWarning("%s", out.constData());
    // The path is returned even after a failed signing, which is only logged. The caller then sees
    // the failure when import-cert finds no usable file.
    return cert;
}

void TestInventoryOps::formatWithHolder_data()
{
    // The value is a name freshStore() understands; "default" stands for a run without
    // --inventory, not for a URL.
    QTest::addColumn<QString>("backend");
    QTest::newRow("default SQLite") << "default";
    QTest::newRow("postgresql") << "postgresql";
}

// The card issued to its holder, with the audit line's fields as its event.
void TestInventoryOps::formatWithHolder()
{
    QFETCH(QString, backend);
    const QStringList store = freshStore(backend);
    importHolders(store);
    QVERIFY(lab().plug("Ops Reader"));
    QVERIFY(!lab().insert("Ops Reader", {"--serial", "NKOPS00000000001"}).isEmpty());
    Run run = cli(
        with(store, {"format", "--reader", "Ops Reader", "--profile", kProfile, "--holder", "h1"}));
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY(lab().card("Ops Reader")->personalized);
    // Without the option, the record must have gone to the path this process works out by itself.
    // That shows the test and the program agree on the default location, which later tests rely on
    // when they empty it.
    if (store.isEmpty())
        QVERIFY2(QFile::exists(defaultStore()), qPrintable(defaultStore()));

    run = cli(with(store, {"inventory", "list", "--json"}));
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QJsonArray cards = json(run).array();
    QCOMPARE(cards.size(), 1);
    const QJsonObject card = cards.at(0).toObject();
    QCOMPARE(card.value("serial").toString(), QString("NKOPS00000000001"));
    QCOMPARE(card.value("state").toString(), QString("active"));
    QCOMPARE(card.value("holderId").toString(), QString("h1"));
    QCOMPARE(card.value("holderName").toString(), QString("Example, Ann"));
    QCOMPARE(card.value("model").toString(), QString("Nordkey Lab Card"));
    QCOMPARE(card.value("temporary").toBool(), false);

    run = cli(with(store, {"inventory", "show", "NKOPS00000000001", "--json"}));
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QJsonObject record = json(run).object();
    QCOMPARE(record.value("holder").toObject().value("activeSerial").toString(),
             QString("NKOPS00000000001"));
    const QJsonArray events = record.value("events").toArray();
    // One format makes one event. Importing the holders beforehand adds nothing to the card's
    // history.
    QCOMPARE(events.size(), 1);
    const QJsonObject event = events.at(0).toObject();
    const QList<QJsonObject> lines = outcomeLines();
    QCOMPARE(lines.size(), 1);
    const QJsonObject line = lines.at(0);
    QVERIFY2(!line.contains("inventory"), "the audit line marks a card the inventory holds");
    // The event and the audit line use the same field names, so one loop can compare them. A field
    // renamed on one side alone makes its row differ here.
    for (const char* key : {"operation", "outcome", "message", "reader", "card", "profile",
                            "profileSha256", "user", "host"})
        QCOMPARE(event.value(key).toString(), line.value(key).toString());
    QCOMPARE(event.value("ms").toInt(), line.value("ms").toInt());
    // The times are parsed before they are compared, so the same moment written with another
    // offset still counts as equal. Milliseconds are part of the comparison.
    QCOMPARE(QDateTime::fromString(event.value("time").toString(), Qt::ISODateWithMs),
             QDateTime::fromString(line.value("time").toString(), Qt::ISODateWithMs));
    QCOMPARE(event.value("holderId").toString(), QString("h1"));
    QCOMPARE(event.value("stateTo").toString(), QString("active"));
    QCOMPARE(event.value("outcome").toString(), QString("personalized"));
    // Never a PIN.
    QVERIFY(!run.out.toUtf8().contains(kUserPin) && !run.out.toUtf8().contains(kAdminPin));
}

// A second active card for a holder is refused with the first one's serial, before the card
// is touched; a temporary card goes beside it; a suspended first card lets a new one go.
void TestInventoryOps::oneActiveCardPerHolder()
{
    const QStringList store = freshStore("default");
    importHolders(store);
    for (const char* reader : {"Reader A", "Reader B", "Reader C"})
        QVERIFY(lab().plug(reader));
    QVERIFY(!lab().insert("Reader A", {"--serial", "NKONE0000000000A"}).isEmpty());
    QVERIFY(!lab().insert("Reader B", {"--serial", "NKONE0000000000B"}).isEmpty());
    QVERIFY(!lab().insert("Reader C", {"--serial", "NKONE0000000000C"}).isEmpty());
    // Passes no store option, which is right only because this test uses the default store. The
    // extra arguments go last, so each call can vary the holder and the day count.
    const auto format = [&](const QString& reader, const QStringList& more) {
        return cli(QStringList{"format", "--reader", reader, "--profile", kProfile} + more);
    };
    Run run = format("Reader A", {"--holder", "h1"});
    QVERIFY2(run.status == 0, qPrintable(run.err));

    // The lab keeps its cards in this file. Taken after the first format and compared byte for
    // byte after each refusal, it shows that a refused command changed no card, not even a counter
    // the lab stores there.
    const QByteArray before = readAll(lab().labDir() + "/state");
    run = format("Reader B", {"--holder", "h1"});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("The holder h1 holds the active card NKONE0000000000A in the "
                              "inventory " +
                              defaultStore()),
             qPrintable(run.err));
    QCOMPARE(readAll(lab().labDir() + "/state"), before);
    // The one line is the first format's. The refused run adds no line with an outcome.
    QCOMPARE(outcomeLines().size(), 1);
    // Unknown holders and bad day counts are refused too.
    run = format("Reader B", {"--holder", "nobody"});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("The holder nobody is not in the inventory"), qPrintable(run.err));
    // Exit 2 is for a command line that is wrong in itself: --temporary without a holder, or a
    // count of 0 days. Exit 1 above is for a well-formed request that the inventory turned down.
    QCOMPARE(format("Reader B", {"--temporary", "3"}).status, 2);
    QCOMPARE(format("Reader B", {"--holder", "h1", "--temporary", "0"}).status, 2);
    QCOMPARE(readAll(lab().labDir() + "/state"), before);

    run = format("Reader B", {"--holder", "h1", "--temporary", "7"});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    std::map<QString, QJsonObject> cards =
        byKey(json(cli({"inventory", "list", "--json"})).array(), "serial");
    QCOMPARE(cards["NKONE0000000000B"].value("state").toString(), QString("active"));
    QCOMPARE(cards["NKONE0000000000B"].value("holderId").toString(), QString("h1"));
    QVERIFY(cards["NKONE0000000000B"].value("temporary").toBool());
    const QDateTime expires = QDateTime::fromString(
        cards["NKONE0000000000B"].value("expires").toString(), Qt::ISODateWithMs);
    const QDateTime inAWeek = QDateTime::currentDateTimeUtc().addDays(7);
    // The expiry is set inside the program's run and compared here a little later, so the two
    // differ by the run time. Ten minutes either way absorbs a slow machine and still tells 7 days
    // from 6 or 8.
    QVERIFY2(expires.isValid() && qAbs(expires.secsTo(inAWeek)) < 600,
             qPrintable(expires.toString(Qt::ISODate)));
    // The temporary card is not the holder's own.
    const std::map<QString, QJsonObject> holders =
        byKey(json(cli({"inventory", "holders", "list", "--json"})).array(), "id");
    QCOMPARE(holders.at("h1").value("activeSerial").toString(), QString("NKONE0000000000A"));

    // Suspending frees the holder's single active place. The format that follows also shows that
    // the temporary card in Reader B, still active, does not block a new card of the holder's own.
    QCOMPARE(cli({"inventory", "mark", "NKONE0000000000A", "suspended"}).status, 0);
    run = format("Reader C", {"--holder", "h1"});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    cards = byKey(json(cli({"inventory", "list", "--json"})).array(), "serial");
    QCOMPARE(cards["NKONE0000000000A"].value("state").toString(), QString("suspended"));
    QCOMPARE(cards["NKONE0000000000C"].value("state").toString(), QString("active"));
    QCOMPARE(cards["NKONE0000000000C"].value("holderId").toString(), QString("h1"));
}

// A wipe leaves the card blank and ends its holder binding; the holder may be issued again.
void TestInventoryOps::wipeEndsTheHolderBinding()
{
    const QStringList store = freshStore("default");
    importHolders(store);
    QVERIFY(lab().plug("Wipe Reader"));
    QVERIFY(!lab().insert("Wipe Reader", {"--serial", "NKWIPE0000000001"}).isEmpty());
    QCOMPARE(
        cli({"format", "--reader", "Wipe Reader", "--profile", kProfile, "--holder", "h2"}).status,
        0);
    // A label change is an event of the card, nothing more.
    lab().askpassAnswer(kUserPin);
    Run run = cli({"label", "--reader", "Wipe Reader", "--label", "Spare"});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    lab().askpassAnswer(kAdminPin);  // the wipe's SO log-in
    run = cli({"wipe", "--reader", "Wipe Reader", "--yes"});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY(!lab().card("Wipe Reader")->personalized);

    const QJsonObject card = json(cli({"inventory", "list", "--json"})).array().at(0).toObject();
    QCOMPARE(card.value("state").toString(), QString("blank"));
    // isNull() is true for an explicit JSON null and false for a key that is left out. The program
    // must therefore still write holderId for a blank card, with no value.
    QVERIFY(card.value("holderId").isNull());
    const QJsonArray events = json(cli({"inventory", "show", "NKWIPE0000000001", "--json"}))
                                  .object()
                                  .value("events")
                                  .toArray();
    // Events come oldest first: format, label, wipe. The indexes 1 and 2 below depend on that
    // order.
    QCOMPARE(events.size(), 3);
    const QJsonObject label = events.at(1).toObject();
    QCOMPARE(label.value("operation").toString(), QString("label"));
    QCOMPARE(label.value("outcome").toString(), QString("done"));
    QCOMPARE(label.value("holderId").toString(), QString("h2"));
    QVERIFY(label.value("stateTo").isNull());
    const QJsonObject wipe = events.at(2).toObject();
    QCOMPARE(wipe.value("operation").toString(), QString("wipe"));
    QCOMPARE(wipe.value("outcome").toString(), QString("done"));
    QCOMPARE(wipe.value("stateFrom").toString(), QString("active"));
    QCOMPARE(wipe.value("stateTo").toString(), QString("blank"));
    // The event keeps the holder the card had when it was wiped, though the card itself no longer
    // names one. The history stays readable after the binding has ended.
    QCOMPARE(wipe.value("holderId").toString(), QString("h2"));
    const std::map<QString, QJsonObject> holders =
        byKey(json(cli({"inventory", "holders", "list", "--json"})).array(), "id");
    QVERIFY(holders.at("h2").value("activeSerial").isNull());
    // The holder may have a card again.
    run = cli({"format", "--reader", "Wipe Reader", "--profile", kProfile, "--holder", "h2"});
    QVERIFY2(run.status == 0, qPrintable(run.err));
}

// keygen, csr, import-cert and delete-key: the key pair and the certificate in the card's
// record, each step an event; a subject names the holder in its values only.
void TestInventoryOps::keyStepsRecorded()
{
    if (mCaKey.isEmpty())
        QSKIP("openssl is needed (scripts/setup)");
    const QStringList store = freshStore("default");
    importHolders(store);
    QVERIFY(lab().plug("Key Reader"));
    QVERIFY(!lab().insert("Key Reader", {"--serial", "NKKEYS0000000001"}).isEmpty());
    QCOMPARE(
        cli({"format", "--reader", "Key Reader", "--profile", kProfile, "--holder", "h1"}).status,
        0);
    QVERIFY(writeFile(path("user.pin"), "User PIN: " + kUserPin + "\n"));
    const QString csr = path("keys.csr");
    // A request left by an earlier run would let the openssl checks pass on old data.
    QFile::remove(csr);
    Run run =
        cli({"keygen", "--reader", "Key Reader", "--key", "ec-p256", "--pin-file", path("user.pin"),
             "--subject", "/CN={holder.name}/O=Nordkey/emailAddress={holder.email}", "--san",
             "email:{holder.email},upn:{holder.upn}", "--csr", csr});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QByteArray text;
    // Read back with openssl instead of the project's own code, so a mistake made in both writing
    // and reading could not hide.
    QCOMPARE(runOutsideTool("openssl", {"req", "-in", csr, "-noout", "-text"}, &text), 0);
    QVERIFY2(text.contains("email:ann@example.org, othername: UPN::ann@corp.example"),
             text.constData());
    QByteArray subject;
    QCOMPARE(runOutsideTool("openssl",
                            {"req", "-in", csr, "-noout", "-subject", "-nameopt", "RFC2253"},
                            &subject),
             0);
    // The holder's comma stays inside the common name: three fields, as the template has.
    QCOMPARE(subject.trimmed(),
             QByteArray("subject=emailAddress=ann@example.org,O=Nordkey,CN=Example\\, Ann"));
    const QString cert = signRequest(csr);
    run = cli({"import-cert", "--reader", "Key Reader", "--pin-file", path("user.pin"), cert});
    QVERIFY2(run.status == 0, qPrintable(run.err));

    run = cli({"inventory", "show", "NKKEYS0000000001", "--json"});
    QJsonObject record = json(run).object();
    const QJsonArray keys = record.value("keyPairs").toArray();
    QCOMPARE(keys.size(), 1);
    const QString keyId = keys.at(0).toObject().value("keyId").toString();
    // The key id is 40 lower-case hex digits, that is 20 bytes. It ties the key pair, the
    // certificate and the later events together, and is what delete-key is given below.
    QVERIFY2(QRegularExpression("^[0-9a-f]{40}$").match(keyId).hasMatch(), qPrintable(keyId));
    QCOMPARE(keys.at(0).toObject().value("keyType").toString(), QString("EC P-256"));
    const QJsonArray certificates = record.value("certificates").toArray();
    QCOMPARE(certificates.size(), 1);
    const QJsonObject certificate = certificates.at(0).toObject();
    QCOMPARE(certificate.value("keyId").toString(), keyId);
    QCOMPARE(certificate.value("serial").toString(), QString("0102"));
    QCOMPARE(certificate.value("issuer").toString(), QString("CN=Inventory Test CA"));
    QCOMPARE(certificate.value("subject").toString(),
             QString("emailAddress=ann@example.org,O=Nordkey,CN=Example\\, Ann"));
    QByteArray fingerprint;
    QCOMPARE(runOutsideTool("openssl", {"x509", "-in", cert, "-noout", "-fingerprint", "-sha256"},
                            &fingerprint),
             0);
    // openssl prints a label, an equals sign and upper-case byte pairs joined by colons. Taking
    // the part after the last equals sign, dropping the colons and lowering the case gives the
    // form the inventory stores: "AB:CD" becomes "abcd".
    QCOMPARE(certificate.value("sha256").toString(),
             QString::fromLatin1(fingerprint.trimmed().split('=').last()).remove(':').toLower());
    const QDateTime notBefore =
        QDateTime::fromString(certificate.value("notBefore").toString(), Qt::ISODateWithMs);
    const QDateTime notAfter =
        QDateTime::fromString(certificate.value("notAfter").toString(), Qt::ISODateWithMs);
    QVERIFY(notBefore.isValid() && notAfter.isValid());
    // The 30 days are those signRequest() asks for, so both dates must have come from this
    // certificate.
    QCOMPARE(notBefore.daysTo(notAfter), 30);
    // The earliest notAfter of the card is its certificate's.
    const QJsonObject listed = json(cli({"inventory", "list", "--json"})).array().at(0).toObject();
    QCOMPARE(listed.value("notAfter").toString(), certificate.value("notAfter").toString());

    run = cli({"delete-key", "--reader", "Key Reader", "--pin-file", path("user.pin"), "--id",
               keyId, "--yes"});
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // Deleting the key does not delete its history. The key pair and the certificate stay in the
    // record, each with a removal mark, which is why index 0 still finds them.
    record = json(cli({"inventory", "show", "NKKEYS0000000001", "--json"})).object();
    QVERIFY(!record.value("keyPairs").toArray().at(0).toObject().value("removed").isNull());
    QVERIFY(!record.value("certificates").toArray().at(0).toObject().value("removed").isNull());
    QStringList operations;
    for (const QJsonValue& event : record.value("events").toArray())
        operations << event.toObject().value("operation").toString() + " " +
                          event.toObject().value("outcome").toString();
    // The single keygen command with --csr counts as two steps, so five events come from four
    // commands. The list also fixes the order that index 3 below uses to pick import-cert.
    QCOMPARE(operations, QStringList({"format personalized", "keygen done", "csr done",
                                      "import-cert done", "delete-key done"}));
    // The events carry the key's fields of their audit lines.
    const QJsonObject imported = record.value("events").toArray().at(3).toObject();
    QCOMPARE(imported.value("keyId").toString(), keyId);
    QCOMPARE(imported.value("certSha256").toString(), certificate.value("sha256").toString());
    QCOMPARE(imported.value("holderId").toString(), QString("h1"));
}

void TestInventoryOps::unopenableStoreLeavesCard_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("store");
    // The host parameter names a folder for the server's local socket. No such folder is made, so
    // the connection fails at once without the network and without touching the shared server.
    const QString nowhere = "postgresql://nordkey@/inventory?host=" + path("nowhere");
    const QString noFolder = "sqlite://" + path("no/such/folder/inventory.sqlite");
    const QStringList format{"format", "--reader", "Left Reader", "--profile", kProfile};
    const QStringList wipe{"wipe", "--reader", "Left Reader", "--yes"};
    // The PIN file is only named here. The test body writes it for each row before the command
    // runs.
    const QStringList keygen{"keygen",  "--reader",   "Left Reader",   "--key",
                             "ec-p256", "--pin-file", path("user.pin")};
    QTest::newRow("format, no server") << format << nowhere;
    QTest::newRow("format, no folder") << format << noFolder;
    QTest::newRow("wipe, no server") << wipe << nowhere;
    QTest::newRow("keygen, no folder") << keygen << noFolder;
}

// A store that cannot be opened: exit 1 with the reason, and the card as it was.
void TestInventoryOps::unopenableStoreLeavesCard()
{
    QFETCH(QStringList, command);
    QFETCH(QString, store);
    QVERIFY(lab().plug("Left Reader"));
    // The card starts out personalized with known PINs, so a format or wipe that went ahead would
    // have something to destroy and would change the state file.
    QVERIFY(
        !lab()
             .insert("Left Reader", {"--serial", "NKLEFT0000000001", "--personalized", "--so-pin",
                                     QString(kAdminPin), "--user-pin", QString(kUserPin)})
             .isEmpty());
    QVERIFY(writeFile(path("user.pin"), "User PIN: " + kUserPin + "\n"));
    // An answer is set although none should be asked for. If the program did reach the prompt, it
    // could carry on and change the card, and the checks below would catch it.
    lab().askpassAnswer(kAdminPin);
    const QByteArray before = readAll(lab().labDir() + "/state");
    QProcessEnvironment environment = baseEnvironment();
    // The store is given through the environment here, where other tests use --inventory, so this
    // way of choosing a store is covered too.
    environment.insert("NORDKEY_INVENTORY", store);
    const Run run = cli(command, environment);
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("could not be opened"), qPrintable(run.err));
    QVERIFY2(!run.err.contains("s3cret"), qPrintable(run.err));
    QCOMPARE(readAll(lab().labDir() + "/state"), before);
    // No prompt and no audit line, not even one marked "started", means the store is opened before
    // the user is asked for a PIN and before any work on the card begins.
    QVERIFY(lab().askpassPrompts().isEmpty());
    QVERIFY(jsonLines(auditLog()).isEmpty());
}

// The station's holders in file order, a claim given back going to the next card again, and
// the end once every holder holds an active card.
void TestInventoryOps::holderQueueOrder()
{
    // Works on the queue and the store directly, without a station, so the order of claims can be
    // stepped through by hand.
    CInventoryError error;
    std::unique_ptr<CInventory> store = CInventory::open(
        CInventoryLocation::fromUrl(mStores.freshUrl("sqlite"), CInventoryLocation::Source::Option),
        &error);
    QVERIFY2(store, qPrintable(error.message));
    std::vector<CHolder> holders(3);
    for (int i = 0; i < 3; ++i)
        holders[size_t(i)].id = QStringLiteral("q%1").arg(i + 1);
    QVERIFY(store->importHolders(holders, nullptr, nullptr, &error));
    CHolderQueue queue(*store, {"q1", "q2", "q3"}, "queue", 600);
    // Turns a claim into an active card, with a serial made from the holder: q1 gives NKQ-q1. The
    // claim's id goes along so that the store can match the card to the holder set aside for it.
    const auto issue = [&](const CHolderClaim& claim) {
        CIssue card;
        card.card.serial = "NKQ-" + claim.holderId;
        card.holderId = claim.holderId;
        card.claimId = claim.claimId;
        return store->recordIssued(card, &error);
    };
    CHolderClaim first, second, again;
    QCOMPARE(queue.take(&first, &error, nullptr), CHolderQueue::ETake::Claimed);
    QCOMPARE(first.holderId, QString("q1"));
    QCOMPARE(queue.take(&second, &error, nullptr), CHolderQueue::ETake::Claimed);
    QCOMPARE(second.holderId, QString("q2"));
    // q1's card failed: the next card is q1's again, not the one taken ahead (q3).
    queue.giveBack(first);
    QCOMPARE(queue.take(&again, &error, nullptr), CHolderQueue::ETake::Claimed);
    QCOMPARE(again.holderId, QString("q1"));
    QVERIFY(issue(again) && issue(second));
    queue.cardEnded();
    CHolderClaim last;
    QCOMPARE(queue.take(&last, &error, nullptr), CHolderQueue::ETake::Claimed);
    QCOMPARE(last.holderId, QString("q3"));
    // While q3's card is made, a further card finds no free holder: it waits, and is told to
    // stop.
    CHolderClaim none;
    // The callback asks the waiting call to stop. It says yes at once, so the call comes back as
    // Stopped instead of blocking the test while q3's card is still open.
    QCOMPARE(queue.take(&none, &error, [] { return true; }), CHolderQueue::ETake::Stopped);
    QVERIFY(issue(last));
    queue.cardEnded();
    // Polled with a limit, so the queue may take a moment to notice the last issue. The final
    // take() is made only after that and must report the end instead of waiting.
    QVERIFY(waitFor([&] { return queue.allIssued(); }, 10000));
    QCOMPARE(queue.take(&none, &error, nullptr), CHolderQueue::ETake::AllIssued);
}

// A station with --holders on the default store: the holders taken into the inventory,
// each card issued to the next, a card after the last holder left as it is, and the end.
void TestInventoryOps::stationIssuesHolders()
{
    freshStore("default");
    // Two holders for three cards, so exactly one card has to be left over.
    QVERIFY(writeFile(path("two.csv"), "id,name\nh1,Ann\nh2,Bob\n"));
    const QString manifest = path("desk.jsonl");
    QFile::remove(manifest);
    for (const char* reader : {"Desk 1", "Desk 2", "Desk 3"}) {
        QVERIFY(lab().plug(reader));
        // Slow enough that the third card is put in while the first two are made.
        QVERIFY(lab().latency(reader, 100));
    }
    QProcess station;
    start(station,
          {"station", "--profile", kProfile, "--holders", path("two.csv"), "--manifest", manifest});
    QByteArray out;
    QVERIFY2(
        waitFor(
            [&] { return (out += station.readAllStandardOutput()).contains("waiting for cards"); },
            15000),
        "the station's start");
    QVERIFY(out.contains("2 holders of " + path("two.csv").toUtf8() + " added to the inventory"));
    QVERIFY(!lab().insert("Desk 1", {"--serial", "NKDESK0000000001"}).isEmpty());
    QVERIFY(!lab().insert("Desk 2", {"--serial", "NKDESK0000000002"}).isEmpty());
    QVERIFY(!lab().insert("Desk 3", {"--serial", "NKDESK0000000003"}).isEmpty());
    const Run run = finish(station, 90000);
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));
    const QString all = QString::fromUtf8(out) + run.out;
    QVERIFY2(
        all.contains("left as it is: every holder of " + path("two.csv") + " holds an active card"),
        qPrintable(all));
    QVERIFY2(all.contains("Every holder of " + path("two.csv") +
                          " holds an active card: the station ends."),
             qPrintable(all));

    const std::map<QString, QJsonObject> cards =
        byKey(json(cli({"inventory", "list", "--json"})).array(), "serial");
    QCOMPARE(int(cards.size()), 2);
    QSet<QString> issuedTo;
    QString third;
    // The cards are worked on side by side, so which one is left over is a matter of timing. The
    // test finds it as the serial missing from the inventory instead of assuming the third.
    for (const char* serial : {"NKDESK0000000001", "NKDESK0000000002", "NKDESK0000000003"}) {
        const auto found = cards.find(serial);
        if (found == cards.end()) {
            third = serial;
            continue;
        }
        QCOMPARE(found->second.value("state").toString(), QString("active"));
        issuedTo << found->second.value("holderId").toString();
        const QJsonObject event = json(cli({"inventory", "show", serial, "--json"}))
                                      .object()
                                      .value("events")
                                      .toArray()
                                      .at(0)
                                      .toObject();
        // The station is recorded under the file name of its manifest, without the folder.
        QCOMPARE(event.value("station").toString(), QString("desk.jsonl"));
    }
    QCOMPARE(issuedTo, QSet<QString>({"h1", "h2"}));
    // The last digit of the serial matches the reader number: NKDESK0000000002 sits in Desk 2.
    // Keep both in step when cards are added.
    const QString reader = "Desk " + third.right(1);
    QVERIFY2(!lab().card(reader)->personalized, qPrintable(third));
    // Every card has its manifest line, none the missing mark.
    const QList<QJsonObject> lines = jsonLines(manifest);
    // Three lines for two issued cards: the card left as it was is written down as well.
    QCOMPARE(lines.size(), 3);
    for (const QJsonObject& line : lines)
        QVERIFY(!line.contains("inventory"));
    // Run again: nothing left to do.
    const Run again = cli({"station", "--profile", kProfile, "--holders", path("two.csv")});
    QCOMPARE(again.status, 0);
    QVERIFY2(again.out.contains("Every holder of " + path("two.csv") +
                                " holds an active card: no card is issued."),
             qPrintable(again.out));
}

// --key with --holders: the subject and the sign command know the holder; the card is
// incomplete until its certificate is written, then active.
void TestInventoryOps::stationKeyStepWithHolder()
{
    if (mCaKey.isEmpty())
        QSKIP("openssl is needed (scripts/setup)");
    freshStore("default");
    QVERIFY(lab().plug("Key Desk"));
    QProcess station;
    // Requests of an earlier run are removed, so the one read below comes from this card.
    QDir(path("csr")).removeRecursively();
    start(station, {"station", "--profile", kProfile, "--holders", path("holders.csv"), "--key",
                    "ec-p256", "--subject", "/CN={holder.name}/UID={holder.id}/O=Nordkey", "--san",
                    "email:{holder.email}", "--csr-dir", path("csr"), "--sign-command", caCommand(),
                    "--count", "1"});
    QByteArray out;
    QVERIFY2(
        waitFor(
            [&] { return (out += station.readAllStandardOutput()).contains("waiting for cards"); },
            15000),
        "the station's start");
    QVERIFY(!lab().insert("Key Desk", {"--serial", "NKKEYDESK0000001"}).isEmpty());
    const Run run = finish(station, 90000);
    QVERIFY2(run.status == 0, qPrintable(run.out + run.err));

    // This file was written by caCommand() when the station ran it for the card. It shows what the
    // sign command was really given: the holder's values, the comma kept as it is, and no PIN.
    const QByteArray env = readAll(path("env.NKKEYDESK0000001"));
    for (const QByteArray& variable :
         {QByteArray("NK_HOLDER_ID=h1\n"), QByteArray("NK_HOLDER_NAME=Example, Ann\n"),
          QByteArray("NK_HOLDER_EMAIL=ann@example.org\n"),
          QByteArray("NK_HOLDER_UPN=ann@corp.example\n")})
        QVERIFY2(env.contains(variable), variable.constData());
    QVERIFY(!env.contains(kUserPin) && !env.contains(kAdminPin));
    QByteArray text;
    QCOMPARE(runOutsideTool("openssl",
                            {"req", "-in", path("csr/NKKEYDESK0000001.csr"), "-noout", "-text"},
                            &text),
             0);
    QVERIFY2(text.contains("email:ann@example.org"), text.constData());

    const QJsonObject record =
        json(cli({"inventory", "show", "NKKEYDESK0000001", "--json"})).object();
    QCOMPARE(record.value("card").toObject().value("state").toString(), QString("active"));
    QCOMPARE(record.value("card").toObject().value("holderId").toString(), QString("h1"));
    QCOMPARE(record.value("keyPairs").toArray().size(), 1);
    const QJsonObject certificate = record.value("certificates").toArray().at(0).toObject();
    QCOMPARE(certificate.value("subject").toString(),
             QString("O=Nordkey,UID=h1,CN=Example\\, Ann"));
    // Each step is the operation, the old state and the new one. A null state becomes an empty
    // string, so a new card's format has two spaces, "format  incomplete", while keygen, which
    // changes no state, is trimmed to its bare name.
    QStringList steps;
    for (const QJsonValue& value : record.value("events").toArray()) {
        const QJsonObject event = value.toObject();
        steps << QStringLiteral("%1 %2 %3")
                     .arg(event.value("operation").toString(), event.value("stateFrom").toString(),
                          event.value("stateTo").toString())
                     .trimmed();
    }
    QCOMPARE(steps,
             QStringList({"format  incomplete", "keygen", "csr", "import-cert incomplete active"}));
}

// A holder of the file that lacks a value the request names is said before any card.
void TestInventoryOps::stationRefusesHolderWithoutValue()
{
    freshStore("default");
    QVERIFY(lab().plug("Key Desk"));
    // --count 1 would use h1 alone, who has a UPN. The refusal names h3, so the whole file is
    // checked at the start and not holder by holder as cards come. No card is put in, and the run
    // still ends.
    const Run run = cli({"station", "--profile", kProfile, "--holders", path("holders.csv"),
                         "--key", "ec-p256", "--subject", "/CN={holder.upn}", "--count", "1"});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("The holder h3 of " + path("holders.csv") +
                              ": The card's holder h3 has no value for {holder.upn}."),
             qPrintable(run.err));
    QVERIFY(!run.err.contains("The holder h1 "));
    // Nor without the holders.
    const Run bare = cli({"station", "--profile", kProfile, "--key", "ec-p256", "--subject",
                          "/CN=x", "--san", "email:{holder.email}", "--count", "1"});
    QCOMPARE(bare.status, 2);
    QVERIFY2(bare.err.contains("--san names the holder: give the holders with --holders."),
             qPrintable(bare.err));
}

// Two stations (their own home, lock folder and lab) against one PostgreSQL with the same
// holders: every holder gets exactly one card, every card its events.
void TestInventoryOps::twoStationsOnePostgres()
{
    const QString url = mStores.freshUrl("postgresql");
    QByteArray csv = "id,name\n";
    const int holderCount = 8;
    for (int n = 1; n <= holderCount; ++n)
        csv += QStringLiteral("p%1,Holder %1\n").arg(n).toUtf8();
    QVERIFY(writeFile(path("site.csv"), csv));

    // One station with what it needs to act as a separate computer. The environment keeps it apart
    // from the other one; lines counts the manifest lines already dealt with, so each finished
    // card is swapped once.
    struct Site {
        QString name, dir, manifest;
        QProcessEnvironment environment;
        std::unique_ptr<QProcess> station;
        QByteArray out;
        int lines = 0;
        std::map<QString, int> cardsIn;  // reader: cards put in so far
    };
    std::vector<Site> sites(2);
    const QStringList readers{"Site Reader 1", "Site Reader 2"};
    for (size_t i = 0; i < sites.size(); ++i) {
        Site& site = sites[i];
        site.name = QStringLiteral("station%1").arg(i + 1);
        site.dir = path(site.name);
        QDir(site.dir).removeRecursively();
        for (const char* folder : {"home", "runtime", "korsim", "data"})
            QVERIFY(QDir().mkpath(site.dir + "/" + folder));
        // The runtime folder is meant for its owner alone, as the XDG rules demand, so the rights
        // are set explicitly and do not depend on the umask.
        QFile::setPermissions(site.dir + "/runtime",
                              QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        site.manifest = site.dir + "/" + site.name + ".jsonl";
        site.environment = baseEnvironment();
        // Home, runtime, lab and data folders all differ, so the stations share no lock file and
        // no card. Only the database can keep them from giving one holder two cards.
        site.environment.insert("HOME", site.dir + "/home");
        site.environment.insert("XDG_RUNTIME_DIR", site.dir + "/runtime");
        site.environment.insert("KORSIM_DIR", site.dir + "/korsim");
        site.environment.insert("XDG_DATA_HOME", site.dir + "/data");
    }
    // Calls the lab tool with the site's environment, since each station has a lab of its own. A
    // tool that hangs for 10 seconds counts as a failure, the same as a non-zero exit.
    const auto korsim = [](const Site& site, const QStringList& arguments) {
        QProcess process;
        process.setProcessEnvironment(site.environment);
        process.start(CLabFixture::builtKorsim(), arguments);
        return process.waitForFinished(10000) && process.exitCode() == 0;
    };
    int serials = 0;
    const auto putIn = [&](Site& site, const QString& reader) {
        return korsim(site, {"insert", reader, "--serial",
                             QStringLiteral("NKSITE%1").arg(++serials, 10, 10, QLatin1Char('0'))});
    };
    for (Site& site : sites)
        for (const QString& reader : readers)
            QVERIFY(korsim(site, {"plug", reader}));
    // Both stations are started before either is waited for, so they also bring the same holders
    // file into the same empty store at about the same time.
    for (Site& site : sites) {
        site.station.reset(new QProcess);
        start(*site.station,
              {"station", "--profile", kProfile, "--holders", path("site.csv"), "--inventory", url,
               "--manifest", site.manifest},
              site.environment);
    }
    for (Site& site : sites)
        QVERIFY2(waitFor(
                     [&] {
                         return (site.out += site.station->readAllStandardOutput())
                             .contains("waiting for cards");
                     },
                     15000),
                 qPrintable(site.name + " did not start"));
    // Both stations take their first cards at the same moment.
    for (Site& site : sites)
        for (const QString& reader : readers)
            QVERIFY(putIn(site, reader));
    // A finished card is taken out and a blank one put in, until both stations end.
    QVERIFY2(waitFor(
                 [&] {
                     // The condition does the work of the person at the desk. Each round reads the
                     // manifests again, swaps the cards of new lines and returns true once neither
                     // station is running.
                     bool running = false;
                     for (Site& site : sites) {
                         if (site.station->state() != QProcess::NotRunning)
                             running = true;
                         const QList<QJsonObject> lines = jsonLines(site.manifest);
                         for (int n = site.lines; n < lines.size(); ++n) {
                             const QString reader = lines.at(n).value("reader").toString();
                             // The state is asked again for each line because a station may have
                             // ended since the round began. The new card goes in only when the old
                             // one came out.
                             if (site.station->state() != QProcess::NotRunning &&
                                 korsim(site, {"remove", reader}))
                                 putIn(site, reader);
                         }
                         site.lines = lines.size();
                     }
                     return !running;
                 },
                 120000),
             "both stations' end");
    QStringList personalized;
    for (Site& site : sites) {
        QCOMPARE(site.station->exitCode(), 0);
        int issued = 0;
        for (const QJsonObject& line : jsonLines(site.manifest)) {
            QVERIFY(!line.contains("inventory"));
            if (line.value("outcome").toString() == QLatin1String("personalized")) {
                personalized << line.value("serial").toString();
                ++issued;
            }
        }
        // Both took their share: the stations worked side by side.
        QVERIFY2(issued >= 1, qPrintable(site.name));
    }
    // Eight personalized cards, eight in the inventory and, further down, eight different holders:
    // together these rule out a holder with two cards as well as one with none.
    QCOMPARE(personalized.size(), holderCount);
    const QJsonArray cards = json(cli({"inventory", "list", "--json", "--inventory", url})).array();
    QCOMPARE(cards.size(), holderCount);
    QSet<QString> holders;
    for (const QJsonValue& value : cards) {
        const QJsonObject card = value.toObject();
        QCOMPARE(card.value("state").toString(), QString("active"));
        holders << card.value("holderId").toString();
        QVERIFY(personalized.contains(card.value("serial").toString()));
        // Each card's format event is there, once.
        const QJsonArray events = json(cli({"inventory", "show", card.value("serial").toString(),
                                            "--json", "--inventory", url}))
                                      .object()
                                      .value("events")
                                      .toArray();
        QCOMPARE(events.size(), 1);
    }
    QCOMPARE(holders.size(), holderCount);
}

// The server stops while a station runs: the next card is left alone, the station says why
// and ends; what was recorded before stays as it was.
void TestInventoryOps::serverStoppedInStationRun()
{
    const QString url = mStores.freshUrl("postgresql");
    const QString manifest = path("stopped.jsonl");
    QFile::remove(manifest);
    QVERIFY(lab().plug("Stop Reader"));
    QProcess station;
    start(station, {"station", "--profile", kProfile, "--holders", path("holders.csv"),
                    "--inventory", url, "--manifest", manifest});
    QByteArray out;
    QVERIFY2(
        waitFor(
            [&] { return (out += station.readAllStandardOutput()).contains("waiting for cards"); },
            15000),
        "the station's start");
    QVERIFY(!lab().insert("Stop Reader", {"--serial", "NKSTOP0000000001"}).isEmpty());
    // The manifest line marks the first card as finished. Stopping the server earlier could hit
    // that card's own record and test something else.
    QVERIFY2(waitFor([&] { return jsonLines(manifest).size() == 1; }, 30000), "the first card");
    QString why;
    QVERIFY2(mStores.server().stop(&why), qPrintable(why));
    QVERIFY(lab().remove("Stop Reader"));
    QVERIFY(!lab().insert("Stop Reader", {"--serial", "NKSTOP0000000002"}).isEmpty());
    const Run run = finish(station, 60000);
    // Restarted before any check on the run. A failed check returns from the test at once and
    // would leave the server down for the tests after it; the queries below need it as well.
    QVERIFY2(mStores.server().restart(&why), qPrintable(why));
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("The station stops: no card is issued without its record in the "
                              "inventory"),
             qPrintable(run.err));
    QVERIFY2(run.out.contains("NKSTOP0000000002  failed: The inventory"), qPrintable(run.out));
    QVERIFY(!lab().card("Stop Reader")->personalized);

    const std::map<QString, QJsonObject> cards =
        byKey(json(cli({"inventory", "list", "--json", "--inventory", url})).array(), "serial");
    QCOMPARE(int(cards.size()), 1);
    QCOMPARE(cards.at("NKSTOP0000000001").value("holderId").toString(), QString("h1"));
    const std::map<QString, QJsonObject> holders = byKey(
        json(cli({"inventory", "holders", "list", "--json", "--inventory", url})).array(), "id");
    // The second card was to go to h2. With no active card on record, h2 can still be issued one
    // later.
    QVERIFY(holders.at("h2").value("activeSerial").isNull());
}

// A write that fails after the card changed, in a station's key step: its audit line and the
// card's manifest line carry the missing mark, and the station ends before the next card.
void TestInventoryOps::stationWriteFailsAfterChange()
{
    if (mCaKey.isEmpty())
        QSKIP("openssl is needed (scripts/setup)");
    const QString url = mStores.freshUrl("postgresql");
    const QString manifest = path("failing.jsonl");
    QFile::remove(manifest);
    // Both marker files are signals between the test and the sign command. One left by an earlier
    // run would let either side go on too soon.
    QFile::remove(path("signing"));
    QFile::remove(path("stopped"));
    // The sign command waits, bounded, for the test to stop the server.
    const QString sign = QStringLiteral("touch '%1/signing'; i=0; while [ ! -e '%1/stopped' ] && "
                                        "[ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done; %2")
                             .arg(mStores.folder(), caCommand());
    QVERIFY(lab().plug("Fail Reader"));
    QProcess station;
    start(station, {"station", "--profile", kProfile, "--holders", path("holders.csv"),
                    "--inventory", url, "--manifest", manifest, "--key", "ec-p256", "--subject",
                    "/CN={serial}", "--sign-command", sign});
    QByteArray out;
    QVERIFY2(
        waitFor(
            [&] { return (out += station.readAllStandardOutput()).contains("waiting for cards"); },
            15000),
        "the station's start");
    QVERIFY(!lab().insert("Fail Reader", {"--serial", "NKFAIL0000000001"}).isEmpty());
    // By now the format, the key pair and the request are recorded, and the certificate is not yet
    // on the card. Stopping the server here makes the import-cert record the first one to fail.
    QVERIFY2(waitFor([&] { return QFile::exists(path("signing")); }, 30000), "the sign command");
    QString why;
    QVERIFY2(mStores.server().stop(&why), qPrintable(why));
    // The file has no content because the sign command looks only at whether it exists.
    QVERIFY(writeFile(path("stopped"), ""));
    const Run run = finish(station, 60000);
    QVERIFY2(mStores.server().restart(&why), qPrintable(why));
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("The import-cert of the card NKFAIL0000000001 is missing from the "
                              "inventory"),
             qPrintable(run.err));
    QVERIFY2(run.err.contains("The station stops"), qPrintable(run.err));
    QCOMPARE(lab().card("Fail Reader")->objects.size(), size_t(3));  // the certificate is on it
    QJsonObject imported;
    // The loop keeps the last matching line. Without any match the object stays empty and the
    // outcome check below fails.
    for (const QJsonObject& line : jsonLines(auditLog()))
        if (line.value("operation").toString() == QLatin1String("import-cert"))
            imported = line;
    QCOMPARE(imported.value("outcome").toString(), QString("done"));
    QCOMPARE(imported.value("inventory").toString(), QString("missing"));
    const QList<QJsonObject> lines = jsonLines(manifest);
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).value("inventory").toString(), QString("missing"));
    // Recorded before the server went: the card incomplete, with its key pair.
    const QJsonObject record =
        json(cli({"inventory", "show", "NKFAIL0000000001", "--json", "--inventory", url})).object();
    // The store stays at the last step it was told of, while the card already holds its
    // certificate. The missing marks in the audit line and the manifest are what point to that
    // difference.
    QCOMPARE(record.value("card").toObject().value("state").toString(), QString("incomplete"));
    QCOMPARE(record.value("keyPairs").toArray().size(), 1);
    QCOMPARE(record.value("certificates").toArray().size(), 0);
    QCOMPARE(record.value("events").toArray().size(), 3);  // format, keygen, csr
}

// A command line format whose record fails once the card is personalized: reported, the
// audit line marked, exit 1; nothing recorded.
void TestInventoryOps::missingMarkWhenWriteFailsAfterChange()
{
    const QStringList store = freshStore("postgresql");
    importHolders(store);
    QVERIFY(lab().plug("Slow Reader"));
    QVERIFY(!lab().insert("Slow Reader", {"--serial", "NKSLOW0000000001"}).isEmpty());
    // Every call slow: the card work goes on well after its first change.
    QVERIFY(lab().latency("Slow Reader", 300));
    QProcess format;
    start(format, with(store, {"format", "--reader", "Slow Reader", "--profile", kProfile,
                               "--holder", "h3"}));
    QVERIFY(format.waitForStarted(10000));
    QVERIFY2(waitFor(
                 [&] {
                     // Reads the raw log because outcomeLines() leaves out the very "started" line
                     // that is awaited here. That line means the store was opened and the card
                     // work has begun, so the failure can now come only from writing the record.
                     for (const QJsonObject& line : jsonLines(auditLog()))
                         if (line.value("outcome").toString() == QLatin1String("started"))
                             return true;
                     return false;
                 },
                 30000),
             "the format's first change");
    // Held while the server stops, so that its card work cannot outrun the stop.
    QCOMPARE(::kill(pid_t(format.processId()), SIGSTOP), 0);
    QString why;
    // The result is kept and checked after SIGCONT. Checking it here would, on a failure, leave
    // the test with the child still frozen.
    const bool stopped = mStores.server().stop(&why);
    QCOMPARE(::kill(pid_t(format.processId()), SIGCONT), 0);
    QVERIFY2(stopped, qPrintable(why));
    const Run run = finish(format, 90000);
    QVERIFY2(mStores.server().restart(&why), qPrintable(why));
    QCOMPARE(run.status, 1);
    // The success message and exit 1 go together: the card work did succeed, and the status tells
    // a calling script that the record did not.
    QVERIFY2(run.out.contains("Card was successfully personalized."), qPrintable(run.out));
    QVERIFY2(run.err.contains("The format of the card NKSLOW0000000001 is missing from the "
                              "inventory"),
             qPrintable(run.err));
    QVERIFY(lab().card("Slow Reader")->personalized);
    const QList<QJsonObject> lines = outcomeLines();
    QCOMPARE(lines.size(), 1);
    QCOMPARE(lines.at(0).value("outcome").toString(), QString("personalized"));
    QCOMPARE(lines.at(0).value("inventory").toString(), QString("missing"));
    // Asked of the restarted server: a card whose only write failed is not listed at all, not even
    // as incomplete.
    QCOMPARE(json(cli(with(store, {"inventory", "list", "--json"}))).array().size(), 0);
}

// Creates a main() with a QCoreApplication, which gives waitFor() its event loop and needs no
// display. The moc file is included below because the class with Q_OBJECT is declared in this
// source file and not in a header.
QTEST_GUILESS_MAIN(TestInventoryOps)
#include "tst_inventoryops.moc"

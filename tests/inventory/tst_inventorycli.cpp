// nordkey-format inventory through the real binary, on SQLite and on a PostgreSQL the test
// starts: the JSON and CSV shapes, the exit statuses, the choice of the store, and a
// manifest that a real station wrote on the card lab taken in.
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <cstring>
#include <sys/stat.h>

#include "inventory/inventory.h"
#include "profiles/passwddb.h"
#include "tests/inventory/inventorystores.h"
#include "tests/support/clirun.h"
#include "tests/support/jsonlines.h"
#include "tests/support/labfixture.h"
#include "tests/support/storedpinprofile.h"

namespace {

// UTC with exactly three millisecond digits, such as 2026-01-02T15:59:47.000Z. The anchors make
// contains() a check of the whole string, so a local offset or a missing fraction fails.
const QRegularExpression kTime("^\\d{4}-\\d\\d-\\d\\dT\\d\\d:\\d\\d:\\d\\d\\.\\d{3}Z$");

using Run = CCliTextRun;

// Waits for the program's end and gives back its exit status and both output streams as text. The
// arguments go over as a list, so spaces as in "left on a train" need no quoting. The default
// environment is read anew at every call.
Run cli(const QStringList& arguments,
        const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment())
{
    CRunOptions options;
    options.environment = environment;
    return asText(runProgram(QStringLiteral(NK_CLI_BINARY), arguments, options));
}

// Output that is not JSON gives a null document, whose array() and object() are empty. The
// caller's size or key check then fails instead of a separate parse error.
QJsonDocument json(const Run& run) { return QJsonDocument::fromJson(run.out.toUtf8()); }

// Takes a copy, so key sets can be compared whatever order they come in. The sort is case
// sensitive: "holderId" comes before "holderName".
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// A short write counts as failure. The file is closed on return, so the program started next finds
// its content on disk.
bool writeFile(const QString& path, const QByteArray& data)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

CLabFixture& lab() { return CLabFixture::instance(); }

}  // namespace

// Qt Test runs every private slot as a test, and one with a _data partner once per row of it. The
// stores are shared by the whole run, so a test that needs an empty inventory asks for a fresh URL
// of its own.
class TestInventoryCli : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    // Qt Test pairs this with jsonShapes by its name. The rows carry the column "backend", which
    // the test fetches, so one body checks both databases.
    void jsonShapes_data() { backends(); }
    void jsonShapes();
    void listText_data() { backends(); }
    void listText();
    void mark_data() { backends(); }
    void mark();
    void holdersFileRefused_data() { backends(); }
    void holdersFileRefused();
    void importStationManifest_data() { backends(); }
    void importStationManifest();
    // From here on there are no rows: these tests name their stores themselves.
    void storeChoice();
    void defaultStoreIsPrivate();
    void unopenableStore();

private:
    // Kept out of the slots, as Qt Test would otherwise run it as a test of its own.
    void backends() { CInventoryStores::backendRows(); }
    // The exact card and holder counts in the tests rely on nothing being in the store behind a
    // new URL.
    QString freshUrl(const QString& backend) { return mStores.freshUrl(backend); }
    // Works on a copy of the list and appends the option last. An explicit --inventory beats the
    // environment and the settings file, as storeChoice checks, so the tests using this do not
    // depend on either.
    QStringList with(const QString& url, QStringList arguments) const
    {
        return arguments << QStringLiteral("--inventory") << url;
    }
    // holders import of csv into url.
    void importHolders(const QString& url, const QByteArray& csv);

    // Started once in initTestCase. Its folder also takes the CSV files, manifests and PIN folders
    // the tests write.
    CInventoryStores mStores;
    // Raised before use, so the first file is holders-1.csv and no later import in the same run
    // writes over an earlier one.
    int mFiles = 0;
};

// If this fails, Qt Test runs none of the tests, so they can take started stores for granted.
void TestInventoryCli::initTestCase()
{
    lab();
    QString why;
    QVERIFY2(mStores.start(&why), qPrintable(why));
}

// Goes through the binary and not through CInventory, so every caller also exercises the CSV
// import. A failed QVERIFY returns from this helper alone: the test is marked as failed, but its
// caller runs on.
void TestInventoryCli::importHolders(const QString& url, const QByteArray& csv)
{
    const QString file = mStores.folder() + QStringLiteral("/holders-%1.csv").arg(++mFiles);
    QVERIFY(writeFile(file, csv));
    const Run run = cli(with(url, {"inventory", "holders", "import", file}));
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.out.contains("holders added"), qPrintable(run.out));
}

// Pins the complete key sets of list, show and holders list. A field added, renamed or dropped in
// the JSON fails here and needs the lists below changed with it.
void TestInventoryCli::jsonShapes()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    // The quoted name holds a comma, to prove the quoting is honoured. Column room is not among
    // the holder's own fields and has to come back under "extra". Bob's row has empty fields.
    importHolders(url, "id,name,email,upn,room\n1001,\"Example, Ann\",ann@example.org,"
                       "ann@corp.example,4.12\n1002,Bob,,,\n");
    // Cards as an operation records them.
    CInventoryError error;
    {
        // The block ends the store's life before the binary opens the same database from another
        // process.
        std::unique_ptr<CInventory> store = CInventory::open(
            CInventoryLocation::fromUrl(url, CInventoryLocation::Source::Option), &error);
        QVERIFY2(store, qPrintable(error.message));
        CIssue issue;
        issue.card.serial = "NKJSON0000000001";
        issue.card.model = "Nordkey Lab Card";
        // The id of the imported row: this is how the list below can show "Example, Ann", though
        // the issue carries no name.
        issue.holderId = "1001";
        issue.keyPairs.push_back({"4731b985", "EC P-256"});
        CCertificateFacts certificate;
        // The same id as the key pair recorded above.
        certificate.keyId = "4731b985";
        certificate.serial = "566AE9B9";
        certificate.sha256 = "71f3fc38";
        certificate.subject = "CN=Ann";
        certificate.issuer = "CN=Demo CA";
        // Given in UTC, so it is printed as 2026-01-02T15:59:47.000Z on a machine in any time
        // zone. A local time would shift the expected string.
        certificate.notBefore = QDateTime(QDate(2026, 1, 2), QTime(15, 59, 47), Qt::UTC);
        certificate.notAfter = QDateTime(QDate(2028, 1, 2), QTime(15, 59, 47), Qt::UTC);
        issue.certificates.push_back(certificate);
        issue.event.operation = "format";
        issue.event.outcome = "personalized";
        issue.event.message = "Card was successfully personalized.";
        issue.event.ms = 1234;
        issue.event.profile = "Office.ppf";
        issue.event.station = "desk-1";
        // The station set above has to survive this call, since issuedStation is expected to be
        // desk-1 below.
        issue.event.setLocalIdentity();
        QVERIFY2(store->recordIssued(issue, &error), qPrintable(error.message));
        // A card known from a failed event alone, never issued. The list must still show it, as
        // blank and without a holder.
        CCardFacts blank;
        blank.serial = "NKJSON0000000002";
        CInventoryEvent label;
        label.operation = "label";
        label.outcome = "failed";
        QVERIFY(store->recordEvent(blank, label, &error));
    }
    // Adds the second event and takes the card from active to suspended. The state, the event
    // count and the holder's empty activeSerial below all depend on it.
    QVERIFY(cli(with(url, {"inventory", "mark", "NKJSON0000000001", "suspended", "--reason",
                           "on leave"}))
                .status == 0);

    Run run = cli(with(url, {"inventory", "list", "--json"}));
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QJsonArray cards = json(run).array();
    QCOMPARE(cards.size(), 2);
    // Compared as it stands with a sorted list, so a new key has to go in at its sorted place.
    const QStringList cardKeys{"expires", "holderId", "holderName", "issued", "model",
                               "module",  "notAfter", "serial",     "state",  "temporary"};
    QJsonObject first = cards.at(0).toObject();
    QCOMPARE(sorted(first.keys()), cardKeys);
    QCOMPARE(first.value("serial").toString(), QString("NKJSON0000000001"));
    QCOMPARE(first.value("state").toString(), QString("suspended"));
    QCOMPARE(first.value("holderId").toString(), QString("1001"));
    QCOMPARE(first.value("holderName").toString(), QString("Example, Ann"));
    // The issue gave the card no date of its own; this is the end of its certificate.
    QCOMPARE(first.value("notAfter").toString(), QString("2028-01-02T15:59:47.000Z"));
    // The type is checked because toBool() would also turn a missing or textual value into false.
    QVERIFY(first.value("temporary").isBool());
    // No temporary days were set on the issue, so there is no expiry. A key that is absent is
    // undefined in Qt and not null, so isNull() also proves the key is there.
    QVERIFY(first.value("expires").isNull());
    QVERIFY(first.value("issued").toString().contains(kTime));
    const QJsonObject second = cards.at(1).toObject();
    QCOMPARE(sorted(second.keys()), cardKeys);
    QCOMPARE(second.value("state").toString(), QString("blank"));
    // Null and not an empty string: toString() would give the same empty text for both.
    QVERIFY(second.value("holderId").isNull());
    QVERIFY(second.value("holderName").isNull());
    QVERIFY(second.value("notAfter").isNull());

    run = cli(with(url, {"inventory", "show", "NKJSON0000000001", "--json"}));
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QJsonObject record = json(run).object();
    QCOMPARE(sorted(record.keys()),
             QStringList({"card", "certificates", "events", "holder", "keyPairs"}));
    const QJsonObject card = record.value("card").toObject();
    // show gives the ten keys of the list and four more, so the two shapes have to change
    // together.
    QCOMPARE(sorted(card.keys()), sorted(cardKeys + QStringList{"issuedHost", "issuedStation",
                                                                "issuedUser", "updated"}));
    QCOMPARE(card.value("issuedStation").toString(), QString("desk-1"));
    const QJsonObject holder = record.value("holder").toObject();
    QCOMPARE(sorted(holder.keys()),
             QStringList({"activeSerial", "email", "extra", "id", "name", "upn"}));
    QCOMPARE(holder.value("upn").toString(), QString("ann@corp.example"));
    QCOMPARE(holder.value("extra").toObject().value("room").toString(), QString("4.12"));
    const QJsonObject key = record.value("keyPairs").toArray().at(0).toObject();
    QCOMPARE(sorted(key.keys()), QStringList({"created", "keyId", "keyType", "removed"}));
    QCOMPARE(key.value("keyType").toString(), QString("EC P-256"));
    const QJsonObject certificate = record.value("certificates").toArray().at(0).toObject();
    // The revocation keys are expected even though this certificate was never revoked.
    QCOMPARE(sorted(certificate.keys()),
             QStringList({"created", "issuer", "keyId", "notAfter", "notBefore", "removed",
                          "revocation", "revocationMessage", "revocationReason", "revocationTime",
                          "serial", "sha256", "subject"}));
    QCOMPARE(certificate.value("notBefore").toString(), QString("2026-01-02T15:59:47.000Z"));
    QCOMPARE(certificate.value("subject").toString(), QString("CN=Ann"));
    const QJsonArray events = record.value("events").toArray();
    QCOMPARE(events.size(), 2);
    const QJsonObject issued = events.at(0).toObject();
    // The audit line's fields, and the inventory's own.
    QCOMPARE(
        sorted(issued.keys()),
        sorted({"card",   "certNotAfter", "certSerial", "certSha256", "csrSha256",     "holderId",
                "host",   "id",           "keyId",      "keyType",    "message",       "ms",
                "module", "operation",    "outcome",    "profile",    "profileSha256", "reader",
                "reason", "stateFrom",    "stateTo",    "station",    "time",          "user"}));
    QCOMPARE(issued.value("operation").toString(), QString("format"));
    // A JSON number, not the text "1234"; Qt holds numbers as doubles.
    QVERIFY(issued.value("ms").isDouble());
    QCOMPARE(issued.value("ms").toInt(), 1234);
    QVERIFY(issued.value("time").toString().contains(kTime));
    // The test set no state on the event; it was filled in when the issue was recorded.
    QCOMPARE(issued.value("stateTo").toString(), QString("active"));
    // Oldest first: the mark after the format.
    const QJsonObject marked = events.at(1).toObject();
    QCOMPARE(marked.value("operation").toString(), QString("mark"));
    QCOMPARE(marked.value("stateFrom").toString(), QString("active"));
    QCOMPARE(marked.value("stateTo").toString(), QString("suspended"));
    QCOMPARE(marked.value("reason").toString(), QString("on leave"));
    // Comparing as text is comparing by time, because both are UTC of fixed width. Equal is
    // allowed, as both events may fall into one millisecond.
    QVERIFY(marked.value("time").toString() >= issued.value("time").toString());

    run = cli(with(url, {"inventory", "holders", "list", "--json"}));
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QJsonArray holders = json(run).array();
    QCOMPARE(holders.size(), 2);
    QCOMPARE(holders.at(0).toObject().value("id").toString(), QString("1001"));
    // Suspended: no active card.
    QVERIFY(holders.at(0).toObject().value("activeSerial").isNull());
}

// Covers the two forms besides JSON, CSV and tab-separated text, and the filters with their
// refusals.
void TestInventoryCli::listText()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    // Doubled quotes inside a quoted field stand for one, so the stored name is: Doe, "JD" John.
    importHolders(url, "id,name\nh1,\"Doe, \"\"JD\"\" John\"\n");
    CInventoryError error;
    {
        std::unique_ptr<CInventory> store = CInventory::open(
            CInventoryLocation::fromUrl(url, CInventoryLocation::Source::Option), &error);
        QVERIFY2(store, qPrintable(error.message));
        CIssue issue;
        issue.card.serial = "NKCSV1";
        issue.holderId = "h1";
        // Makes the card temporary, which gives the CSV row its "true" and an expiry date.
        issue.temporaryDays = 3;
        QVERIFY(store->recordIssued(issue, &error));
    }
    Run run = cli(with(url, {"inventory", "list", "--csv"}));
    QVERIFY2(run.status == 0, qPrintable(run.err));
    // CSV rows end in CR LF, so a plain LF would leave the header and the first row in one piece
    // and fail the next check.
    const QStringList lines = run.out.split("\r\n");
    QCOMPARE(lines.at(0), QString("serial,state,holderId,holderName,notAfter,temporary,expires"));
    // The name is quoted again on the way out. The empty field after it is notAfter, as the issue
    // has no certificate. The expiry depends on the day of the run, so only its first two digits,
    // 20, are compared.
    QVERIFY2(lines.at(1).startsWith("NKCSV1,active,h1,\"Doe, \"\"JD\"\" John\",,true,20"),
             qPrintable(lines.at(1)));
    run = cli(with(url, {"inventory", "list", "--state", "active", "--holder", "h1"}));
    // The text form does not quote: the same name appears with its bare comma and quotes. The
    // fifth field is empty and leaves a tab before the line end.
    QCOMPARE(run.out, QString("NKCSV1\tactive\th1\tDoe, \"JD\" John\t\n"));
    // A known state that no card is in: success with no output. A state that does not exist, as
    // "gone" below, is a usage error with status 2.
    run = cli(with(url, {"inventory", "list", "--state", "lost"}));
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QString());
    run = cli(with(url, {"inventory", "list", "--json", "--csv"}));
    QCOMPARE(run.status, 2);
    run = cli(with(url, {"inventory", "list", "--state", "gone"}));
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("Unknown state gone"), qPrintable(run.err));
    run = cli(with(url, {"inventory", "list", "--expiring", "-1"}));
    QCOMPARE(run.status, 2);
}

// Tells the exit statuses apart: 0 for done, 1 for a change the card's state forbids, 2 for a
// wrong command line, 3 for a card the inventory does not hold.
void TestInventoryCli::mark()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    importHolders(url, "id\nh1\n");
    CInventoryError error;
    {
        std::unique_ptr<CInventory> store = CInventory::open(
            CInventoryLocation::fromUrl(url, CInventoryLocation::Source::Option), &error);
        QVERIFY2(store, qPrintable(error.message));
        CIssue issue;
        issue.card.serial = "NKMARK1";
        issue.holderId = "h1";
        QVERIFY(store->recordIssued(issue, &error));
    }
    Run run =
        cli(with(url, {"inventory", "mark", "NKMARK1", "lost", "--reason", "left on a train"}));
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QString("The card NKMARK1 is lost now.\n"));
    // No way back from lost; found again it is retired.
    run = cli(with(url, {"inventory", "mark", "NKMARK1", "active"}));
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains("NKMARK1 is lost in the inventory") &&
                 run.err.contains("cannot be marked active"),
             qPrintable(run.err));
    // Also shows that the refused mark changed nothing: the history checked below has to read
    // "lost -> retired".
    QCOMPARE(cli(with(url, {"inventory", "mark", "NKMARK1", "retired"})).status, 0);
    run = cli(with(url, {"inventory", "mark", "NKMISSING", "lost"}));
    QCOMPARE(run.status, 3);
    QVERIFY2(run.err.contains("holds no card NKMISSING"), qPrintable(run.err));
    // blank is a real state, yet not one that can be asked for. That makes it a usage error, 2,
    // and not a refused change, 1.
    QCOMPARE(cli(with(url, {"inventory", "mark", "NKMARK1", "blank"})).status, 2);
    QCOMPARE(cli(with(url, {"inventory", "mark", "NKMARK1"})).status, 2);
    QCOMPARE(cli(with(url, {"inventory", "show", "NKMISSING"})).status, 3);
    run = cli(with(url, {"inventory", "show", "NKMARK1"}));
    QCOMPARE(run.status, 0);
    // Both changes and the reason stay in the history, though the card is retired by now.
    QVERIFY2(run.out.contains("active -> lost") && run.out.contains("left on a train") &&
                 run.out.contains("lost -> retired"),
             qPrintable(run.out));
}

void TestInventoryCli::holdersFileRefused()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    const QString file = mStores.folder() + "/noid.csv";
    QVERIFY(writeFile(file, "name,email\nAnn,ann@example.org\n"));
    Run run = cli(with(url, {"inventory", "holders", "import", file}));
    QCOMPARE(run.status, 2);
    QCOMPARE(run.err, QString("nordkey-format: The holders file %1 cannot be read: line 1: the "
                              "header names no id column\nTry 'nordkey-format inventory holders "
                              "import --help'.\n")
                          .arg(file));
    QCOMPARE(
        cli(with(url, {"inventory", "holders", "import", mStores.folder() + "/none.csv"})).status,
        2);
    // The refused file left no holder behind, Ann included. Listing an empty inventory is a
    // success without output.
    run = cli(with(url, {"inventory", "holders", "list"}));
    QCOMPARE(run.status, 0);
    QCOMPARE(run.out, QString());
}

// Runs a real station on two cards of the lab, takes in the manifest it wrote, and compares the
// inventory with the manifest's own lines.
void TestInventoryCli::importStationManifest()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    // The lab is shared by both rows, so the second must not meet the first one's cards and
    // reader. The profile is written after this for the same reason.
    lab().reset();
    const QString profiles = lab().root() + "/etc/Velmora/ppf";
    QVERIFY(QDir().mkpath(profiles));
    KORPASSWDINFO profile = storedPinProfile("Inventory");
    profile.useUserPin = 2;  // generated: written to the PIN folder
    {
        // Scoped so that the profile store is gone before the station starts and reads the
        // profile.
        passwdDB store;
        QVERIFY(store.writeProfile("Generated.ppf", profile));
    }
    QVERIFY(lab().plug("Inventory Reader"));
    // The backend in the names keeps the rows apart. A manifest shared by both would break the
    // line counts below.
    const QString manifest = mStores.folder() + QStringLiteral("/station-%1.jsonl").arg(backend);
    const QString pins = mStores.folder() + QStringLiteral("/pins-%1").arg(backend);

    QProcess station;
    // Started without waiting for its end, as cards must be put in while it runs. With --count 2
    // it ends by itself after the second card.
    station.start(QStringLiteral(NK_CLI_BINARY), {"station", "--profile", "Generated.ppf", "--pins",
                                                  pins, "--manifest", manifest, "--count", "2"});
    QVERIFY(station.waitForStarted(10000));
    QByteArray started;
    // The text may arrive in pieces, so it is gathered: the macro evaluates the expression again
    // until it holds or 15 seconds are over. No card goes in before the station says it is
    // waiting.
    QTRY_VERIFY2_WITH_TIMEOUT(
        (started += station.readAllStandardOutput()).contains("waiting for cards"),
        "the station's start", 15000);
    QVERIFY(!lab().insert("Inventory Reader", {"--serial", "NKINV00000000001"}).isEmpty());
    // The manifest line tells that the station is through with the first card. Taking the card out
    // earlier could interrupt the work on it.
    QTRY_COMPARE_WITH_TIMEOUT(jsonLines(manifest).size(), 1, 15000);
    QVERIFY(lab().remove("Inventory Reader"));
    // This card is personalized already. The station skips it, yet it counts towards the two and
    // gets its line in the manifest.
    QVERIFY(!lab()
                 .insert("Inventory Reader", {"--serial", "NKINV00000000002", "--personalized",
                                              "--so-pin", "Old5678", "--user-pin", "Q7w8e9r0"})
                 .isEmpty());
    QVERIFY2(station.waitForFinished(30000), "the station's end");
    QCOMPARE(jsonLines(manifest).size(), 2);

    Run run = cli(with(url, {"inventory", "import-manifest", manifest}));
    QVERIFY2(run.status == 0, qPrintable(run.err));
    QVERIFY2(run.out.startsWith("2 lines of"), qPrintable(run.out));
    run = cli(with(url, {"inventory", "list", "--json"}));
    const QJsonArray cards = json(run).array();
    QCOMPARE(cards.size(), 2);
    QCOMPARE(cards.at(0).toObject().value("serial").toString(), QString("NKINV00000000001"));
    QCOMPARE(cards.at(0).toObject().value("state").toString(), QString("active"));
    QCOMPARE(cards.at(0).toObject().value("model").toString(), QString("Nordkey Lab Card"));
    // Skipped as personalized already: a card in use, without its issue.
    QCOMPARE(cards.at(1).toObject().value("state").toString(), QString("active"));
    QVERIFY(cards.at(1).toObject().value("issued").isNull());

    run = cli(with(url, {"inventory", "show", "NKINV00000000001", "--json"}));
    const QJsonArray events = json(run).object().value("events").toArray();
    QCOMPARE(events.size(), 1);
    const QJsonObject line = jsonLines(manifest).at(0);
    const QJsonObject event = events.at(0).toObject();
    // The expected values come from the manifest, not from literals, so the test proves that the
    // import carries them over unchanged.
    for (const char* key : {"outcome", "message", "profile", "profileSha256", "reader", "card"})
        QCOMPARE(event.value(key).toString(), line.value(key).toString());
    QCOMPARE(event.value("ms").toInt(), line.value("ms").toInt());
    // The station is named after the manifest file, without its folder.
    QCOMPARE(event.value("station").toString(), QFileInfo(manifest).fileName());
    // Compared as points in time, so the two may write the same moment differently.
    QCOMPARE(QDateTime::fromString(event.value("time").toString(), Qt::ISODateWithMs),
             QDateTime::fromString(line.value("time").toString(), Qt::ISODateWithMs));
    // No PIN of the card's PIN file anywhere in the record.
    QFile pinFile(pins + "/NKINV00000000001.pin");
    QVERIFY(pinFile.open(QIODevice::ReadOnly));
    // Takes what follows the first colon, trimmed: "a: 1234" gives 1234. run must still hold the
    // output of show here, so no other command may come in between. An empty value would fail the
    // check, because every text contains the empty one.
    for (const QByteArray& pinLine : pinFile.readAll().split('\n'))
        if (pinLine.contains(':'))
            QVERIFY(!run.out.toUtf8().contains(pinLine.mid(pinLine.indexOf(':') + 1).trimmed()));

    // Taken in again: nothing twice.
    run = cli(with(url, {"inventory", "import-manifest", manifest}));
    QVERIFY2(run.status == 0, qPrintable(run.err));
    run = cli(with(url, {"inventory", "show", "NKINV00000000001", "--json"}));
    QCOMPARE(json(run).object().value("events").toArray().size(), 1);

    const QString junk = mStores.folder() + "/junk.jsonl";
    // The first line is valid JSON and the second is not. The file is refused as a whole: the card
    // count further down stays at 2, so nothing of the first line was kept.
    QVERIFY(writeFile(junk, "{\"serial\":\"X\"}\nnot json\n"));
    run = cli(with(url, {"inventory", "import-manifest", junk}));
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("line 2 is no JSON object"), qPrintable(run.err));
    QCOMPARE(json(cli(with(url, {"inventory", "list", "--json"}))).array().size(), 2);
}

// Each store holds one holder named after the way that leads to it, so the printed id tells which
// store was opened. The order proved is option, then environment, then settings file.
void TestInventoryCli::storeChoice()
{
    const QString optionUrl = freshUrl("sqlite"), environmentUrl = freshUrl("sqlite"),
                  settingsUrl = freshUrl("postgresql");
    importHolders(optionUrl, "id\nfrom-option\n");
    importHolders(environmentUrl, "id\nfrom-environment\n");
    importHolders(settingsUrl, "id\nfrom-settings\n");
    const QString settingsFile = CInventoryLocation::settingsFile();
    {
        // The block ends before the binary runs, because the QSettings destructor writes the value
        // to the file.
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue("inventory", settingsUrl);
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A variable inherited from the caller's shell would beat the settings file and spoil the
    // first check.
    environment.remove("NORDKEY_INVENTORY");
    // Takes the environment by reference, so the variable inserted further down reaches the later
    // calls.
    const auto holders = [&](const QStringList& extra) {
        return cli(QStringList{"inventory", "holders", "list"} + extra, environment).out.trimmed();
    };
    QCOMPARE(holders({}), QString("from-settings"));
    environment.insert("NORDKEY_INVENTORY", environmentUrl);
    QCOMPARE(holders({}), QString("from-environment"));
    // The variable and the settings file are both still in place, so the option wins over both.
    QCOMPARE(holders({"--inventory", optionUrl}), QString("from-option"));
    // Left behind, the file would steer later runs that name no store.
    QFile::remove(settingsFile);
}

void TestInventoryCli::defaultStoreIsPrivate()
{
    QTemporaryDir data;
    QVERIFY(data.isValid());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove("NORDKEY_INVENTORY");
    // The share folder does not exist yet, so the program has to create the whole path.
    environment.insert("XDG_DATA_HOME", data.path() + "/share");
    const QString csv = mStores.folder() + "/default.csv";
    QVERIFY(writeFile(csv, "id,name\nd1,Dee\n"));
    // storeChoice removes this file itself, but not when one of its checks fails first.
    QFile::remove(CInventoryLocation::settingsFile());
    const Run run = cli({"inventory", "holders", "import", csv}, environment);
    QVERIFY2(run.status == 0, qPrintable(run.err));
    const QString folder = data.path() + "/share/nordkey-format";
    QVERIFY2(run.out.contains(folder + "/inventory.sqlite"), qPrintable(run.out));
    struct stat st;
    QCOMPARE(::stat(QFile::encodeName(folder).constData(), &st), 0);
    // The mask drops the file type bits. 0700 for the folder and 0600 for the database keep other
    // users out; a usual umask of 022 alone would leave 0755 and 0644.
    QCOMPARE(int(st.st_mode & 0777), 0700);
    QCOMPARE(::stat(QFile::encodeName(folder + "/inventory.sqlite").constData(), &st), 0);
    QCOMPARE(int(st.st_mode & 0777), 0600);
    // A second process finds the same store without being told where it is. The line has five
    // fields, the last three empty.
    QCOMPARE(cli({"inventory", "holders", "list"}, environment).out, QString("d1\tDee\t\t\t\n"));
}

void TestInventoryCli::unopenableStore()
{
    // For PostgreSQL a host that starts with a slash is the folder of the server's socket. This
    // one does not exist, so the connection fails without any network.
    Run run = cli({"inventory", "list", "--inventory",
                   "postgresql://nordkey:s3cret@/inventory?host=" + mStores.folder() + "/nowhere"});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.startsWith("nordkey-format: The inventory "
                                "postgresql://nordkey@/inventory?host=" +
                                mStores.folder() + "/nowhere could not be opened: "),
             qPrintable(run.err));
    // The prefix above shows the URL without its password. This covers the rest of the message
    // too, where the reason for the failure follows.
    QVERIFY(!run.err.contains("s3cret"));
    // Unlike the default store, a path given by the user does not get its missing folder created.
    run = cli(
        {"inventory", "list", "--inventory", "sqlite://" + mStores.folder() + "/no/such.sqlite"});
    QCOMPARE(run.status, 1);
    QVERIFY2(run.err.contains(mStores.folder() + "/no/such.sqlite could not be opened"),
             qPrintable(run.err));
    // A scheme that is not known is a usage error, 2, while a well-formed location that cannot be
    // opened gives 1.
    run = cli({"inventory", "list", "--inventory", "oracle://x"});
    QCOMPARE(run.status, 2);
    run = cli({"inventory", "frobnicate"});
    QCOMPARE(run.status, 2);
    QVERIFY2(run.err.contains("Unknown inventory command: frobnicate"), qPrintable(run.err));
}

// Runs on QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TestInventoryCli)
#include "tst_inventorycli.moc"

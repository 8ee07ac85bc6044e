// The inventory's store on both backends: SQLite in a temporary folder and a real
// PostgreSQL started for the test. One table of cases, each run against both.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSettings>
#include <QTemporaryDir>
#include <QtTest>
#include <map>
#include <memory>
#include <thread>

#include "inventory/holdercsv.h"
#include "inventory/inventory.h"
#include "inventory/schema.h"
#include "inventory/sqlconnection.h"
#include "tests/inventory/inventorystores.h"

namespace {

// Builds the location straight from the URL, labelled as if it came from the command option. It
// goes around CInventoryLocation::resolve, so neither the environment nor a settings file can turn
// a case towards another store. locationOrder is the case that tests resolve.
CInventoryLocation at(const QString& url)
{
    return CInventoryLocation::fromUrl(url, CInventoryLocation::Source::Option);
}

// The event that issueOf puts into an issue. It sets neither id nor time; a case that depends on
// one sets it itself, as retriedEventRecordedOnce does with the id and continuedIssue with the
// time.
CInventoryEvent formatEvent()
{
    CInventoryEvent event;
    event.operation = QStringLiteral("format");
    event.outcome = QStringLiteral("personalized");
    event.reader = QStringLiteral("Test Reader");
    event.card = QStringLiteral("Nordkey Lab Card");
    event.setLocalIdentity();
    return event;
}

// The smallest issue that recordIssued takes: no key pairs, no certificates. Left as it is, it
// makes the card active; a caller sets complete to false for an incomplete one. With temporaryDays
// at 0 it is an ordinary card, with 7 it runs out after a week. The holder has to be imported
// first, or the recording is refused.
CIssue issueOf(const QString& serial, const QString& holder, int temporaryDays = 0)
{
    CIssue issue;
    issue.card.serial = serial;
    issue.card.model = QStringLiteral("Nordkey Lab Card");
    issue.holderId = holder;
    issue.temporaryDays = temporaryDays;
    issue.event = formatEvent();
    return issue;
}

// An empty name is replaced by one made from the id, so holderOf("H3") is named "Holder H3". The
// other fields stay as a new CHolder has them.
CHolder holderOf(const QString& id, const QString& name = QString())
{
    CHolder holder;
    holder.id = id;
    holder.name = name.isEmpty() ? QStringLiteral("Holder ") + id : name;
    return holder;
}

// Gives the card's state or, when show fails, the error text in its place. A failed comparison
// then prints the reason, and a case can look for the words "no card" to show that a serial was
// not recorded.
QString stateOf(CInventory& store, const QString& serial)
{
    CCardDetail detail;
    CInventoryError error;
    return store.show(serial, &detail, &error) ? detail.card.state : error.message;
}

// Reads the first column of the first row through the store's own connection. A failed query and
// an empty result both give -1, which no COUNT can return, so a missing table fails a comparison
// with 0 instead of passing for an empty one.
qint64 scalar(CInventory& store, const char* sql, const CSqlParams& params = {})
{
    CSqlRows rows;
    CSqlFailure failure;
    if (!store.connection().exec(sql, params, &rows, &failure) || rows.rows.empty())
        return -1;
    return rows.rows.front().front().integer();
}

}  // namespace

// QtTest calls the private slots in the order they are declared, initTestCase before them and
// cleanupTestCase after. A slot ending in _data fills the table for the slot of the same name,
// which then runs once per row. Most cases work in the two shared stores and keep apart through
// their own serials and holders; a case that counts whole tables, changes the schema version or
// loses its connection opens a store of its own.
class TestInventory : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void migratesFromEmpty_data() { backends(); }
    void migratesFromEmpty();
    void migratesFromPreviousVersion_data() { backends(); }
    void migratesFromPreviousVersion();
    void refusesNewerVersion_data() { backends(); }
    void refusesNewerVersion();
    void markTransitions_data();
    void markTransitions();
    void wipe_data() { backends(); }
    void wipe();
    void oneActiveCardPerHolder_data() { backends(); }
    void oneActiveCardPerHolder();
    void temporaryCard_data() { backends(); }
    void temporaryCard();
    void endedCardNotIssued_data() { backends(); }
    void endedCardNotIssued();
    void retriedEventRecordedOnce_data() { backends(); }
    void retriedEventRecordedOnce();
    void continuedIssue_data() { backends(); }
    void continuedIssue();
    void listFilters_data() { backends(); }
    void listFilters();
    void csvRecords_data();
    void csvRecords();
    void csvHolders_data();
    void csvHolders();
    void importHolders_data() { backends(); }
    void importHolders();
    void claims_data() { backends(); }
    void claims();
    void twoProcessesClaimAtOnce_data() { backends(); }
    void twoProcessesClaimAtOnce();
    void unopenableStore_data();
    void unopenableStore();
    void serverStoppedMidway();
    void lostConnectionRetried();
    void busyStoreWaitedFor();
    void locationOrder();
    void shownWithoutPassword_data();
    void shownWithoutPassword();

private:
    // Declared outside the slots, or QtTest would run it as a case.
    void backends() { CInventoryStores::backendRows(); }
    // A new, empty store of the backend.
    QString freshUrl(const QString& backend) { return mStores.freshUrl(backend); }
    // The store shared by the cases that need no store of their own.
    CInventory& shared(const QString& backend) { return *mShared.at(backend); }
    // A serial number no other case uses.
    QString serial(const char* tag) { return QStringLiteral("S%1-%2").arg(++mSerials).arg(tag); }
    // Imports a holder with an id of its own and returns that id. Each call gives a holder without
    // a card, so the rule of one active card per holder does not get in the way between cases
    // sharing a store.
    QString holder(CInventory& store)
    {
        const QString id = QStringLiteral("H%1").arg(++mHolders);
        CInventoryError error;
        // QVERIFY2 leaves its function with a plain return, which does not compile in one that
        // returns a QString. Inside the lambda it leaves just the lambda: the failure is still
        // counted against the running case, and the id is returned either way.
        [&] {
            QVERIFY2(store.importHolders({holderOf(id)}, nullptr, nullptr, &error),
                     qPrintable(error.message));
        }();
        return id;
    }
    // Brings a new card into state in store.
    QString cardIn(CInventory& store, ECardState state);

    // Declared before mShared and so destroyed after it: the stores close while the temporary
    // folder and the server object still exist. Keep this order.
    CInventoryStores mStores;
    // Keyed by backend name, "sqlite" and "postgresql", and filled by initTestCase. shared() reads
    // it with at(), which throws on a name that is not there.
    std::map<QString, std::unique_ptr<CInventory>> mShared;
    // Counts on through the whole run, over all cases and rows, because cards stay in the shared
    // stores after a case ends. The first serials look like S1-c and S2-w.
    int mSerials = 0;
    int mHolders = 0;
};

// The server has to run before the first freshUrl("postgresql"), which creates a database on it.
// When a check fails here QtTest runs none of the cases, so they may rely on both shared stores
// being open.
void TestInventory::initTestCase()
{
    QString why;
    QVERIFY2(mStores.start(&why), qPrintable(why));
    for (const char* backend : CInventoryStores::kBackends) {
        CInventoryError error;
        mShared[QString::fromLatin1(backend)] =
            CInventory::open(at(freshUrl(QString::fromLatin1(backend))), &error);
        QVERIFY2(mShared[QString::fromLatin1(backend)], qPrintable(error.message));
    }
}

// Closes the shared stores while the server still runs, ahead of the destruction of the members.
void TestInventory::cleanupTestCase() { mShared.clear(); }

// Brings a card into the state by the calls the tool itself would make, not by writing the state
// into the table. Apart from Blank, each card gets a new holder, so an active card from an earlier
// call cannot cause a refusal.
QString TestInventory::cardIn(CInventory& store, ECardState state)
{
    const QString card = serial("c");
    CInventoryError error;
    bool ok = true;
    switch (state) {
    // An event for a serial the store has not seen creates the card, and without an issue it is
    // blank and has no holder.
    case ECardState::Blank: {
        CCardFacts facts;
        facts.serial = card;
        CInventoryEvent event;
        event.operation = QStringLiteral("label");
        ok = store.recordEvent(facts, event, &error);
        break;
    }
    // The same recording as for an active card, with complete set to false: the card has its
    // holder but does not count as issued.
    case ECardState::Incomplete: {
        CIssue issue = issueOf(card, holder(store));
        issue.complete = false;
        ok = store.recordIssued(issue, &error);
        break;
    }
    // Suspended, Lost and Retired can each be reached from Active by a single mark, so the card is
    // issued first and then marked. Such a card has two events behind it, an active one has one.
    default:
        ok = store.recordIssued(issueOf(card, holder(store)), &error);
        if (ok && state != ECardState::Active)
            ok = store.mark(card, state, QString(), CInventoryEvent(), &error);
    }
    // The function returns a value, so it cannot use QVERIFY2. A failure is printed as a warning
    // and the serial returned all the same; the case notices when the card's state is not the one
    // it expects.
    if (!ok)
        qWarning("%s", qPrintable(error.message));
    return card;
}

// Opening an empty store creates the whole schema without a separate step, and opening it again
// changes nothing.
void TestInventory::migratesFromEmpty()
{
    QFETCH(QString, backend);
    CInventoryError error;
    std::unique_ptr<CInventory> store = CInventory::open(at(freshUrl(backend)), &error);
    QVERIFY2(store, qPrintable(error.message));
    QCOMPARE(scalar(*store, "SELECT MAX(version) FROM schema_version"),
             qint64(NkInventorySchema::currentVersion()));
    // MAX alone would also be right with a row for each migration. The count shows that the table
    // holds one row, the version the store is at.
    QCOMPARE(scalar(*store, "SELECT COUNT(*) FROM schema_version"), qint64(1));
    // Shows two things at once: the table exists, since scalar would give -1 otherwise, and the
    // migrations put no rows into it.
    for (const char* sql : {"SELECT COUNT(*) FROM holders", "SELECT COUNT(*) FROM cards",
                            "SELECT COUNT(*) FROM key_pairs", "SELECT COUNT(*) FROM certificates",
                            "SELECT COUNT(*) FROM events", "SELECT COUNT(*) FROM claims"})
        QCOMPARE(scalar(*store, sql), qint64(0));
    // Opened again: nothing to do, the same version.
    const QString url = store->location().url;
    // The URL was copied out first because the location belongs to the store that is closed here.
    // Closing before opening makes the second open read what is really stored.
    store.reset();
    store = CInventory::open(at(url), &error);
    QVERIFY2(store, qPrintable(error.message));
    QCOMPARE(scalar(*store, "SELECT COUNT(*) FROM schema_version"), qint64(1));
}

// Makes a store at an old version, puts rows into it, closes it and opens it in the normal way.
// The rows have to survive the migrations and be readable through the present methods.
void TestInventory::migratesFromPreviousVersion()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    // Version 1, before the claims and what a revocation keeps: every migration after it runs.
    const int previous = 1;
    CInventoryError error;
    {
        // openAtVersion stops at the version it is given, where open goes on to the current one.
        // The block around it closes this connection before the migrating one is opened.
        std::unique_ptr<CInventory> old = CInventory::openAtVersion(at(url), previous, &error);
        QVERIFY2(old, qPrintable(error.message));
        QCOMPARE(scalar(*old, "SELECT MAX(version) FROM schema_version"), qint64(previous));
        // What a store of that version holds, written as that version's tool wrote it.
        CSqlFailure failure;
        ISqlConnection& sql = old->connection();
        // The three rows hang together: the card names holder H-old and the certificate names card
        // OLD1. show() has to find all three again from the serial after the migration.
        QVERIFY2(sql.exec("INSERT INTO holders (id, name, updated) VALUES ('H-old', 'Old Holder',"
                          " '2026-01-01T00:00:00.000Z')",
                          {}, nullptr, &failure),
                 qPrintable(failure.text));
        QVERIFY2(sql.exec("INSERT INTO cards (serial, state, holder_id, updated) VALUES"
                          " ('OLD1', 'active', 'H-old', '2026-01-01T00:00:00.000Z')",
                          {}, nullptr, &failure),
                 qPrintable(failure.text));
        QVERIFY2(sql.exec("INSERT INTO certificates (serial, sha256, not_after, created) VALUES"
                          " ('OLD1', 'ab12', '2027-06-01T00:00:00.000Z',"
                          " '2026-01-01T00:00:00.000Z')",
                          {}, nullptr, &failure),
                 qPrintable(failure.text));
        // Not there before the migration.
        QVERIFY(!sql.exec("SELECT COUNT(*) FROM claims", {}, nullptr, &failure));
    }
    std::unique_ptr<CInventory> store = CInventory::open(at(url), &error);
    QVERIFY2(store, qPrintable(error.message));
    QCOMPARE(scalar(*store, "SELECT MAX(version) FROM schema_version"),
             qint64(NkInventorySchema::currentVersion()));
    CCardDetail detail;
    // The card's notAfter was not written into its row above. It comes from the certificate's
    // not_after, so this also shows that the two are still linked.
    QVERIFY2(store->show("OLD1", &detail, &error), qPrintable(error.message));
    QCOMPARE(detail.card.state, QString("active"));
    QCOMPARE(detail.holder.name, QString("Old Holder"));
    QCOMPARE(detail.card.notAfter, QString("2027-06-01T00:00:00.000Z"));
    QCOMPARE(int(detail.certificates.size()), 1);
    QCOMPARE(detail.certificates.front().revocation, QString());
    // Looks at the columns that the old INSERT did not name. The texts have to be empty strings,
    // not NULL: pem = '' is not true for NULL, and a column left NULL in old rows would make the
    // count 0.
    QCOMPARE(scalar(*store, "SELECT COUNT(*) FROM certificates WHERE pem = ''"
                            " AND revocation_message = '' AND revocation_time IS NULL"),
             qint64(1));
    // The new version's table works: the old holder has a card, a new one is claimed.
    QVERIFY(store->importHolders({holderOf("H-new")}, nullptr, nullptr, &error));
    CHolderClaim claim;
    // H-old comes first in the list but holds the active card OLD1, so the claim passes over it
    // and takes H-new.
    QCOMPARE(store->claimNextHolder({"H-old", "H-new"}, "s", 60, &claim, &error),
             CInventory::EClaim::Claimed);
    QCOMPARE(claim.holderId, QString("H-new"));
}

// A store written by a newer version must not be opened, let alone changed, by a tool that does
// not know its schema.
void TestInventory::refusesNewerVersion()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    CInventoryError error;
    {
        std::unique_ptr<CInventory> store = CInventory::open(at(url), &error);
        QVERIFY2(store, qPrintable(error.message));
        CSqlFailure failure;
        // Sets the version directly, to a number above the current one. The store is closed at the
        // end of the block, so the next open reads the version afresh.
        QVERIFY(store->connection().exec("UPDATE schema_version SET version = 99", {}, nullptr,
                                         &failure));
    }
    std::unique_ptr<CInventory> store = CInventory::open(at(url), &error);
    QVERIFY(!store);
    QCOMPARE(error.kind, CInventoryError::Kind::Store);
    // The message has to name the store as shown() gives it, the form without a password, and not
    // by the raw URL.
    QVERIFY2(error.message.contains(at(url).shown()), qPrintable(error.message));
    // The version found is part of the message, so the user can see how far the store is ahead of
    // the tool.
    QVERIFY2(error.message.contains("99"), qPrintable(error.message));
}

// Makes a row for each combination: 2 backends x 6 starting states x 4 targets = 48 rows. 11 of
// the 24 pairs per backend are allowed; the other 13 have to be refused.
void TestInventory::markTransitions_data()
{
    QTest::addColumn<QString>("backend");
    QTest::addColumn<int>("from");
    QTest::addColumn<int>("to");
    QTest::addColumn<bool>("allowed");
    // Blank and Incomplete are no targets here: a card becomes blank by a wipe and incomplete by
    // an unfinished issue.
    const ECardState targets[] = {ECardState::Suspended, ECardState::Active, ECardState::Lost,
                                  ECardState::Retired};
    // Every state, into every state a mark may name.
    const std::map<ECardState, QList<ECardState>> allowed = {
        {ECardState::Blank, {ECardState::Lost, ECardState::Retired}},
        {ECardState::Incomplete, {ECardState::Lost, ECardState::Retired}},
        {ECardState::Active, {ECardState::Suspended, ECardState::Lost, ECardState::Retired}},
        {ECardState::Suspended, {ECardState::Active, ECardState::Lost, ECardState::Retired}},
        {ECardState::Lost, {ECardState::Retired}},
        {ECardState::Retired, {}},
    };
    for (const char* backend : CInventoryStores::kBackends)
        for (const auto& from : allowed)
            for (ECardState to : targets)
                QTest::addRow("%s %s to %s", backend, qPrintable(cardStateName(from.first)),
                              qPrintable(cardStateName(to)))
                    << QString::fromLatin1(backend) << int(from.first) << int(to)
                    << from.second.contains(to);
}

// Tries one pair of states and checks both outcomes fully: an allowed mark changes the state and
// adds one event, a refused one changes neither. The states travel through the table as int and
// are cast back here.
void TestInventory::markTransitions()
{
    QFETCH(QString, backend);
    QFETCH(int, from);
    QFETCH(int, to);
    QFETCH(bool, allowed);
    CInventory& store = shared(backend);
    const QString card = cardIn(store, ECardState(from));
    // Catches a cardIn that failed, which just warned. Without this check a card in the wrong
    // state could give the expected refusal for the wrong reason.
    QCOMPARE(stateOf(store, card), cardStateName(ECardState(from)));
    CCardDetail before;
    CInventoryError error;
    // The card already has one or two events from cardIn, depending on the state, so the later
    // checks compare with this number and not with a fixed one.
    QVERIFY(store.show(card, &before, &error));

    CInventoryEvent event;
    event.user = QStringLiteral("admin");
    const bool marked = store.mark(card, ECardState(to), "found in a drawer", event, &error);
    QCOMPARE(marked, allowed);
    CCardDetail after;
    QVERIFY(store.show(card, &after, &error));
    // A refusal is of the kind Refused, not Store: the database worked and the rules said no. The
    // message names the card.
    if (!allowed) {
        QCOMPARE(error.kind, CInventoryError::Kind::Refused);
        QVERIFY2(error.message.contains(card), qPrintable(error.message));
        QCOMPARE(after.card.state, cardStateName(ECardState(from)));
        QCOMPARE(after.events.size(), before.events.size());
        return;
    }
    QCOMPARE(after.card.state, cardStateName(ECardState(to)));
    QCOMPARE(after.events.size(), before.events.size() + 1);
    // Events come oldest first, so the new one is at the back.
    const CInventoryEvent& last = after.events.back();
    // The event passed in carried just the user. The operation, both states and the reason were
    // filled in by mark from its arguments and from the card it found.
    QCOMPARE(last.operation, QString("mark"));
    QCOMPARE(last.stateFrom, cardStateName(ECardState(from)));
    QCOMPARE(last.stateTo, cardStateName(ECardState(to)));
    QCOMPARE(last.reason, QString("found in a drawer"));
    QCOMPARE(last.user, QString("admin"));
}

// A wipe empties the card but not its history: the holder and the certificate no longer belong to
// the card, while the key pair and the events stay on record. The state that follows depends on
// the one before: active becomes blank, lost and retired both end as retired.
void TestInventory::wipe()
{
    QFETCH(QString, backend);
    CInventory& store = shared(backend);
    const QString owner = holder(store);
    const QString card = serial("w");
    CIssue issue = issueOf(card, owner);
    // The key id a1b2 ties the certificate below to this pair. The wipe has to deal with both.
    issue.keyPairs.push_back({"a1b2", "EC P-256"});
    CCertificateFacts certificate;
    certificate.keyId = "a1b2";
    certificate.sha256 = "ff00";
    certificate.notAfter = QDateTime::currentDateTimeUtc().addDays(30);
    issue.certificates.push_back(certificate);
    CInventoryError error;
    QVERIFY2(store.recordIssued(issue, &error), qPrintable(error.message));

    // A wiped card is known by its serial alone; recordWiped finds the holder and the state in the
    // store.
    CCardFacts facts;
    facts.serial = card;
    CInventoryEvent event;
    event.operation = "wipe";
    event.outcome = "done";
    QVERIFY2(store.recordWiped(facts, event, &error), qPrintable(error.message));
    CCardDetail detail;
    QVERIFY(store.show(card, &detail, &error));
    QCOMPARE(detail.card.state, QString("blank"));
    // The card has lost its holder, yet the wipe's own event still names the owner further down.
    // That event is where a maintainer can see who had the card.
    QVERIFY(detail.card.holderId.isEmpty());
    QVERIFY(!detail.hasHolder);
    QVERIFY(detail.card.notAfter.isEmpty());  // no certificate on the card now
    // The row is still there and carries the time of removal. In continuedIssue the same field is
    // empty, which stands for a key still on the card.
    QCOMPARE(int(detail.keyPairs.size()), 1);
    QVERIFY(!detail.keyPairs.front().removed.isEmpty());  // kept for the record
    QCOMPARE(detail.events.back().operation, QString("wipe"));
    QCOMPARE(detail.events.back().holderId, owner);
    QCOMPARE(detail.events.back().stateTo, QString("blank"));
    // The holder may have another card now.
    QVERIFY2(store.recordIssued(issueOf(serial("w2"), owner), &error), qPrintable(error.message));

    // A lost card wiped was found again: retired, never blank.
    const QString lost = cardIn(store, ECardState::Lost);
    facts.serial = lost;
    QVERIFY2(store.recordWiped(facts, event, &error), qPrintable(error.message));
    QCOMPARE(stateOf(store, lost), QString("retired"));
    // Wiping a retired card is recorded without an error but does not bring it back into use.
    const QString retired = cardIn(store, ECardState::Retired);
    facts.serial = retired;
    QVERIFY2(store.recordWiped(facts, event, &error), qPrintable(error.message));
    QCOMPARE(stateOf(store, retired), QString("retired"));
}

// The rule is kept in three places, and each is tried: checkIssue before the card is written,
// recordIssued and mark when the change is recorded, and the database beneath them.
void TestInventory::oneActiveCardPerHolder()
{
    QFETCH(QString, backend);
    CInventory& store = shared(backend);
    const QString owner = holder(store);
    const QString first = serial("a"), second = serial("b");
    CInventoryError error;
    QVERIFY2(store.recordIssued(issueOf(first, owner), &error), qPrintable(error.message));

    // A second active card is refused, before the card is touched and when recorded.
    QVERIFY(!store.checkIssue(second, owner, false, &error));
    QCOMPARE(error.kind, CInventoryError::Kind::Refused);
    QCOMPARE(error.activeSerial, first);
    // Clears what checkIssue left behind. Otherwise the checks after recordIssued could pass on
    // the old kind and serial.
    error = CInventoryError();
    QVERIFY(!store.recordIssued(issueOf(second, owner), &error));
    QCOMPARE(error.kind, CInventoryError::Kind::Refused);
    QCOMPARE(error.activeSerial, first);
    QVERIFY2(error.message.contains(first) && error.message.contains(store.shown()),
             qPrintable(error.message));
    // The refused recording left nothing behind, not even a blank card: the serial is still
    // unknown to the store.
    QVERIFY(stateOf(store, second).contains("no card"));

    // Once the first is suspended the second is issued; the first cannot become active
    // again beside it.
    QVERIFY(store.mark(first, ECardState::Suspended, QString(), CInventoryEvent(), &error));
    QVERIFY2(store.checkIssue(second, owner, false, &error), qPrintable(error.message));
    QVERIFY2(store.recordIssued(issueOf(second, owner), &error), qPrintable(error.message));
    // Going back to active is held to the same rule as a new issue. activeSerial now names the
    // second card, the one in the way, and the first stays suspended.
    QVERIFY(!store.mark(first, ECardState::Active, QString(), CInventoryEvent(), &error));
    QCOMPARE(error.activeSerial, second);
    QCOMPARE(stateOf(store, first), QString("suspended"));
    // Lost: the first may be active again.
    QVERIFY(store.mark(second, ECardState::Lost, QString(), CInventoryEvent(), &error));
    QVERIFY2(store.mark(first, ECardState::Active, QString(), CInventoryEvent(), &error),
             qPrintable(error.message));

    // The database itself holds to it, whatever a writer reads first.
    CSqlFailure failure;
    // At this point the first card is active and the second lost. The plain UPDATE goes around the
    // checks of CInventory and is stopped by the database, and both backends have to report that
    // as Kind::Unique.
    QVERIFY(!store.connection().exec("UPDATE cards SET state = 'active' WHERE serial = $1",
                                     {second}, nullptr, &failure));
    QCOMPARE(failure.kind, CSqlFailure::Kind::Unique);

    // A holder the inventory does not know gets no card.
    QVERIFY(!store.recordIssued(issueOf(serial("x"), "nobody-here"), &error));
    QCOMPARE(error.kind, CInventoryError::Kind::Refused);
    QVERIFY2(error.message.contains("nobody-here"), qPrintable(error.message));
}

// A temporary card is the exception to one active card per holder: it is issued while the holder's
// own card stays active.
void TestInventory::temporaryCard()
{
    QFETCH(QString, backend);
    CInventory& store = shared(backend);
    const QString owner = holder(store);
    const QString own = serial("own"), spare = serial("tmp");
    CInventoryError error;
    QVERIFY(store.recordIssued(issueOf(own, owner), &error));
    // The third argument says that the card is to be temporary. With false the same situation is
    // refused, as oneActiveCardPerHolder shows.
    QVERIFY2(store.checkIssue(spare, owner, true, &error), qPrintable(error.message));
    CIssue issue = issueOf(spare, owner, 7);
    QVERIFY2(store.recordIssued(issue, &error), qPrintable(error.message));
    CCardDetail detail;
    QVERIFY(store.show(spare, &detail, &error));
    QCOMPARE(detail.card.state, QString("active"));
    QVERIFY(detail.card.temporary);
    const QDateTime expires = QDateTime::fromString(detail.card.expires, Qt::ISODateWithMs);
    // days holds seconds: 7 x 86400 = 604800. The expiry was worked out a moment ago, so no more
    // than that can be left; the lower bound of 604200 allows 600 s for a slow run.
    const qint64 days = QDateTime::currentDateTimeUtc().secsTo(expires);
    QVERIFY2(days > 7 * 86400 - 600 && days <= 7 * 86400, qPrintable(detail.card.expires));
    // Due within 8 days, not within 6.
    std::vector<CCardSummary> cards;
    CListFilter filter;
    // The store is shared, so the holder's id keeps other cases' cards out of the count. The
    // holder's own card has neither a certificate nor an expiry and is not counted as expiring.
    filter.holderId = owner;
    filter.expiringDays = 8;
    QVERIFY(store.list(filter, &cards, &error));
    QCOMPARE(int(cards.size()), 1);
    QCOMPARE(cards.front().serial, spare);
    filter.expiringDays = 6;
    QVERIFY(store.list(filter, &cards, &error));
    QCOMPARE(int(cards.size()), 0);
}

// Lost and retired cards cannot be issued again, whoever the holder is.
void TestInventory::endedCardNotIssued()
{
    QFETCH(QString, backend);
    CInventory& store = shared(backend);
    for (ECardState state : {ECardState::Lost, ECardState::Retired}) {
        const QString card = cardIn(store, state);
        CInventoryError error;
        // No holder is named, so the refusal can only come from the card's own state.
        QVERIFY(!store.checkIssue(card, QString(), false, &error));
        QCOMPARE(error.kind, CInventoryError::Kind::Refused);
        // A new holder without a card, so that the refusal is not the one about a second active
        // card.
        QVERIFY(!store.recordIssued(issueOf(card, holder(store)), &error));
        QCOMPARE(error.kind, CInventoryError::Kind::Refused);
        QCOMPARE(stateOf(store, card), cardStateName(state));
    }
}

// Recording is made to be repeated. When a commit's answer is lost the writer cannot know whether
// the event was stored, so it sends it again, and the event's id is what tells the two apart from
// two separate events.
void TestInventory::retriedEventRecordedOnce()
{
    QFETCH(QString, backend);
    CInventory& store = shared(backend);
    CCardFacts facts;
    facts.serial = serial("r");
    CInventoryEvent event;
    // Set by hand so that both calls carry the same id. The serial in it keeps it apart from other
    // events in the shared store.
    event.id = QStringLiteral("fixed-%1").arg(facts.serial);
    event.operation = "label";
    event.outcome = "done";
    CInventoryError error;
    // A try whose commit was lost is made again with the same event: recorded once.
    QVERIFY(store.recordEvent(facts, event, &error));
    // The repeat succeeds as well. To the caller an event already stored is no error.
    QVERIFY(store.recordEvent(facts, event, &error));
    CCardDetail detail;
    QVERIFY(store.show(facts.serial, &detail, &error));
    QCOMPARE(int(detail.events.size()), 1);
    QCOMPARE(detail.events.front().id, event.id);
}

// A station's key step finishes the issue its personalization left incomplete: the card
// becomes active with what it holds and what the step wrote, issued when it was personalized.
void TestInventory::continuedIssue()
{
    QFETCH(QString, backend);
    CInventory& store = shared(backend);
    const QString owner = holder(store);
    const QString card = serial("k");
    CInventoryError error;
    CHolderClaim claim;
    // The station "desk" claims the holder for 600 s, longer than the case takes, so the claim can
    // end by the finished issue and not by running out.
    QCOMPARE(store.claimNextHolder({owner}, "desk", 600, &claim, &error),
             CInventory::EClaim::Claimed);
    CIssue first = issueOf(card, owner);
    first.complete = false;
    // A minute in the past, so that the time of personalization differs from the time of the
    // finishing step. Otherwise the check of issuedAt below could not tell which of them was kept.
    first.event.time = QDateTime::currentDateTimeUtc().addSecs(-60);
    QVERIFY2(store.recordIssued(first, &error), qPrintable(error.message));
    CInventoryEvent keygen = formatEvent();
    keygen.operation = "keygen";
    // The key pair is recorded on its own while the card is incomplete. The finishing issue does
    // not repeat it.
    QVERIFY(store.recordKeyPair(first.card, {"aa01", "EC P-256"}, keygen, &error));
    // Incomplete: the holder holds no active card yet, and stays claimed.
    CHolderClaim other;
    QCOMPARE(store.claimNextHolder({owner}, "other", 600, &other, &error),
             CInventory::EClaim::AllBusy);

    CIssue done = issueOf(card, owner);
    // Says that this issue goes on with the recorded one and does not replace it: the key pair
    // aa01 has to stay although this issue lists no key pairs.
    done.continues = true;
    // The claim's id lets the recording end the claim together with the issue.
    done.claimId = claim.claimId;
    done.event.operation = "import-cert";
    done.event.outcome = "done";
    CCertificateFacts certificate;
    certificate.keyId = "aa01";
    certificate.sha256 = "cafe";
    certificate.notAfter = QDateTime::currentDateTimeUtc().addDays(30);
    done.certificates.push_back(certificate);
    QVERIFY2(store.recordIssued(done, &error), qPrintable(error.message));
    CCardDetail detail;
    QVERIFY(store.show(card, &detail, &error));
    QCOMPARE(detail.card.state, QString("active"));
    QCOMPARE(detail.card.holderId, owner);
    // The time of the first event, 60 s back, and not that of the import that made the card
    // active. inventoryTime writes it in the form the store keeps.
    QCOMPARE(detail.card.issuedAt, inventoryTime(first.event.time));
    QCOMPARE(int(detail.keyPairs.size()), 1);
    // An empty removed means that the key is still on the card.
    QVERIFY(detail.keyPairs.front().removed.isEmpty());
    QCOMPARE(int(detail.certificates.size()), 1);
    QCOMPARE(detail.events.back().stateFrom, QString("incomplete"));
    QCOMPARE(detail.events.back().stateTo, QString("active"));
    // The claim ended with it: every holder issued.
    QCOMPARE(store.claimNextHolder({owner}, "other", 600, &other, &error),
             CInventory::EClaim::AllIssued);
}

// Works in a store of its own, because the first check counts all cards and would see other cases'
// cards in the shared one.
void TestInventory::listFilters()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    CInventoryError error;
    std::unique_ptr<CInventory> store = CInventory::open(at(url), &error);
    QVERIFY2(store, qPrintable(error.message));
    QVERIFY(store->importHolders({holderOf("h1", "Ann"), holderOf("h2", "Bob")}, nullptr, nullptr,
                                 &error));
    // C1 gets two certificates, ending in 10 and in 400 days, to show which of them the list goes
    // by.
    CIssue soon = issueOf("C1", "h1");
    CCertificateFacts certificate;
    certificate.sha256 = "01";
    certificate.notAfter = QDateTime::currentDateTimeUtc().addDays(10);
    soon.certificates.push_back(certificate);
    certificate.sha256 = "02";
    certificate.notAfter = QDateTime::currentDateTimeUtc().addDays(400);
    soon.certificates.push_back(certificate);
    QVERIFY(store->recordIssued(soon, &error));
    CIssue later = issueOf("C2", "h2");
    // certificate still holds the values set last, so C2 gets the one that ends in 400 days.
    later.certificates.push_back(certificate);
    QVERIFY(store->recordIssued(later, &error));
    QVERIFY(store->mark("C2", ECardState::Suspended, QString(), CInventoryEvent(), &error));

    std::vector<CCardSummary> cards;
    // A filter with nothing set lists every card, with the holder's name joined in and C1 ahead of
    // C2.
    QVERIFY(store->list(CListFilter(), &cards, &error));
    QCOMPARE(int(cards.size()), 2);
    QCOMPARE(cards.front().serial, QString("C1"));
    QCOMPARE(cards.front().holderName, QString("Ann"));
    // The earliest notAfter of the card's certificates.
    QCOMPARE(cards.front().notAfter, inventoryTime(soon.certificates.front().notAfter));
    CListFilter filter;
    filter.state = "suspended";
    QVERIFY(store->list(filter, &cards, &error));
    QCOMPARE(int(cards.size()), 1);
    QCOMPARE(cards.front().serial, QString("C2"));
    // Begins again from an empty filter so that a single condition is tested at a time; the state
    // set before would otherwise still apply.
    filter = CListFilter();
    filter.holderId = "h1";
    QVERIFY(store->list(filter, &cards, &error));
    QCOMPARE(int(cards.size()), 1);
    QCOMPARE(cards.front().serial, QString("C1"));
    filter = CListFilter();
    // C1 is due in 10 days and is listed, C2 in 400 and is not.
    filter.expiringDays = 30;
    QVERIFY(store->list(filter, &cards, &error));
    QCOMPARE(int(cards.size()), 1);
    QCOMPARE(cards.front().serial, QString("C1"));
}

// Each row gives the bytes, the records expected from them and the expected error, empty where
// parsing succeeds. In the rows with an error the records are not compared.
void TestInventory::csvRecords_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QList<QStringList>>("records");
    QTest::addColumn<QString>("error");
    using L = QList<QStringList>;
    QTest::newRow("plain") << QByteArray("a,b\n1,2\n") << L{{"a", "b"}, {"1", "2"}} << QString();
    QTest::newRow("crlf, no last line end")
        << QByteArray("a,b\r\n1,2") << L{{"a", "b"}, {"1", "2"}} << QString();
    // Inside quotes a comma is text and a doubled quote stands for one: "say ""hi""" is read as
    // say "hi".
    QTest::newRow("quoted comma and quote") << QByteArray("a,b\n\"x, y\",\"say \"\"hi\"\"\"\n")
                                            << L{{"a", "b"}, {"x, y", "say \"hi\""}} << QString();
    // The line end inside the quotes is kept byte for byte as CR LF; it is not turned into a plain
    // LF.
    QTest::newRow("line break in a field") << QByteArray("a,b\n\"two\r\nlines\",z\n")
                                           << L{{"a", "b"}, {"two\r\nlines", "z"}} << QString();
    // A line of two commas is a record of three empty fields. It is not a blank line, which the
    // next row shows to be skipped.
    QTest::newRow("empty fields") << QByteArray("a,b,c\n,,\n") << L{{"a", "b", "c"}, {"", "", ""}}
                                  << QString();
    QTest::newRow("blank lines skipped")
        << QByteArray("a\n\n1\n\n") << L{{"a"}, {"1"}} << QString();
    // The mark has to go before the header is read, or the first column would not be named id. In
    // the literal the last escape ends at the i because that is no hexadecimal digit; a letter
    // from a to f there would be taken into it.
    QTest::newRow("byte order mark")
        << QByteArray("\xEF\xBB\xBFid\n7\n") << L{{"id"}, {"7"}} << QString();
    QTest::newRow("UTF-8") << QByteArray("n\nJ\xC3\xBCrgen\n") << L{{"n"}, {"J\u00fcrgen"}}
                           << QString();
    // The error names the line on which the quote opened, not the end of the data where the parser
    // noticed it.
    QTest::newRow("unterminated quote")
        << QByteArray("a\n\"open\n") << L{} << QString("line 2: a quoted field that does not end");
    QTest::newRow("quote inside a field")
        << QByteArray("a\nO\"Brien\n") << L{}
        << QString("line 2: a quote inside a field that does not begin with one");
    QTest::newRow("text after a closing quote")
        << QByteArray("a\n\"x\"y\n") << L{}
        << QString("line 2: text after the closing quote of a field");
    QTest::newRow("line counted through a quoted break")
        << QByteArray("a\n\"1\n2\"\n\"x\"y\n") << L{}
        << QString("line 4: text after the closing quote of a field");
}

// Parses the bytes and then, where that succeeded, writes the records with NkCsv::line and parses
// them once more. The second pass tests the quoting in line against the rules of parse.
void TestInventory::csvRecords()
{
    QFETCH(QByteArray, data);
    QFETCH(QList<QStringList>, records);
    QFETCH(QString, error);
    std::vector<QStringList> parsed;
    QString why;
    // parse returns true just when the row expects no error, and the next check also wants the
    // error text to stay empty on success.
    QCOMPARE(NkCsv::parse(data, &parsed, &why), error.isEmpty());
    QCOMPARE(why, error);
    if (error.isEmpty())
        QCOMPARE(QList<QStringList>(parsed.begin(), parsed.end()), records);
    // What the tool writes reads back as it was.
    if (error.isEmpty()) {
        // line ends each record itself, so the pieces are joined with nothing between them.
        QString written;
        for (const QStringList& record : records)
            written += NkCsv::line(record);
        std::vector<QStringList> again;
        QVERIFY(NkCsv::parse(written.toUtf8(), &again, &why));
        QCOMPARE(QList<QStringList>(again.begin(), again.end()), records);
    }
}

// The first row is a good file and csvHolders checks what is read from it; the others are each
// refused with an exact message.
void TestInventory::csvHolders_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("error");
    // The header's ID and Name are matched whatever their case. Department and Room are no known
    // columns and have to end up in extra. Both records have six fields, the second with four of
    // them empty.
    QTest::newRow("known and other columns")
        << QByteArray("ID,Name,email,upn,Department,Room\r\n"
                      "1001,\"Example, Ann\",ann@example.org,ann@corp.example,\"R&D "
                      "\"\"North\"\"\",4.12\r\n"
                      "1002,Bob,,,,\r\n")
        << QString();
    QTest::newRow("no id column") << QByteArray("name,email\nAnn,a@x\n")
                                  << QString("line 1: the header names no id column");
    // The id of the second record is a single blank. It is trimmed before the test and so counts
    // as missing.
    QTest::newRow("empty id") << QByteArray("id,name\n1,Ann\n ,Bob\n") << QString("line 3: no id");
    // Ids have to be unique within a file, and the message names both lines so that they can be
    // compared.
    QTest::newRow("id twice") << QByteArray("id,name\n1,Ann\n1,Bob\n")
                              << QString("line 3: the id 1 is on line 2 too");
    QTest::newRow("fields missing")
        << QByteArray("id,name\n1\n") << QString("line 2: 1 fields, the header has 2");
    QTest::newRow("column named twice")
        << QByteArray("id,name,name\n1,a,b\n") << QString("line 1: the column name is named twice");
    // An empty file has no line to point to, so this message comes without a number.
    QTest::newRow("empty file") << QByteArray() << QString("no header row");
}

void TestInventory::csvHolders()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, error);
    std::vector<CHolder> holders;
    QString why;
    QCOMPARE(NkCsv::holders(data, &holders, &why), error.isEmpty());
    QCOMPARE(why, error);
    // Just the first row of the table gets past here; the checks below are written for its two
    // holders.
    if (!error.isEmpty())
        return;
    QCOMPARE(int(holders.size()), 2);
    const CHolder& ann = holders.front();
    QCOMPARE(ann.id, QString("1001"));
    QCOMPARE(ann.name, QString("Example, Ann"));
    QCOMPARE(ann.email, QString("ann@example.org"));
    QCOMPARE(ann.upn, QString("ann@corp.example"));
    QCOMPARE(ann.extra.value("Department").toString(), QString("R&D \"North\""));
    QCOMPARE(ann.extra.value("Room").toString(), QString("4.12"));
    // Exactly Department and Room: the known columns are not kept a second time in extra.
    QCOMPARE(ann.extra.size(), 2);
    QCOMPARE(holders.back().id, QString("1002"));
}

// Importing adds and replaces by id and does not delete. Holder 1 is missing from the second file
// and stays as it was.
void TestInventory::importHolders()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    CInventoryError error;
    std::unique_ptr<CInventory> store = CInventory::open(at(url), &error);
    QVERIFY2(store, qPrintable(error.message));
    std::vector<CHolder> file;
    QString why;
    QVERIFY(NkCsv::holders("id,name,email,site\n1,Ann,a@x,North\n2,Bob,b@x,South\n", &file, &why));
    int added = 0, replaced = 0;
    QVERIFY2(store->importHolders(file, &added, &replaced, &error), qPrintable(error.message));
    QCOMPARE(added, 2);
    QCOMPARE(replaced, 0);
    // Again with a change: replaced by id, the other columns kept as the file has them.
    QVERIFY(NkCsv::holders("id,name,site\n2,Bob Builder,West\n3,Cem,\n", &file, &why));
    QVERIFY(store->importHolders(file, &added, &replaced, &error));
    QCOMPARE(added, 1);
    QCOMPARE(replaced, 1);
    std::vector<CHolder> holders;
    QVERIFY(store->holders(&holders, &error));
    QCOMPARE(int(holders.size()), 3);
    QCOMPARE(holders.at(0).extra.value("site").toString(), QString("North"));
    QCOMPARE(holders.at(1).name, QString("Bob Builder"));
    QCOMPARE(holders.at(1).extra.value("site").toString(), QString("West"));
    // An empty cell is kept as an empty text.
    QCOMPARE(holders.at(2).extra.value("site").toString(), QString(""));
    QVERIFY(holders.at(2).activeSerial.isEmpty());
}

// Plays several stations working through one list of holders, and passes through each result that
// claimNextHolder can give: Claimed, AllBusy, AllIssued and Failed.
void TestInventory::claims()
{
    QFETCH(QString, backend);
    CInventory& store = shared(backend);
    // The calls inside the braces run from left to right, so the list is in the order in which the
    // holders were made. claimNextHolder follows the order of the list.
    const QStringList file{holder(store), holder(store), holder(store)};
    CInventoryError error;
    CHolderClaim a, b, c;
    QCOMPARE(store.claimNextHolder(file, "one", 300, &a, &error), CInventory::EClaim::Claimed);
    QCOMPARE(a.holderId, file.at(0));
    // Claimed by a station: the next one goes to the next holder.
    QCOMPARE(store.claimNextHolder(file, "two", 300, &b, &error), CInventory::EClaim::Claimed);
    QCOMPARE(b.holderId, file.at(1));
    // Recording the issue with the claim's id ends the claim; from here on the first holder is
    // passed over because of the active card.
    CIssue issue = issueOf(serial("cl"), a.holderId);
    issue.claimId = a.claimId;
    QVERIFY2(store.recordIssued(issue, &error), qPrintable(error.message));
    // The second station's card failed: its holder is free again.
    QVERIFY(store.releaseClaim(b, &error));
    QCOMPARE(store.claimNextHolder(file, "two", 300, &b, &error), CInventory::EClaim::Claimed);
    QCOMPARE(b.holderId, file.at(1));
    // A lease of 0 s has run out as soon as it is given, which tests the takeover without waiting.
    QCOMPARE(store.claimNextHolder(file, "three", 0, &c, &error), CInventory::EClaim::Claimed);
    QCOMPARE(c.holderId, file.at(2));
    // All claimed; the third's lease (0 s) has run out: taken over by another station.
    CHolderClaim d;
    QCOMPARE(store.claimNextHolder(file, "four", 300, &d, &error), CInventory::EClaim::Claimed);
    QCOMPARE(d.holderId, file.at(2));
    CHolderClaim none;
    // The first holder has a card and the other two are claimed with 300 s to go. Nothing is free
    // now, but something may be later, which is what sets AllBusy apart from AllIssued.
    QCOMPARE(store.claimNextHolder(file, "five", 300, &none, &error), CInventory::EClaim::AllBusy);
    // The third holder is finished with d and not with c, since the claim passed to the station
    // that took it over.
    for (const CHolderClaim& claim : {b, d}) {
        CIssue next = issueOf(serial("cl"), claim.holderId);
        next.claimId = claim.claimId;
        QVERIFY2(store.recordIssued(next, &error), qPrintable(error.message));
    }
    QCOMPARE(store.claimNextHolder(file, "five", 300, &none, &error),
             CInventory::EClaim::AllIssued);
    // A holder the inventory does not know is said so.
    QCOMPARE(store.claimNextHolder({"not-imported"}, "five", 300, &none, &error),
             CInventory::EClaim::Failed);
    QVERIFY2(error.message.contains("not-imported"), qPrintable(error.message));
}

// Two real processes with connections of their own compete for 40 holders. Each holder has to be
// claimed exactly once, by either of them.
void TestInventory::twoProcessesClaimAtOnce()
{
    QFETCH(QString, backend);
    const QString url = freshUrl(backend);
    CInventoryError error;
    std::unique_ptr<CInventory> store = CInventory::open(at(url), &error);
    QVERIFY2(store, qPrintable(error.message));
    std::vector<CHolder> holders;
    QStringList ids;
    // The ids run from p001 to p040, padded to three digits so that sorting them as text keeps the
    // order.
    for (int i = 1; i <= 40; ++i) {
        ids << QStringLiteral("p%1").arg(i, 3, 10, QLatin1Char('0'));
        holders.push_back(holderOf(ids.back()));
    }
    QVERIFY(store->importHolders(holders, nullptr, nullptr, &error));

    // Both start at the same moment, once both have opened the store.
    const qint64 start = QDateTime::currentMSecsSinceEpoch() + 1500;
    QProcess one, two;
    for (QProcess* process : {&one, &two}) {
        // NK_CLAIMER has to be a string literal defined by the build, the path of the helper
        // program. It is given the URL, the station's name, the starting moment in milliseconds
        // and then all the ids.
        process->start(QStringLiteral(NK_CLAIMER),
                       QStringList{url, process == &one ? "one" : "two", QString::number(start)} +
                           ids);
        QVERIFY(process->waitForStarted(10000));
    }
    for (QProcess* process : {&one, &two}) {
        QVERIFY2(process->waitForFinished(120000), "the claimers did not finish within 120 s");
        // A crash and an exit code other than 0 both fail the case, and the helper's error output
        // is shown as the reason.
        QVERIFY2(process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0,
                 process->readAllStandardError().constData());
    }
    QMap<QString, QString> cardOf;
    int perProcess[2] = {0, 0};
    for (QProcess* process : {&one, &two})
        for (const QByteArray& line : process->readAllStandardOutput().split('\n')) {
            // A line that counts has three words, such as "claimed p007 <serial>". Anything else
            // is skipped, including the empty piece after the last line end.
            const QList<QByteArray> words = line.split(' ');
            if (words.size() != 3 || words.at(0) != "claimed")
                continue;
            const QString id = QString::fromLatin1(words.at(1));
            QVERIFY2(!cardOf.contains(id), qPrintable("claimed twice: " + id));
            cardOf.insert(id, QString::fromLatin1(words.at(2)));
            ++perProcess[process == &one ? 0 : 1];
        }
    // No id was seen twice and there are as many as were imported, so none was left out.
    QCOMPARE(cardOf.size(), ids.size());
    // The database holds the same: one active card per holder, each card's event.
    std::vector<CCardSummary> cards;
    QVERIFY(store->list(CListFilter(), &cards, &error));
    QCOMPARE(int(cards.size()), ids.size());
    for (const CCardSummary& card : cards)
        QCOMPARE(card.serial, cardOf.value(card.holderId));
    // One event for each issue, and no claim left over: each ended with the recording of its card.
    QCOMPARE(scalar(*store, "SELECT COUNT(*) FROM events"), qint64(ids.size()));
    QCOMPARE(scalar(*store, "SELECT COUNT(*) FROM claims"), qint64(0));
    // How the work was shared out depends on timing, so it is printed and not checked.
    qInfo("holders claimed: %d by one, %d by two", perProcess[0], perProcess[1]);
}

// Each row gives a URL that cannot be opened, how the message has to show it and a part of the
// reason expected in it.
void TestInventory::unopenableStore_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    QTest::addColumn<QString>("why");
    const QString dir = mStores.folder();
    QDir().mkpath(dir + "/folder.sqlite");
    QFile junk(dir + "/junk.sqlite");
    junk.open(QIODevice::WriteOnly);
    // The file needs content that is not SQLite's: an empty file would be opened as a new, empty
    // database.
    junk.write(QByteArray(8192, 'x'));
    junk.close();
    QTest::newRow("no such folder")
        << "sqlite://" + dir + "/missing/inventory.sqlite" << dir + "/missing/inventory.sqlite"
        << "unable to open";
    QTest::newRow("a folder") << "sqlite://" + dir + "/folder.sqlite" << dir + "/folder.sqlite"
                              << "unable to open";
    QTest::newRow("not a database") << "sqlite://" + dir + "/junk.sqlite" << dir + "/junk.sqlite"
                                    << "not a database";
    // A host that is a path makes the client look for a socket in that folder, which does not
    // exist. This is the row with a password in its URL, and the expected text leaves it out.
    QTest::newRow("no server") << "postgresql://nordkey:s3cret@/x?host=" + dir + "/nowhere"
                               << "postgresql://nordkey@/x?host=" + dir + "/nowhere"
                               << "No such file or directory";
    // The server runs, but no case creates a database of this name. This tests a refusal by the
    // server, where the row above never reaches one.
    QTest::newRow("no such database")
        << mStores.server().url("absent") << mStores.server().url("absent") << "does not exist";
    // The reason has to name a scheme that would have been accepted.
    QTest::newRow("unknown scheme") << "mysql://x/y"
                                    << "mysql://x/y"
                                    << "postgresql://";
}

void TestInventory::unopenableStore()
{
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QFETCH(QString, why);
    CInventoryError error;
    QVERIFY(!CInventory::open(at(url), &error));
    QCOMPARE(error.kind, CInventoryError::Kind::Store);
    QVERIFY2(error.message.startsWith("The inventory " + shown + " could not be opened: "),
             qPrintable(error.message));
    QVERIFY2(error.message.contains(why), qPrintable(error.message));
    // Looks through the whole message, since the reason added after the store's name could repeat
    // the URL.
    QVERIFY2(!error.message.contains("s3cret"), qPrintable(error.message));
}

// Takes the server away from under an open store and brings it back. In between each call has to
// fail and say so; afterwards the same store object has to work without being opened again.
void TestInventory::serverStoppedMidway()
{
    // A server of its own: the others' cases go on meanwhile.
    CPgServer server;
    QString why;
    QVERIFY2(server.start(&why), qPrintable(why));
    CInventoryError error;
    std::unique_ptr<CInventory> store = CInventory::open(at(server.url()), &error);
    QVERIFY2(store, qPrintable(error.message));
    QVERIFY(store->importHolders({holderOf("m1")}, nullptr, nullptr, &error));
    // The ids are fixed so that the end of the case can tell which of the three events were
    // stored.
    const auto event = [](const char* id) {
        CInventoryEvent e;
        e.id = QString::fromLatin1(id);
        e.operation = "label";
        e.outcome = "done";
        return e;
    };
    CCardFacts card;
    card.serial = "MID1";
    QVERIFY2(store->recordEvent(card, event("before"), &error), qPrintable(error.message));

    QVERIFY2(store->checkWritable(&error), qPrintable(error.message));
    QVERIFY2(server.stop(&why), qPrintable(why));
    // The check before a card is touched sees it, as the store names it.
    QVERIFY(!store->checkWritable(&error));
    QCOMPARE(error.kind, CInventoryError::Kind::Store);
    QVERIFY2(error.message.startsWith("The inventory " + store->shown() + " could not be written"),
             qPrintable(error.message));
    // Said so, naming the store; never taken for done.
    QVERIFY(!store->recordEvent(card, event("while-down"), &error));
    QCOMPARE(error.kind, CInventoryError::Kind::Store);
    QVERIFY2(error.message.startsWith("The inventory " + store->shown() + " could not be written"),
             qPrintable(error.message));
    CHolderClaim claim;
    // Failed and not AllBusy: a station that took this for "all busy" would wait for claims to run
    // out.
    QCOMPARE(store->claimNextHolder({"m1"}, "s", 60, &claim, &error), CInventory::EClaim::Failed);
    std::vector<CCardSummary> cards;
    QVERIFY(!store->list(CListFilter(), &cards, &error));
    QVERIFY2(error.message.contains("could not be read"), qPrintable(error.message));

    // Back: the same object connects again and goes on.
    QVERIFY2(server.restart(&why), qPrintable(why));
    QVERIFY2(store->recordEvent(card, event("after"), &error), qPrintable(error.message));
    CCardDetail detail;
    QVERIFY(store->show("MID1", &detail, &error));
    QStringList ids;
    for (const CInventoryEvent& e : detail.events)
        ids << e.id;
    // The event "while-down" is missing: it was reported as failed and is not added later on, so
    // the report and the store agree.
    QCOMPARE(ids, QStringList({"before", "after"}));
}

// Here the server stays up and just one connection is cut. The next write has to connect again and
// succeed without the caller noticing. This concerns PostgreSQL alone, so there is no row per
// backend.
void TestInventory::lostConnectionRetried()
{
    CInventoryError error;
    const QString url = freshUrl("postgresql");
    std::unique_ptr<CInventory> store = CInventory::open(at(url), &error);
    QVERIFY2(store, qPrintable(error.message));
    // A second connection is needed to end the first, and it later reads what the first has
    // written.
    std::unique_ptr<CInventory> admin = CInventory::open(at(url), &error);
    QVERIFY2(admin, qPrintable(error.message));
    CSqlRows rows;
    CSqlFailure failure;
    // PostgreSQL serves each connection with a process of its own, so this number identifies the
    // connection.
    QVERIFY(store->connection().exec("SELECT pg_backend_pid()", {}, &rows, &failure));
    const qint64 pid = rows.rows.front().front().integer();
    // The server ends the connection (a restart, a network cut, an administrator).
    QVERIFY2(admin->connection().exec("SELECT pg_terminate_backend(CAST($1 AS integer))", {pid},
                                      nullptr, &failure),
             qPrintable(failure.text));
    CCardFacts card;
    card.serial = "LOST1";
    CInventoryEvent event;
    event.operation = "label";
    QVERIFY2(store->recordEvent(card, event, &error), qPrintable(error.message));
    // Another process number shows that the write went through a new connection and that the old
    // one was really gone.
    QVERIFY(store->connection().exec("SELECT pg_backend_pid()", {}, &rows, &failure));
    QVERIFY(rows.rows.front().front().integer() != pid);
    CCardDetail detail;
    // Read through the other connection, so the event has to be committed. The count of one shows
    // that the retry did not store it twice.
    QVERIFY(admin->show("LOST1", &detail, &error));
    QCOMPARE(int(detail.events.size()), 1);
}

void TestInventory::busyStoreWaitedFor()
{
    CInventoryError error;
    const QString url = freshUrl("sqlite");
    std::unique_ptr<CInventory> store = CInventory::open(at(url), &error);
    QVERIFY2(store, qPrintable(error.message));
    // Another writer holds the store for a moment: this write waits for it, then goes
    // through.
    std::unique_ptr<CInventory> other = CInventory::open(at(url), &error);
    QVERIFY2(other, qPrintable(error.message));
    CSqlFailure failure;
    // SQLite allows one writer at a time. The insert in this open transaction keeps the store
    // locked until the thread below commits.
    QVERIFY(other->connection().begin(false, &failure));
    QVERIFY(other->connection().exec("INSERT INTO holders (id, updated) VALUES ('busy', 'x')", {},
                                     nullptr, &failure));
    std::thread holder([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        CSqlFailure ignored;
        other->connection().commit(&ignored);
    });
    QElapsedTimer waited;
    waited.start();
    CCardFacts card;
    card.serial = "BUSY1";
    CInventoryEvent event;
    event.operation = "label";
    // The result is kept and checked after the join. A check that failed here would leave the
    // function with the thread still joinable, and destroying it in that state ends the whole
    // program.
    const bool recorded = store->recordEvent(card, event, &error);
    holder.join();
    QVERIFY2(recorded, qPrintable(error.message));
    QVERIFY(waited.elapsed() >= 250);
    std::vector<CHolder> holders;
    QVERIFY(store->holders(&holders, &error));
    // The row "busy" from the other connection is there too: neither writer pushed the other out.
    QCOMPARE(int(holders.size()), 1);
}

// Goes through the sources from the weakest to the strongest, default, settings file, environment,
// option. Each step leaves the weaker ones in place, so it shows that the new one wins over them.
void TestInventory::locationOrder()
{
    // The settings file is the window's (XDG_CONFIG_HOME is the test's own).
    const QString settingsFile = CInventoryLocation::settingsFile();
    QVERIFY2(settingsFile.endsWith("/nordkey-format/nordkey-format.ini"), qPrintable(settingsFile));
    // The file and the variable are both removed first; either of them would hide the default that
    // is tested next.
    QFile::remove(settingsFile);
    qunsetenv("NORDKEY_INVENTORY");
    const QByteArray savedData = qgetenv("XDG_DATA_HOME");

    qputenv("XDG_DATA_HOME", "/data/home");
    CInventoryLocation location = CInventoryLocation::resolve(QString());
    QCOMPARE(location.source, CInventoryLocation::Source::Default);
    QCOMPARE(location.backend, CInventoryLocation::Backend::Sqlite);
    QCOMPARE(location.path, QString("/data/home/nordkey-format/inventory.sqlite"));
    QCOMPARE(location.url, QString("sqlite:///data/home/nordkey-format/inventory.sqlite"));
    // Unset, or relative (to be ignored): the home's .local/share.
    for (const char* value : {"", "relative/data"}) {
        qputenv("XDG_DATA_HOME", value);
        QCOMPARE(CInventoryLocation::resolve(QString()).path,
                 QDir::homePath() + "/.local/share/nordkey-format/inventory.sqlite");
    }
    // Puts the caller's value back. A variable that was not set comes back as an empty one, which
    // resolve treats in the same way, as the loop above shows.
    qputenv("XDG_DATA_HOME", savedData);

    {
        // The block matters: QSettings writes the file at the latest when it is destroyed, and
        // resolve has to find it there.
        QSettings settings(settingsFile, QSettings::IniFormat);
        settings.setValue("inventory", "sqlite:///from/settings.sqlite");
        settings.setValue("cardModule", "softhsm2");  // the window's key beside it
    }
    location = CInventoryLocation::resolve(QString());
    QCOMPARE(location.source, CInventoryLocation::Source::Settings);
    QCOMPARE(location.path, QString("/from/settings.sqlite"));

    qputenv("NORDKEY_INVENTORY", "postgresql://site@db.example/inventory");
    location = CInventoryLocation::resolve(QString());
    QCOMPARE(location.source, CInventoryLocation::Source::Environment);
    QCOMPARE(location.backend, CInventoryLocation::Backend::Postgres);
    QCOMPARE(location.url, QString("postgresql://site@db.example/inventory"));

    // The third slash begins the absolute path, and %20 is decoded to a blank in path.
    location = CInventoryLocation::resolve("sqlite:///from/option%20file.sqlite");
    QCOMPARE(location.source, CInventoryLocation::Source::Option);
    QCOMPARE(location.path, QString("/from/option file.sqlite"));

    // Leaves no variable or settings file behind for the cases that follow.
    qunsetenv("NORDKEY_INVENTORY");
    QFile::remove(settingsFile);
    // A path that is not absolute, no path at all and an unknown scheme. A bad option gives an
    // Invalid location with a reason; it is not passed over in favour of the default.
    for (const char* bad : {"sqlite://relative.sqlite", "sqlite:///", "file:///x.sqlite"}) {
        location = CInventoryLocation::resolve(QString::fromLatin1(bad));
        QCOMPARE(location.backend, CInventoryLocation::Backend::Invalid);
        QVERIFY(!location.problem.isEmpty());
    }
}

void TestInventory::shownWithoutPassword_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("shown");
    // The password goes together with its colon, while the user, host and port stay.
    QTest::newRow("user and password") << "postgresql://nk:pw@db.example:5432/inv"
                                       << "postgresql://nk@db.example:5432/inv";
    // The parameter is taken out of the middle, and the ones on either side stay joined by a
    // single ampersand.
    QTest::newRow("password in the query")
        << "postgres://nk@/inv?host=/run/pg&password=pw&sslmode=require"
        << "postgres://nk@/inv?host=/run/pg&sslmode=require";
    // With its one parameter gone the query disappears altogether, question mark included.
    QTest::newRow("only a password") << "postgresql:///inv?password=pw"
                                     << "postgresql:///inv";
    // Without a password the URL has to come out unchanged.
    QTest::newRow("none") << "postgresql://nk@/inv?host=/run/pg"
                          << "postgresql://nk@/inv?host=/run/pg";
}

// No store is opened: shown() works on the URL alone, so the hosts in the table need not exist.
void TestInventory::shownWithoutPassword()
{
    QFETCH(QString, url);
    QFETCH(QString, shown);
    QCOMPARE(at(url).shown(), shown);
}

// Runs with a QCoreApplication and needs no display. The include below brings in the code moc
// makes for Q_OBJECT, which a class declared in a .cpp file needs.
QTEST_GUILESS_MAIN(TestInventory)
#include "tst_inventory.moc"

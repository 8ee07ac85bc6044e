/*
 * Keeps the card inventory in an SQL store, SQLite or PostgreSQL: cards, holders, key pairs,
 * certificates, claims and an event log. Public methods hand a lambda to write(), read() or
 * readWritable(), which pass it to attempt(); that takes the lock, runs the lambda on a
 * CInventoryWrite and decides from its flags whether to finish, refuse or try again. A lambda can
 * therefore run several times and must set its results afresh on each run. Card states change by
 * an UPDATE that names the state read before, so a change by another writer in between shows as no
 * row changed. The event goes into the same transaction as the change it reports.
 */
#include "inventory/inventory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSet>
#include <cerrno>
#include <cstring>
#include <sys/random.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "inventory/inventorytext.h"
#include "inventory/schema.h"
#include "inventory/sqlconnection.h"
#include "os/identity.h"

namespace {

// Tries of one write; between them a pause that doubles from kFirstPauseMs.
constexpr int kAttempts = 6;
// With six tries there are five pauses: 20, 40, 80, 160 and 320 ms, 620 ms in sum, plus up to 19
// ms of jitter for each.
constexpr int kFirstPauseMs = 20;

// The present in the same text form as stored times, so it can be compared with them inside SQL.
QString now() { return inventoryTime(QDateTime::currentDateTimeUtc()); }

// A time given as text (an audit line's), in the inventory's form; empty when none.
QString normalTime(const QString& text)
{
    // Empty text stays empty, which eventParams() then turns into a NULL instead of a time.
    if (text.isEmpty())
        return QString();
    const QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
    // Text that does not parse as an ISO time is kept as it came, so the log does not lose what
    // the audit line said.
    return time.isValid() ? inventoryTime(time) : text;
}

// Sixteen bytes from the kernel's random source, written as 32 lowercase hex digits; used for
// event ids and claim ids.
QString randomId()
{
    unsigned char bytes[16];
    size_t filled = 0;
    while (filled < sizeof bytes) {
        // getrandom may hand over fewer bytes than asked for, so the loop goes on from where the
        // last call stopped; a call interrupted by a signal is simply repeated.
        const ssize_t got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        filled += size_t(got);
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(bytes), int(sizeof bytes)).toHex());
}

// The column number is not checked against the row's size: it must match the order of the SELECT
// that made the row.
QString text(const std::vector<CSqlValue>& row, size_t column) { return row[column].text(); }

// Makes the default store's folder (and missing parents) closed to others.
bool makeFolder(const QString& path, QString* why)
{
    // Tries the folder itself first and goes up to the parent only when that is missing. Mode 0700
    // applies to the folders made here; one that exists already keeps its mode, and EEXIST counts
    // as success.
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) == 0 || errno == EEXIST)
        return true;
    // ENOENT means a parent is missing. For /a/b/c with only /a present, the call for c fails, the
    // one for /a/b succeeds, and c is then tried again.
    if (errno == ENOENT) {
        const int slash = path.lastIndexOf(QLatin1Char('/'));
        // A slash at position 0 or none at all ends the climb: above that there is no folder left
        // to make.
        if (slash > 0 && makeFolder(path.left(slash), why))
            return makeFolder(path, why);
    }
    // The innermost call fails first and writes its reason; the callers on the way back find *why
    // filled and leave it, so the message names the folder that really stopped the climb.
    if (why && why->isEmpty())
        *why = QStringLiteral("%1: %2").arg(path, QString::fromLocal8Bit(std::strerror(errno)));
    return false;
}

}  // namespace

// UTC, fixed width, milliseconds and a closing Z: 14:00 at +02:00 becomes 12:00:00.000Z. Because
// of this form, comparing two texts compares the times, and the SQL conditions on not_after and
// expires, the ORDER BY on at and the cutoff in list() all rest on it. A change of format would
// break them for rows already stored.
QString inventoryTime(const QDateTime& time)
{
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// One try of a write or a read: the statements of a call, and how it ended.
class CInventoryWrite {
public:
    // Holds a reference to the connection, which has to outlive the try; attempt() makes a new
    // object for each try, so no flag carries over from the one before.
    explicit CInventoryWrite(ISqlConnection& sql) : mSql(sql) {}

    bool exec(const char* statement, const CSqlParams& params, CSqlRows* rows = nullptr)
    {
        // The failure lands in the member, where attempt() reads its kind to choose between
        // another try and giving up. A body therefore just returns false after a failed statement.
        return mSql.exec(statement, params, rows, &failure);
    }
    // The first row, or none: false with *found false when the statement found nothing.
    bool row(const char* statement, const CSqlParams& params, std::vector<CSqlValue>* first,
             bool* found)
    {
        // Two outcomes must be told apart by the caller: false is a failed statement, while true
        // with *found false is a statement that worked and matched nothing.
        CSqlRows rows;
        if (!exec(statement, params, &rows))
            return false;
        *found = !rows.rows.empty();
        // *first is left untouched when there is no row, so read it after looking at *found.
        if (*found)
            *first = rows.rows.front();
        return true;
    }
    // Ends the try: the inventory's rules refuse the call.
    bool refuse(const QString& message, const QString& activeSerial = QString())
    {
        // Returns false so that a body can write "return txn.refuse(...)". The flag makes
        // attempt() hand the refusal to the caller at once, without another try.
        refused = true;
        refusal.message = message;
        refusal.activeSerial = activeSerial;
        return false;
    }
    bool notFound(const QString& message)
    {
        // The kind is set after refuse() has filled in the message; otherwise a refusal has the
        // kind Refused.
        refuse(message);
        refusal.kind = CInventoryError::Kind::NotFound;
        return false;
    }
    // Ends the try: another writer changed what it read; the call is tried again.
    bool again()
    {
        // Used when a guarded statement changed no row or a row just expected is missing. The next
        // try reads the state anew and may then end in a refusal.
        retry = true;
        return false;
    }

    // The last failure of a statement, of writable() or of the commit; Kind::None means nothing
    // has failed so far.
    CSqlFailure failure;
    bool refused = false;
    bool retry = false;
    // Meaningful when refused is set; activeSerial names the card that stands in the way, if that
    // was the reason.
    CInventoryError refusal{CInventoryError::Kind::Refused, QString(), QString()};

private:
    ISqlConnection& mSql;
};

namespace {

// The jitter keeps two writers that collided from waking at the same moment and colliding again.
void pause(int attempt)
{
    unsigned char jitter = 0;
    // Without a random byte the pause is still taken, just without jitter.
    if (::getrandom(&jitter, 1, 0) != 1)
        jitter = 0;
    // For attempt 3 and a jitter byte of 47: 20 shifted left by 3 is 160, 47 % 20 is 7, so the
    // thread sleeps 167 ms.
    std::this_thread::sleep_for(
        std::chrono::milliseconds((kFirstPauseMs << attempt) + jitter % kFirstPauseMs));
}

// Unique belongs here because it is how a lost race shows: the other writer's row is in place by
// the next try, whose own checks then see it and refuse with a proper message.
bool retriable(CSqlFailure::Kind kind)
{
    return kind == CSqlFailure::Kind::Transient || kind == CSqlFailure::Kind::Connection ||
           kind == CSqlFailure::Kind::Unique;
}

void setError(CInventoryError* error, CInventoryError::Kind kind, const QString& message)
{
    // Callers that do not want the details may pass null.
    if (!error)
        return;
    error->kind = kind;
    error->message = message;
    // An error object may be used for several calls; a serial left from an earlier refusal must
    // not look like part of this failure.
    error->activeSerial.clear();
}

// Every column of an event, in the order the statements below name them.
CSqlParams eventParams(const CInventoryEvent& e, const QString& serial)
{
    // The position in this list is the parameter number in kInsertEvent: id is $1, serial $2,
    // reason $25. A new field has to be added here, in the INSERT and, to be read back, in
    // kEventColumns and eventFromRow().
    return {e.id,
            serial,
            inventoryTime(e.time.isValid() ? e.time : QDateTime::currentDateTimeUtc()),
            e.operation,
            e.reader,
            e.card,
            e.profile,
            e.profileSha256,
            e.outcome,
            e.message,
            e.ms,
            e.module,
            e.user,
            e.host,
            e.station,
            e.keyId,
            e.keyType,
            e.csrSha256,
            e.certSerial,
            e.certSha256,
            CSqlValue::orNull(normalTime(e.certNotAfter)),
            e.holderId,
            e.stateFrom,
            e.stateTo,
            e.reason};
}

// There are 26 columns but 25 parameters, as seq is worked out by the statement: one more than the
// highest seq of that card. A card's first event gets 1, and after events 1 to 4 the next gets 5.
const char kInsertEvent[] =
    "INSERT INTO events (event_id, serial, seq, at, operation, reader, card, profile,"
    " profile_sha256, outcome, message, ms, module, user_name, host, station, key_id, key_type,"
    " csr_sha256, cert_serial, cert_sha256, cert_not_after, holder_id, state_from, state_to,"
    " reason) VALUES ($1, $2, (SELECT COALESCE(MAX(seq), 0) + 1 FROM events WHERE serial = $2),"
    " $3, $4, $5, $6, $7, $8, $9, $10, $11, $12, $13, $14, $15, $16, $17, $18, $19, $20, $21,"
    " $22, $23, $24, $25)";

// Sorted by the event's own time, with seq deciding between events of the same millisecond. Events
// taken in later with an older time thus show at their place in time, not at the end.
const char kEventColumns[] =
    "SELECT event_id, at, operation, reader, card, profile, profile_sha256, outcome, message, ms,"
    " module, user_name, host, station, key_id, key_type, csr_sha256, cert_serial, cert_sha256,"
    " cert_not_after, holder_id, state_from, state_to, reason FROM events WHERE serial = $1"
    " ORDER BY at, seq";

// Indexes follow kEventColumns, which leaves out serial and seq: column 0 is event_id and column
// 23 is reason.
CInventoryEvent eventFromRow(const std::vector<CSqlValue>& r)
{
    CInventoryEvent e;
    e.id = text(r, 0);
    e.time = QDateTime::fromString(text(r, 1), Qt::ISODateWithMs);
    e.operation = text(r, 2);
    e.reader = text(r, 3);
    e.card = text(r, 4);
    e.profile = text(r, 5);
    e.profileSha256 = text(r, 6);
    e.outcome = text(r, 7);
    e.message = text(r, 8);
    e.ms = r[9].integer();
    e.module = text(r, 10);
    e.user = text(r, 11);
    e.host = text(r, 12);
    e.station = text(r, 13);
    e.keyId = text(r, 14);
    e.keyType = text(r, 15);
    e.csrSha256 = text(r, 16);
    e.certSerial = text(r, 17);
    e.certSha256 = text(r, 18);
    e.certNotAfter = text(r, 19);
    e.holderId = text(r, 20);
    e.stateFrom = text(r, 21);
    e.stateTo = text(r, 22);
    e.reason = text(r, 23);
    return e;
}

// The subquery gives the earliest end among the card's certificates not marked removed. LEFT JOIN
// keeps cards without a holder in the result. list() and show() append their own WHERE, so the
// text must end after the join.
const char kCardColumns[] =
    "SELECT c.serial, c.state, c.holder_id, h.name,"
    " (SELECT MIN(x.not_after) FROM certificates x WHERE x.serial = c.serial"
    "  AND x.removed IS NULL),"
    " c.is_temporary, c.expires, c.module, c.model, c.issued_at, c.issued_host, c.issued_user,"
    " c.issued_station, c.updated FROM cards c LEFT JOIN holders h ON h.id = c.holder_id";

// Reads the columns by their place in kCardColumns; moving one there means moving it here.
CCardSummary summaryFromRow(const std::vector<CSqlValue>& r)
{
    CCardSummary c;
    c.serial = text(r, 0);
    c.state = text(r, 1);
    c.holderId = text(r, 2);
    c.holderName = text(r, 3);
    c.notAfter = text(r, 4);
    c.temporary = r[5].integer() != 0;
    c.expires = text(r, 6);
    c.module = text(r, 7);
    c.model = text(r, 8);
    c.issuedAt = text(r, 9);
    c.issuedHost = text(r, 10);
    c.issuedUser = text(r, 11);
    c.issuedStation = text(r, 12);
    c.updated = text(r, 13);
    return c;
}

// Serves two queries: show() selects five columns, holders() adds the active card's serial as a
// sixth.
CHolder holderFromRow(const std::vector<CSqlValue>& r)
{
    CHolder h;
    h.id = text(r, 0);
    h.name = text(r, 1);
    h.email = text(r, 2);
    h.upn = text(r, 3);
    // Text that is not a JSON object gives an empty object here, not an error.
    h.extra = QJsonDocument::fromJson(text(r, 4).toUtf8()).object();
    // With the five-column query activeSerial stays empty, and show() fills it in itself.
    if (r.size() > 5)
        h.activeSerial = text(r, 5);
    return h;
}

}  // namespace

// Fills an event from the fields of an audit record. The id, holder, states and reason are not
// taken from it: the id is for the caller or prepared() to set, the holder and states for the
// record methods.
CInventoryEvent CInventoryEvent::fromRecordFields(const QJsonObject& f)
{
    CInventoryEvent e;
    // A key that is missing or not a string gives an empty string, so an incomplete record is
    // still accepted.
    const auto s = [&f](const char* key) { return f.value(QLatin1String(key)).toString(); };
    e.time = QDateTime::fromString(s("time"), Qt::ISODateWithMs);
    e.operation = s("operation");
    e.reader = s("reader");
    e.card = s("card");
    e.profile = s("profile");
    e.profileSha256 = s("profileSha256");
    e.outcome = s("outcome");
    e.message = s("message");
    // JSON numbers are doubles, which hold whole numbers exactly up to 2^53; a missing value
    // becomes 0.
    e.ms = qint64(f.value(QLatin1String("ms")).toDouble());
    e.module = s("module");
    e.user = s("user");
    e.host = s("host");
    e.station = s("station");
    e.keyId = s("keyId");
    e.keyType = s("keyType");
    e.csrSha256 = s("csrSha256");
    e.certSerial = s("certSerial");
    e.certSha256 = s("certSha256");
    e.certNotAfter = s("certNotAfter");
    return e;
}

// Lets a caller fix the id beforehand. An event that arrives with an id is looked up before the
// first try, so recording it twice leaves one entry.
QString CInventoryEvent::newId() { return randomId(); }

// Overwrites user and host with those of this process and leaves station as it is.
void CInventoryEvent::setLocalIdentity()
{
    user = QString::fromLocal8Bit(NkIdentity::userName().c_str());
    host = QString::fromLocal8Bit(NkIdentity::hostName().c_str());
}

// Takes over the connection. openAtVersion() calls this after the schema has been brought to the
// wanted version, and the other methods count on that.
CInventory::CInventory(const CInventoryLocation& location,
                       std::unique_ptr<ISqlConnection> connection)
    : mLocation(location), mConnection(std::move(connection))
{
}

CInventory::~CInventory() = default;

QString CInventory::backend() const { return mConnection->backend(); }

std::unique_ptr<CInventory> CInventory::open(const CInventoryLocation& location,
                                             CInventoryError* error)
{
    // The normal way in: brings the store to the schema version this program knows.
    return openAtVersion(location, NkInventorySchema::currentVersion(), error);
}

std::unique_ptr<CInventory> CInventory::openAtVersion(const CInventoryLocation& location,
                                                      int version, CInventoryError* error)
{
    // Puts the store's shown name and the reason into one message; the nullptr it returns becomes
    // the empty unique_ptr of the caller.
    const auto failed = [&](const QString& why) {
        setError(error, CInventoryError::Kind::Store,
                 CInventoryText::tr("The inventory %1 could not be opened: %2")
                     .arg(location.shown(), why));
        return nullptr;
    };
    // The location carries its own explanation of why it could not be understood; nothing is
    // opened in that case.
    if (location.backend == CInventoryLocation::Backend::Invalid)
        return failed(location.problem);
    CSqlFailure failure;
    std::unique_ptr<ISqlConnection> connection;
    if (location.backend == CInventoryLocation::Backend::Sqlite) {
        QString why;
        // Folders are made for the default location alone. With a path chosen some other way, a
        // missing folder shows as a failure to open instead of being created.
        if (location.source == CInventoryLocation::Source::Default &&
            !makeFolder(QFileInfo(location.path).path(), &why))
            return failed(why);
        connection = openSqlite(location.path, &failure);
    } else {
        connection = openPostgres(location.url, &failure);
    }
    if (!connection)
        return failed(failure.text);
    QString why;
    // Two tools opening a store at once (or a busy one) wait their turn; a store of a
    // newer version stays refused.
    for (int attempt = 0;; ++attempt) {
        // Set back to 0 each round, so the test below judges the version met in this try.
        int found = 0;
        if (NkInventorySchema::migrate(*connection, version, &found, &why))
            break;
        // Waiting cannot help when the store's version is above the wanted one, so that ends the
        // loop at once; other failures get up to six tries.
        if (attempt + 1 >= kAttempts || found > version)
            return failed(why);
        pause(attempt);
    }
    return std::unique_ptr<CInventory>(new CInventory(location, std::move(connection)));
}

// eventId is what a repeated try looks for in the log; an empty one turns that lookup off, which
// suits bodies that may safely run twice. givenId says that the id came from the caller.
bool CInventory::write(const QString& eventId, bool givenId, CInventoryError* error,
                       const std::function<bool(CInventoryWrite&)>& body)
{
    return attempt(EAttempt::Write, eventId, givenId, error, body);
}

// For bodies that change nothing: no transaction is opened and no event is looked up.
bool CInventory::read(CInventoryError* error, const std::function<bool(CInventoryWrite&)>& body)
{
    return attempt(EAttempt::Read, QString(), false, error, body);
}

// A read that first asks the connection whether the store takes writes; its failures are worded as
// failures to write.
bool CInventory::readWritable(CInventoryError* error,
                              const std::function<bool(CInventoryWrite&)>& body)
{
    return attempt(EAttempt::ReadWritable, QString(), false, error, body);
}

// The one loop behind the public methods that touch the store. Each try ends in success, in a
// refusal that is passed on, in another round, or in a break to the store error at the end. The
// caller's *error is written on the last two kinds of exit, not on success.
bool CInventory::attempt(EAttempt kind, const QString& eventId, bool givenId,
                         CInventoryError* error, const std::function<bool(CInventoryWrite&)>& body)
{
    // Transactions are for writes alone; the statements of a read run one by one.
    const bool writes = kind == EAttempt::Write;
    // Held over all tries and their pauses, so calls on one object from several threads go one
    // after another. The mutex is not recursive: a body must not call a method that comes back
    // here.
    std::lock_guard<std::mutex> guard(mLock);
    QString why;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        // The first try starts at once; tries 2 to 6 wait 20, 40, 80, 160 and 320 ms plus jitter.
        if (attempt > 0)
            pause(attempt - 1);
        CSqlFailure failure;
        // A broken connection is replaced before anything else. A failed reconnect uses up a try
        // whatever its kind, as a server that is restarting may be back after the pause.
        if (mConnection->broken() && !mConnection->reconnect(&failure)) {
            why = failure.text;
            continue;
        }
        // Nothing has been opened when begin() fails, so there is no rollback on this path.
        if (writes && !mConnection->begin(false, &failure)) {
            why = failure.text;
            if (!retriable(failure.kind))
                break;
            continue;
        }
        CInventoryWrite txn(*mConnection);
        // The answer goes into txn.failure; the body below is run only if that is still
        // Kind::None.
        if (kind == EAttempt::ReadWritable)
            mConnection->writable(&txn.failure);
        // A try whose commit was lost with the connection may have been recorded; so may an
        // event whose id the caller gave (a manifest's line taken in before).
        if (!eventId.isEmpty() && (givenId || attempt > 0)) {
            std::vector<CSqlValue> row;
            bool found = false;
            if (txn.row("SELECT 1 FROM events WHERE event_id = $1", {eventId}, &row, &found) &&
                found) {
                // The event is there already, and it was committed together with its change, so
                // the whole call counts as done. The body must not run again, or it would judge
                // the card by the state it has itself produced.
                mConnection->rollback();
                return true;
            }
        }
        // The order matters: no body after an earlier failure, no commit after a body that
        // returned false. A failed commit falls through to the checks below like a failed
        // statement.
        if (txn.failure.kind == CSqlFailure::Kind::None && body(txn) &&
            (!writes || mConnection->commit(&txn.failure)))
            return true;
        // Also run for refusals and before another try, so nothing half done stays in an open
        // transaction.
        if (writes)
            mConnection->rollback();
        // Looked at before the failure kind, because a body may turn a failed statement into a
        // refusal, as the foreign key cases do.
        if (txn.refused) {
            if (error)
                *error = txn.refusal;
            return false;
        }
        if (txn.retry)
            continue;
        // Kept for the final message, so that after the last try the caller reads what the latest
        // failed statement said.
        why = txn.failure.text;
        // A read that met a constraint is no read; a write tries again.
        if (!retriable(txn.failure.kind) ||
            (!writes && txn.failure.kind == CSqlFailure::Kind::Unique))
            break;
    }
    // Reached after the tries are used up or on a failure that another try would not cure.
    setError(error, CInventoryError::Kind::Store,
             (kind != EAttempt::Read
                  ? CInventoryText::tr("The inventory %1 could not be written: %2")
                  : CInventoryText::tr("The inventory %1 could not be read: %2"))
                 .arg(shown(), why));
    return false;
}

namespace {

QString activeCardText(const QString& holder, const QString& serial, const QString& store)
{
    // The three texts go in with one arg() call, so a percent sign and digit inside a holder's id
    // are not taken for a placeholder.
    return CInventoryText::tr(
               "The holder %1 holds the active card %2 in the inventory %3: a second card is "
               "issued only when that one is lost, retired or suspended, or as a temporary card.")
        .arg(holder, serial, store);
}

// The card's row, made when the inventory does not know it yet; its state in *state.
bool ensureCard(CInventoryWrite& txn, const CCardFacts& card, QString* state, QString* holder)
{
    // Safe to run for a known card: the conflict clause leaves its row as it is, so stateIfNew
    // counts for new cards alone. The result is not tested here but through txn.failure below.
    txn.exec("INSERT INTO cards (serial, module, model, state, updated) VALUES ($1, $2, $3, $4,"
             " $5) ON CONFLICT (serial) DO NOTHING",
             {card.serial, card.module, card.model, cardStateName(card.stateIfNew), now()});
    std::vector<CSqlValue> row;
    bool found = false;
    if (txn.failure.kind != CSqlFailure::Kind::None ||
        !txn.row("SELECT state, holder_id FROM cards WHERE serial = $1", {card.serial}, &row,
                 &found))
        return false;
    // The row was there or was just inserted; not finding it means another writer interfered, so
    // the try starts over.
    if (!found)
        return txn.again();
    *state = text(row, 0);
    // Callers that have no use for the holder may pass null.
    if (holder)
        *holder = text(row, 1);
    return true;
}

bool insertEvent(CInventoryWrite& txn, const CInventoryEvent& event, const QString& serial)
{
    return txn.exec(kInsertEvent, eventParams(event, serial));
}

// The holder's active card other than serial, in *other (empty when none).
bool otherActiveCard(CInventoryWrite& txn, const QString& holder, const QString& serial,
                     QString* other)
{
    // Temporary cards are left out: they may exist beside a regular active card. With an empty
    // serial no card is excluded, which is how claimNextHolder() asks whether the holder has an
    // active card at all.
    std::vector<CSqlValue> row;
    bool found = false;
    if (!txn.row("SELECT serial FROM cards WHERE holder_id = $1 AND state = 'active'"
                 " AND is_temporary = 0 AND serial <> $2",
                 {holder, serial}, &row, &found))
        return false;
    *other = found ? text(row, 0) : QString();
    return true;
}

// What an issue of the card to the holder depends on, read in one statement: the card's
// state (empty when the inventory does not know it), whether the holder is known, and the
// holder's active card other than this one (empty when none).
struct CIssueState {
    // Tells a card without a row from one whose row was found; state alone would not show that
    // clearly.
    bool known = false;
    QString state;
    bool holderKnown = false;
    QString otherActive;
};

bool issueState(CInventoryWrite& txn, const QString& serial, const QString& holder,
                CIssueState* out)
{
    // Three scalar subqueries give one row even when nothing matches, with NULL, 0 and NULL in it.
    // MIN makes the last one a single value.
    std::vector<CSqlValue> row;
    bool found = false;
    if (!txn.row("SELECT (SELECT state FROM cards WHERE serial = $1),"
                 " (SELECT COUNT(*) FROM holders WHERE id = $2),"
                 " (SELECT MIN(serial) FROM cards WHERE holder_id = $2 AND state = 'active'"
                 "  AND is_temporary = 0 AND serial <> $1)",
                 {serial, holder}, &row, &found))
        return false;
    if (!found)
        return txn.again();
    // The state column is NULL exactly when the subquery found no card.
    out->known = !row[0].isNull();
    out->state = text(row, 0);
    out->holderKnown = row[1].integer() > 0;
    out->otherActive = text(row, 2);
    return true;
}

// A key id that comes back on the same card revives its row: type and creation time are replaced
// and the removal mark is cleared.
bool upsertKeyPair(CInventoryWrite& txn, const QString& serial, const CKeyPairFacts& pair,
                   const QString& at)
{
    return txn.exec("INSERT INTO key_pairs (serial, key_id, key_type, created)"
                    " VALUES ($1, $2, $3, $4) ON CONFLICT (serial, key_id) DO UPDATE"
                    " SET key_type = excluded.key_type, created = excluded.created,"
                    " removed = NULL",
                    {serial, pair.keyId, pair.keyType, at});
}

CSqlValue optionalTime(const QDateTime& time)
{
    // NULL stands for an unknown time. askRevocation() counts a certificate with a NULL end as
    // still valid.
    return time.isValid() ? CSqlValue(inventoryTime(time)) : CSqlValue();
}

// One row per card and fingerprint. The update leaves the revocation columns alone, so recording a
// certificate again does not undo a request or a finished revocation.
bool upsertCertificate(CInventoryWrite& txn, const QString& serial, const CCertificateFacts& c,
                       const QString& at)
{
    // A record without the certificate itself (a manifest's) keeps the copy known before.
    return txn.exec("INSERT INTO certificates (serial, sha256, key_id, cert_serial, subject,"
                    " issuer, not_before, not_after, created, pem) VALUES ($1, $2, $3, $4, $5,"
                    " $6, $7, $8, $9, $10) ON CONFLICT (serial, sha256) DO UPDATE SET"
                    " key_id = excluded.key_id, cert_serial = excluded.cert_serial,"
                    " subject = excluded.subject, issuer = excluded.issuer,"
                    " not_before = excluded.not_before, not_after = excluded.not_after,"
                    " created = excluded.created, removed = NULL,"
                    " pem = CASE WHEN excluded.pem <> '' THEN excluded.pem ELSE certificates.pem"
                    " END",
                    {serial, c.sha256, c.keyId, c.serial, c.subject, c.issuer,
                     optionalTime(c.notBefore), optionalTime(c.notAfter), at, c.pem});
}

// Values of the revocation column, where an empty string means not asked for. Two statements below
// spell out 'pending' themselves, so a change here must be made there too.
const char kPending[] = "pending";
const char kRevoked[] = "revoked";

// The card's certificates never asked to be revoked and still valid at at: pending
// revocation with reason.
bool askRevocation(CInventoryWrite& txn, const QString& serial, const char* reason,
                   const QString& at)
{
    // The condition on the empty column keeps the first reason: a certificate asked for as
    // keyCompromise is not changed to cessationOfOperation by a later wipe. Removed certificates
    // are included, since the statement does not look at that column.
    return txn.exec("UPDATE certificates SET revocation = $2, revocation_reason = $3,"
                    " revocation_message = '', revocation_time = $4 WHERE serial = $1"
                    " AND revocation = '' AND (not_after IS NULL OR not_after > $4)",
                    {serial, kPending, reason, at});
}

// The column order is that of revocationFromRow(), which builds the item by position.
const char kRevocationColumns[] =
    "SELECT serial, cert_serial, sha256, subject, issuer, pem, revocation_reason"
    " FROM certificates";

CRevocationItem revocationFromRow(const std::vector<CSqlValue>& r)
{
    return {text(r, 0), text(r, 1), text(r, 2), text(r, 3), text(r, 4), text(r, 5), text(r, 6)};
}

// Settles id and time once, before the first try, so that repeated tries carry the same id and
// attempt() can recognise a commit whose answer was lost. Callers must note whether the id was
// given before they call this.
CInventoryEvent prepared(CInventoryEvent event)
{
    if (event.id.isEmpty())
        event.id = randomId();
    if (!event.time.isValid())
        event.time = QDateTime::currentDateTimeUtc();
    return event;
}

}  // namespace

// The body has nothing to do: the test is the writable() call that attempt() makes before it.
bool CInventory::checkWritable(CInventoryError* error)
{
    return readWritable(error, [](CInventoryWrite&) { return true; });
}

// A check ahead of the work on the card. It reserves nothing, so recordIssued() looks at the same
// conditions again when it writes.
bool CInventory::checkIssue(const QString& serial, const QString& holderId, bool temporary,
                            CInventoryError* error)
{
    const QString store = shown();
    // A store that takes no write refuses the issue too.
    return readWritable(error, [&](CInventoryWrite& q) {
        CIssueState found;
        if (!issueState(q, serial, holderId, &found))
            return false;
        ECardState state = ECardState::Blank;
        // A card without a row passes, as there is no state that could speak against it.
        if (found.known && parseCardState(found.state, &state) && !issueAllowed(state))
            return q.refuse(
                CInventoryText::tr("The card %1 is %2 in the inventory %3: it is not issued again.")
                    .arg(serial, found.state, store));
        // Without a holder the card's own state is all there is to check.
        if (holderId.isEmpty())
            return true;
        if (!found.holderKnown)
            return q.refuse(CInventoryText::tr("The holder %1 is not in the inventory %2.")
                                .arg(holderId, store));
        // The serial of the other card is passed along too, so the caller can act on it without
        // reading the message.
        if (!temporary && !found.otherActive.isEmpty())
            return q.refuse(activeCardText(holderId, found.otherActive, store), found.otherActive);
        return true;
    });
}

// Records a card as issued: card row, keys, certificates, the end of the claim and the event, all
// in one transaction. If one part fails, none of it stays.
bool CInventory::recordIssued(const CIssue& issue, CInventoryError* error)
{
    // Taken before prepared() fills in an id; afterwards a given id and a made one look the same.
    const bool givenId = !issue.event.id.isEmpty();
    CInventoryEvent event = prepared(issue.event);
    const QString serial = issue.card.serial;
    const QString store = shown();
    const ECardState target = issue.complete ? ECardState::Active : ECardState::Incomplete;
    const bool temporary = issue.temporaryDays > 0;
    // Counted from the event's time, not from the time of recording: with temporaryDays 7 a card
    // issued on a Monday ends the next Monday at the same hour, even if it is recorded days later.
    const QString expires =
        temporary ? inventoryTime(event.time.addDays(issue.temporaryDays)) : QString();
    return write(event.id, givenId, error, [&](CInventoryWrite& txn) {
        // Taken inside the body, so a repeated try stamps its rows with its own time.
        const QString at = now();
        CIssueState before;
        if (!issueState(txn, serial, issue.holderId, &before))
            return false;
        const bool known = before.known;
        const QString from = before.state;
        ECardState state = ECardState::Blank;
        if (known && parseCardState(from, &state) && !issueAllowed(state))
            return txn.refuse(
                CInventoryText::tr("The card %1 is %2 in the inventory %3: it is not issued again.")
                    .arg(serial, from, store));
        // The one-card rule binds complete, regular cards with a holder. An incomplete or
        // temporary card may be recorded while another one is active.
        if (target == ECardState::Active && !temporary && !issue.holderId.isEmpty() &&
            !before.otherActive.isEmpty())
            return txn.refuse(activeCardText(issue.holderId, before.otherActive, store),
                              before.otherActive);
        // Shared by both statements below, so positions count: $1 to $12 are the row's values,
        // while $13, the state read before, and $14, the continues flag, serve the UPDATE.
        const CSqlParams card = {serial,
                                 issue.card.module,
                                 issue.card.model,
                                 cardStateName(target),
                                 CSqlValue::orNull(issue.holderId),
                                 temporary ? 1 : 0,
                                 CSqlValue::orNull(expires),
                                 inventoryTime(event.time),
                                 event.host,
                                 event.user,
                                 event.station,
                                 at,
                                 from,
                                 issue.continues ? 1 : 0};
        // The unique index on active cards decides between two writers at once: the
        // loser's statement fails, and its next try is refused above. A holder the
        // inventory does not know fails the row's reference.
        CSqlRows changed;
        // The UPDATE matches the row only while its state is still the one read above. The INSERT
        // has no conflict clause, so a card added meanwhile makes it fail as a duplicate, and the
        // next try takes the UPDATE.
        const bool written =
            known ? txn.exec("UPDATE cards SET module = $2, model = $3, state = $4, holder_id = $5,"
                             " is_temporary = $6, expires = $7,"
                             // A later step keeps the time its personalization issued the card.
                             " issued_at = CASE WHEN $14 = 1 THEN COALESCE(issued_at, $8) ELSE $8"
                             " END, issued_host = $9, issued_user = $10, issued_station = $11,"
                             " updated = $12"
                             " WHERE serial = $1 AND state = $13",
                             card, &changed)
                  : txn.exec("INSERT INTO cards (serial, module, model, state, holder_id,"
                             " is_temporary, expires, issued_at, issued_host, issued_user,"
                             " issued_station, updated) VALUES ($1, $2, $3, $4, $5, $6, $7, $8,"
                             " $9, $10, $11, $12)",
                             card, &changed);
        // Turned into a refusal because another try would meet the same missing holder.
        if (!written && txn.failure.kind == CSqlFailure::Kind::ForeignKey)
            return txn.refuse(CInventoryText::tr("The holder %1 is not in the inventory %2.")
                                  .arg(issue.holderId, store));
        if (!written)
            return false;
        // No row changed means that the card's state moved after it was read.
        if (changed.changes != 1)
            return txn.again();
        // A personalization starts the card afresh: what it held before is gone, and the
        // certificates of an active card serve no one any more.
        if (known && !issue.continues && state == ECardState::Active &&
            !askRevocation(txn, serial, "cessationOfOperation", at))
            return false;
        // Runs before the new keys and certificates are stored. The upserts below clear the
        // removal mark on what the card holds now; in the other order this would mark the new
        // entries as removed.
        if (known && !issue.continues &&
            (!txn.exec("UPDATE key_pairs SET removed = $2 WHERE serial = $1 AND removed IS NULL",
                       {serial, at}) ||
             !txn.exec("UPDATE certificates SET removed = $2 WHERE serial = $1 AND removed IS NULL",
                       {serial, at})))
            return false;
        for (const CKeyPairFacts& pair : issue.keyPairs)
            if (!upsertKeyPair(txn, serial, pair, at))
                return false;
        for (const CCertificateFacts& c : issue.certificates)
            if (!upsertCertificate(txn, serial, c, at))
                return false;
        // The claim ends in the transaction that makes the card active, so another station sees
        // either the claim or the card, with no gap between them. The claim id keeps a claim taken
        // over by another station in place.
        if (!issue.claimId.isEmpty() &&
            !txn.exec("DELETE FROM claims WHERE holder_id = $1 AND claim_id = $2",
                      {issue.holderId, issue.claimId}))
            return false;
        // A copy, so the prepared event stays unchanged for a further try. stateFrom comes from
        // the row read in this try and is empty for a card that was unknown.
        CInventoryEvent recorded = event;
        recorded.holderId = issue.holderId;
        recorded.stateFrom = from;
        recorded.stateTo = cardStateName(target);
        return insertEvent(txn, recorded, serial);
    });
}

// Records that a card was emptied: it loses holder, expiry and temporary mark, and its keys and
// certificates are marked removed but stay in the tables as history.
bool CInventory::recordWiped(const CCardFacts& card, CInventoryEvent event, CInventoryError* error)
{
    const bool givenId = !event.id.isEmpty();
    event = prepared(event);
    return write(event.id, givenId, error, [&](CInventoryWrite& txn) {
        QString from, holder;
        if (!ensureCard(txn, card, &from, &holder))
            return false;
        ECardState state = ECardState::Blank;
        parseCardState(from, &state);
        // The state to go to depends on the one before; stateAfterWipe() holds that rule.
        const QString to = cardStateName(stateAfterWipe(state));
        const QString at = now();
        CSqlRows changed;
        if (!txn.exec("UPDATE cards SET state = $2, holder_id = NULL, is_temporary = 0,"
                      " expires = NULL, updated = $3 WHERE serial = $1 AND state = $4",
                      {card.serial, to, at, from}, &changed))
            return false;
        // The card's state changed between reading and writing, so the target worked out from it
        // may be wrong; read it again.
        if (changed.changes != 1)
            return txn.again();
        // The card's keys are gone: its certificates serve no one any more.
        if (state == ECardState::Active &&
            !askRevocation(txn, card.serial, "cessationOfOperation", at))
            return false;
        if (!txn.exec("UPDATE key_pairs SET removed = $2 WHERE serial = $1 AND removed IS NULL",
                      {card.serial, at}) ||
            !txn.exec("UPDATE certificates SET removed = $2 WHERE serial = $1 AND removed IS NULL",
                      {card.serial, at}))
            return false;
        // The row has lost its holder by now, so the event uses the value read before the UPDATE
        // and still tells whose card it was.
        event.holderId = holder;
        event.stateFrom = from;
        event.stateTo = to;
        return insertEvent(txn, event, card.serial);
    });
}

// One operation on a card: the card's row made when new, change (may be none) and the event
// with the card's holder.
bool CInventory::recordOnCard(const CCardFacts& card, CInventoryEvent event, CInventoryError* error,
                              const std::function<bool(CInventoryWrite&, const QString&)>& change)
{
    const bool givenId = !event.id.isEmpty();
    event = prepared(event);
    return write(event.id, givenId, error, [&](CInventoryWrite& txn) {
        QString state, holder;
        // The row must exist before the change, which stores keys or certificates under its
        // serial. An empty change is allowed and leaves just the event.
        if (!ensureCard(txn, card, &state, &holder) || (change && !change(txn, now())))
            return false;
        CInventoryEvent recorded = event;
        recorded.holderId = holder;
        return insertEvent(txn, recorded, card.serial);
    });
}

// Adds the key, or revives a known one, through upsertKeyPair(); the card's state is not changed.
bool CInventory::recordKeyPair(const CCardFacts& card, const CKeyPairFacts& pair,
                               CInventoryEvent event, CInventoryError* error)
{
    return recordOnCard(card, event, error, [&](CInventoryWrite& txn, const QString& at) {
        return upsertKeyPair(txn, card.serial, pair, at);
    });
}

// Certificates bound to the key go with it, under the same time. The condition on removed keeps
// the time of a first removal: doing it twice adds a second event but changes no row.
bool CInventory::recordKeyRemoved(const CCardFacts& card, const QString& keyId,
                                  CInventoryEvent event, CInventoryError* error)
{
    return recordOnCard(card, event, error, [&](CInventoryWrite& txn, const QString& at) {
        return txn.exec("UPDATE key_pairs SET removed = $3 WHERE serial = $1 AND key_id = $2"
                        " AND removed IS NULL",
                        {card.serial, keyId, at}) &&
               txn.exec("UPDATE certificates SET removed = $3 WHERE serial = $1 AND key_id = $2"
                        " AND removed IS NULL",
                        {card.serial, keyId, at});
    });
}

// Stores or refreshes the certificate; the key pair it belongs to is neither made nor changed
// here.
bool CInventory::recordCertificate(const CCardFacts& card, const CCertificateFacts& c,
                                   CInventoryEvent event, CInventoryError* error)
{
    return recordOnCard(card, event, error, [&](CInventoryWrite& txn, const QString& at) {
        return upsertCertificate(txn, card.serial, c, at);
    });
}

bool CInventory::recordEvent(const CCardFacts& card, CInventoryEvent event, CInventoryError* error)
{
    // No change to apply: the result is the event, and the card's row if it was unknown.
    return recordOnCard(card, event, error, nullptr);
}

// Sets a card's state by hand. Other than the record methods it makes no row for an unknown card
// but reports NotFound.
bool CInventory::mark(const QString& serial, ECardState to, const QString& reason,
                      CInventoryEvent event, CInventoryError* error)
{
    const bool givenId = !event.id.isEmpty();
    event = prepared(event);
    const QString store = shown();
    const QString target = cardStateName(to);
    return write(event.id, givenId, error, [&](CInventoryWrite& txn) {
        std::vector<CSqlValue> row;
        bool found = false;
        if (!txn.row("SELECT state, holder_id, is_temporary FROM cards WHERE serial = $1", {serial},
                     &row, &found))
            return false;
        if (!found)
            return txn.notFound(
                CInventoryText::tr("The inventory %1 holds no card %2.").arg(store, serial));
        const QString from = text(row, 0);
        const QString holder = text(row, 1);
        ECardState state = ECardState::Blank;
        parseCardState(from, &state);
        // Asked before markAllowed(), so a repeated mark gets the message that fits it.
        if (state == to)
            return txn.refuse(CInventoryText::tr("The card %1 is %2 already in the inventory %3.")
                                  .arg(serial, from, store));
        if (!markAllowed(state, to))
            return txn.refuse(
                CInventoryText::tr("The card %1 is %2 in the inventory %3: it cannot be marked %4.")
                    .arg(serial, from, store, target));
        // Marking active must keep the one-card rule too: if a holder's card A was suspended and
        // card B issued in its place, A cannot become active while B is.
        if (to == ECardState::Active && !holder.isEmpty() && row[2].integer() == 0) {
            QString other;
            if (!otherActiveCard(txn, holder, serial, &other))
                return false;
            if (!other.isEmpty())
                return txn.refuse(activeCardText(holder, other, store), other);
        }
        CSqlRows changed;
        const QString at = now();
        // Holder, expiry and temporary mark stay as they are; a mark changes the state and nothing
        // else on the row.
        if (!txn.exec("UPDATE cards SET state = $2, updated = $3 WHERE serial = $1 AND state = $4",
                      {serial, target, at, from}, &changed))
            return false;
        if (changed.changes != 1)
            return txn.again();
        // These two states ask for revocation, a lost card with the graver reason because its keys
        // may be in other hands. Other marks leave the certificates alone.
        if ((to == ECardState::Lost || to == ECardState::Retired) &&
            !askRevocation(txn, serial,
                           to == ECardState::Lost ? "keyCompromise" : "cessationOfOperation", at))
            return false;
        // Operation and outcome are set here whatever the caller put in; time, user, host and
        // station stay the caller's.
        event.operation = QStringLiteral("mark");
        event.outcome = QStringLiteral("done");
        event.holderId = holder;
        event.stateFrom = from;
        event.stateTo = target;
        event.reason = reason;
        return insertEvent(txn, event, serial);
    });
}

bool CInventory::pendingRevocations(const QString& serial, std::vector<CRevocationItem>* items,
                                    CInventoryError* error)
{
    // Static, so the text is put together once and the pointer from c_str() stays good for later
    // calls. An empty serial selects the requests of all cards.
    static const std::string statement =
        std::string(kRevocationColumns) +
        " WHERE revocation = 'pending' AND ($1 = '' OR serial = $1)"
        " ORDER BY serial, revocation_time, sha256";
    return read(error, [&](CInventoryWrite& q) {
        CSqlRows rows;
        if (!q.exec(statement.c_str(), {serial}, &rows))
            return false;
        // Cleared after the query has worked: on a failure the caller's list keeps its former
        // content.
        items->clear();
        for (const auto& row : rows.rows)
            items->push_back(revocationFromRow(row));
        return true;
    });
}

// Asks for the revocation of one certificate and returns it. Asking again succeeds and changes
// nothing, and *item then carries the first reason, not the one given now.
bool CInventory::requestRevocation(const QString& serial, const QString& sha256,
                                   const QString& reason, CRevocationItem* item,
                                   CInventoryError* error)
{
    static const std::string statement =
        std::string(kRevocationColumns) + " WHERE serial = $1 AND sha256 = $2";
    const QString store = shown();
    // No event is written, hence no id to look for. A repeat after a lost commit does no harm, as
    // the UPDATE skips rows already asked for.
    return write(QString(), false, error, [&](CInventoryWrite& txn) {
        if (!txn.exec("UPDATE certificates SET revocation = $3, revocation_reason = $4,"
                      " revocation_message = '', revocation_time = $5 WHERE serial = $1"
                      " AND sha256 = $2 AND revocation = ''",
                      {serial, sha256, kPending, reason, now()}))
            return false;
        std::vector<CSqlValue> row;
        bool found = false;
        // Read after the UPDATE in the same transaction, so the item shows the reason just stored,
        // and a missing row tells that there is no such certificate.
        if (!txn.row(statement.c_str(), {serial, sha256}, &row, &found))
            return false;
        if (!found)
            return txn.notFound(
                CInventoryText::tr("The inventory %1 holds no certificate %2 of the card %3.")
                    .arg(store, sha256, serial));
        if (item)
            *item = revocationFromRow(row);
        return true;
    });
}

// Notes how a revocation went. On failure the certificate stays pending with the message beside
// it, so pendingRevocations() lists it again; the event is written in both cases.
bool CInventory::recordRevocation(const CRevocationItem& item, bool revoked, const QString& message,
                                  CInventoryEvent event, CInventoryError* error)
{
    // The serial is all that is known of the card here; for a card with a row that is enough, as
    // ensureCard() leaves the other facts of such a card alone.
    CCardFacts card;
    card.serial = item.cardSerial;
    event.operation = QStringLiteral("revoke");
    event.outcome = revoked ? QStringLiteral("done") : QStringLiteral("failed");
    event.message = message;
    event.certSerial = item.certSerial;
    event.certSha256 = item.sha256;
    event.reason = item.reason;
    return recordOnCard(card, event, error, [&](CInventoryWrite& txn, const QString& at) {
        // A certificate already revoked is not matched, so a late report of a failure cannot set
        // it back to pending.
        return txn.exec("UPDATE certificates SET revocation = $3, revocation_message = $4,"
                        " revocation_time = $5 WHERE serial = $1 AND sha256 = $2"
                        " AND revocation = 'pending'",
                        {item.cardSerial, item.sha256, revoked ? kRevoked : kPending, message, at});
    });
}

// Takes in the whole list in one transaction: a failure at the last holder leaves none of the
// earlier ones stored. Holders already in the store but not in the list stay as they are.
bool CInventory::importHolders(const std::vector<CHolder>& holders, int* added, int* replaced,
                               CInventoryError* error)
{
    int newOnes = 0, oldOnes = 0;
    const bool ok = write(QString(), false, error, [&](CInventoryWrite& txn) {
        // Set back for each try; otherwise a second run over the same list would count its holders
        // twice.
        newOnes = oldOnes = 0;
        const QString at = now();
        for (const CHolder& h : holders) {
            std::vector<CSqlValue> row;
            bool found = false;
            // The SELECT serves the counting alone, as the INSERT handles both cases. An id that
            // occurs twice in the list counts once as added and once as replaced, and the later
            // entry wins.
            if (!txn.row("SELECT id FROM holders WHERE id = $1", {h.id}, &row, &found) ||
                !txn.exec("INSERT INTO holders (id, name, email, upn, extra, updated)"
                          " VALUES ($1, $2, $3, $4, $5, $6) ON CONFLICT (id) DO UPDATE SET"
                          " name = excluded.name, email = excluded.email, upn = excluded.upn,"
                          " extra = excluded.extra, updated = excluded.updated",
                          {h.id, h.name, h.email, h.upn,
                           QString::fromUtf8(QJsonDocument(h.extra).toJson(QJsonDocument::Compact)),
                           at}))
                return false;
            ++(found ? oldOnes : newOnes);
        }
        return true;
    });
    if (added)
        *added = newOnes;
    if (replaced)
        *replaced = oldOnes;
    return ok;
}

// Holders without an active regular card are listed too, through the LEFT JOIN. A holder appears
// once because the unique index allows one such card.
bool CInventory::holders(std::vector<CHolder>* holders, CInventoryError* error)
{
    return read(error, [&](CInventoryWrite& q) {
        CSqlRows rows;
        if (!q.exec("SELECT h.id, h.name, h.email, h.upn, h.extra, c.serial FROM holders h"
                    " LEFT JOIN cards c ON c.holder_id = h.id AND c.state = 'active'"
                    " AND c.is_temporary = 0 ORDER BY h.id",
                    {}, &rows))
            return false;
        holders->clear();
        for (const auto& row : rows.rows)
            holders->push_back(holderFromRow(row));
        return true;
    });
}

// Reserves the first holder in the given order who has no active regular card and no live claim by
// another station. A first read sorts out hopeless ones cheaply; the INSERT then decides between
// stations that try at once.
CInventory::EClaim CInventory::claimNextHolder(const QStringList& holderIds, const QString& station,
                                               int leaseSeconds, CHolderClaim* claim,
                                               CInventoryError* error)
{
    // Which holders are worth a try: a read; the claim itself is decided by the database.
    QSet<QString> issued, busy;
    const QString at = now();
    if (!read(error, [&](CInventoryWrite& q) {
            CSqlRows rows;
            // The second column tells the two sources apart: 1 for holders with an active regular
            // card, 0 for holders with a claim that has not run out.
            if (!q.exec("SELECT holder_id, 1 FROM cards WHERE state = 'active' AND is_temporary = 0"
                        " AND holder_id IS NOT NULL UNION ALL"
                        " SELECT holder_id, 0 FROM claims WHERE expires > $1",
                        {at}, &rows))
                return false;
            for (const auto& row : rows.rows)
                (row[1].integer() ? issued : busy).insert(text(row, 0));
            return true;
        }))
        return EClaim::Failed;
    // Keeps the caller's order and drops repeated ids. An empty list gives AllIssued as well.
    QStringList candidates;
    for (const QString& id : holderIds)
        if (!issued.contains(id) && !candidates.contains(id))
            candidates << id;
    if (candidates.isEmpty())
        return EClaim::AllIssued;

    // One id for the whole call, so a repeated try knows its own claim.
    const QString claimId = randomId();
    const QString store = shown();
    for (const QString& id : candidates) {
        // Skipped but still a candidate, which makes the answer at the end AllBusy instead of
        // AllIssued.
        if (busy.contains(id))
            continue;
        enum class EFound { Claimed, Busy, Issued } found = EFound::Busy;
        const bool ok = write(QString(), false, error, [&](CInventoryWrite& txn) {
            // Set again for each try, since one that was rolled back may have left another value.
            found = EFound::Busy;
            // The lease starts with this try. With 300 seconds and a start at 12:00:00 the claim
            // ends at 12:05:00; a station that tries at 12:04:59 changes no row, one at 12:05:00
            // takes it over.
            const QDateTime start = QDateTime::currentDateTimeUtc();
            CSqlRows changed;
            // A live claim of another station stays; an expired one, or this call's own
            // from a try whose commit was lost, is taken.
            if (!txn.exec("INSERT INTO claims (holder_id, claim_id, station, claimed, expires)"
                          " VALUES ($1, $2, $3, $4, $5) ON CONFLICT (holder_id) DO UPDATE SET"
                          " claim_id = excluded.claim_id, station = excluded.station,"
                          " claimed = excluded.claimed, expires = excluded.expires"
                          " WHERE claims.expires <= $4 OR claims.claim_id = $2",
                          {id, claimId, station, inventoryTime(start),
                           inventoryTime(start.addSecs(leaseSeconds))},
                          &changed)) {
                if (txn.failure.kind == CSqlFailure::Kind::ForeignKey)
                    return txn.refuse(
                        CInventoryText::tr("The holder %1 is not in the inventory %2.")
                            .arg(id, store));
                return false;
            }
            // The claim is held elsewhere. That is no error: the body succeeds with found still
            // Busy, and the loop goes on to the next holder.
            if (changed.changes != 1)
                return true;
            // Read after the claim is made, so that a card another station made active
            // before its claim ended shows here.
            QString other;
            if (!otherActiveCard(txn, id, QString(), &other))
                return false;
            if (other.isEmpty()) {
                found = EFound::Claimed;
                return true;
            }
            found = EFound::Issued;
            // The claim just made is given back in the same transaction, so others do not see it.
            return txn.exec("DELETE FROM claims WHERE holder_id = $1 AND claim_id = $2",
                            {id, claimId});
        });
        if (!ok)
            return EClaim::Failed;
        if (found == EFound::Issued) {
            // Remembered for the loop at the end: a holder found issued meanwhile must not count
            // as busy.
            issued.insert(id);
        } else if (found == EFound::Claimed) {
            if (claim) {
                claim->holderId = id;
                claim->claimId = claimId;
            }
            return EClaim::Claimed;
        }
    }
    // Nobody could be claimed. One candidate without a card is enough for AllBusy, telling the
    // caller that a later call may succeed. With A issued and B claimed elsewhere the answer is
    // AllBusy; with both issued it is AllIssued.
    for (const QString& id : candidates)
        if (!issued.contains(id))
            return EClaim::AllBusy;
    return EClaim::AllIssued;
}

// Matches the claim id as well as the holder, so a station whose lease ran out cannot delete the
// claim of its successor. Releasing a claim that is gone already succeeds.
bool CInventory::releaseClaim(const CHolderClaim& claim, CInventoryError* error)
{
    return write(QString(), false, error, [&](CInventoryWrite& txn) {
        return txn.exec("DELETE FROM claims WHERE holder_id = $1 AND claim_id = $2",
                        {claim.holderId, claim.claimId});
    });
}

bool CInventory::list(const CListFilter& filter, std::vector<CCardSummary>* cards,
                      CInventoryError* error)
{
    // An empty filter value switches its condition off, so one statement serves the four
    // combinations of state and holder.
    static const std::string statement =
        std::string(kCardColumns) +
        " WHERE ($1 = '' OR c.state = $1) AND ($2 = '' OR c.holder_id = $2) ORDER BY c.serial";
    // A negative expiringDays means no limit, shown by an empty cutoff; 0 gives the cards that
    // have ended by now.
    const QString cutoff =
        filter.expiringDays >= 0
            ? inventoryTime(QDateTime::currentDateTimeUtc().addDays(filter.expiringDays))
            : QString();
    return read(error, [&](CInventoryWrite& q) {
        CSqlRows rows;
        if (!q.exec(statement.c_str(), {filter.state, filter.holderId}, &rows))
            return false;
        cards->clear();
        for (const auto& row : rows.rows) {
            CCardSummary card = summaryFromRow(row);
            // Cards already past their end count too, as there is no lower bound. The expiry of
            // the card itself matters for temporary cards; the earliest certificate end matters
            // for both sorts.
            const bool expiring =
                (!card.notAfter.isEmpty() && card.notAfter <= cutoff) ||
                (card.temporary && !card.expires.isEmpty() && card.expires <= cutoff);
            // Without a cutoff each card is kept. The test is done here and not in SQL because it
            // needs the end computed by the query's subselect.
            if (cutoff.isEmpty() || expiring)
                cards->push_back(card);
        }
        return true;
    });
}

// Gathers a card with its holder, keys, certificates and events through several statements.
// *detail is emptied once the card is found, so a repeated try does not append to lists filled by
// the one before.
bool CInventory::show(const QString& serial, CCardDetail* detail, CInventoryError* error)
{
    static const std::string statement = std::string(kCardColumns) + " WHERE c.serial = $1";
    const QString store = shown();
    return read(error, [&](CInventoryWrite& q) {
        CSqlRows rows;
        if (!q.exec(statement.c_str(), {serial}, &rows))
            return false;
        if (rows.rows.empty())
            return q.notFound(
                CInventoryText::tr("The inventory %1 holds no card %2.").arg(store, serial));
        *detail = CCardDetail();
        // Copied out at once, as rows is used again for the statements that follow.
        detail->card = summaryFromRow(rows.rows.front());
        if (!detail->card.holderId.isEmpty()) {
            if (!q.exec("SELECT id, name, email, upn, extra FROM holders WHERE id = $1",
                        {detail->card.holderId}, &rows))
                return false;
            detail->hasHolder = !rows.rows.empty();
            if (detail->hasHolder) {
                detail->holder = holderFromRow(rows.rows.front());
                // The same rule as in holders(): a temporary or inactive card is not the holder's
                // active card. The five-column query does not bring the serial, so it is set here.
                if (detail->card.state == QLatin1String("active") && !detail->card.temporary)
                    detail->holder.activeSerial = serial;
            }
        }
        // Removed keys are included; their removed time tells them from those the card still
        // holds.
        if (!q.exec("SELECT key_id, key_type, created, removed FROM key_pairs WHERE serial = $1"
                    " ORDER BY created, key_id",
                    {serial}, &rows))
            return false;
        // Filled by position: the order of the selected columns must match the order of the
        // struct's members.
        for (const auto& r : rows.rows)
            detail->keyPairs.push_back({text(r, 0), text(r, 1), text(r, 2), text(r, 3)});
        // Thirteen columns, again in the order of the struct's members, with the four revocation
        // columns last.
        if (!q.exec("SELECT key_id, cert_serial, sha256, subject, issuer, not_before, not_after,"
                    " created, removed, revocation, revocation_reason, revocation_message,"
                    " revocation_time FROM certificates WHERE serial = $1 ORDER BY created, sha256",
                    {serial}, &rows))
            return false;
        for (const auto& r : rows.rows)
            detail->certificates.push_back(
                {text(r, 0), text(r, 1), text(r, 2), text(r, 3), text(r, 4), text(r, 5), text(r, 6),
                 text(r, 7), text(r, 8), text(r, 9), text(r, 10), text(r, 11), text(r, 12)});
        if (!q.exec(kEventColumns, {serial}, &rows))
            return false;
        for (const auto& r : rows.rows)
            detail->events.push_back(eventFromRow(r));
        return true;
    });
}

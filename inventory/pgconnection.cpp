/*
 * Runs the inventory's statements on a PostgreSQL server through libpq, whose functions are looked
 * up at run time. openPostgres obtains the process-wide function table, connects, and gives the
 * PGconn to a CPgConnection, which closes it when destroyed. Statements other than ROLLBACK go
 * through exec: it turns parameters into text, runs the statement prepared or whole, then copies
 * the result into rows or sorts the error into a CSqlFailure kind. Prepared statements belong to
 * one server session, so reconnect has to forget them.
 */
#include <QByteArray>
#include <dlfcn.h>
#include <libpq-fe.h>
#include <map>
#include <mutex>
#include <string>

#include "inventory/sqlconnection.h"

namespace {

// libpq and what it loads (Kerberos, LDAP, TLS) cost every start of the tool a few
// milliseconds; only a store on PostgreSQL needs them, so libpq is opened then.
#define NK_PQ_FUNCTIONS(X)                                                                         \
    X(PQconnectdbParams)                                                                           \
    X(PQstatus)                                                                                    \
    X(PQerrorMessage)                                                                              \
    X(PQfinish)                                                                                    \
    X(PQreset)                                                                                     \
    X(PQexec)                                                                                      \
    X(PQexecParams)                                                                                \
    X(PQprepare)                                                                                   \
    X(PQexecPrepared)                                                                              \
    X(PQresultStatus)                                                                              \
    X(PQresultErrorField)                                                                          \
    X(PQresultErrorMessage)                                                                        \
    X(PQclear)                                                                                     \
    X(PQntuples)                                                                                   \
    X(PQnfields)                                                                                   \
    X(PQftype)                                                                                     \
    X(PQgetisnull)                                                                                 \
    X(PQgetvalue)                                                                                  \
    X(PQgetlength)                                                                                 \
    X(PQcmdTuples)                                                                                 \
    X(PQtransactionStatus)                                                                         \
    X(PQsetNoticeProcessor)

// The function list is expanded twice, once into a typed pointer per function and once into the
// lookup of each, so a new libpq call needs just one more entry in the list.
struct CLibpq {
// decltype takes the type from libpq-fe.h without evaluating the name, so nothing here has to link
// against libpq.
#define NK_PQ(name) decltype(&::name) name = nullptr;
    NK_PQ_FUNCTIONS(NK_PQ)
#undef NK_PQ
    QString error;

    bool load()
    {
        // RTLD_NOW makes an unresolvable dependency fail here with a message, not later in the
        // middle of a call. The handle stays open because the pointers below are valid only while
        // the library is loaded.
        void* library = ::dlopen("libpq.so.5", RTLD_NOW | RTLD_LOCAL);
        if (!library) {
            error = QString::fromLocal8Bit(::dlerror());
            return false;
        }
        bool all = true;
        // The lookup goes on after a missing function; all records whether one was missing, and
        // the table is used only when it is complete.
        const auto resolve = [&](auto& function, const char* name) {
            function = reinterpret_cast<std::remove_reference_t<decltype(function)>>(
                ::dlsym(library, name));
            all = all && function;
        };
#define NK_PQ(name) resolve(name, #name);
        NK_PQ_FUNCTIONS(NK_PQ)
#undef NK_PQ
        if (!all)
            error = QStringLiteral("libpq.so.5 lacks a function the tool uses");
        return all;
    }
};

// Loads at most once per process, also with several threads calling. A failure is remembered:
// later calls get the same error without another attempt. The table is static, so connections may
// keep a reference to it.
const CLibpq* libpq(QString* error)
{
    static CLibpq library;
    static std::once_flag once;
    static bool loaded = false;
    std::call_once(once, [] { loaded = library.load(); });
    if (!loaded && error)
        *error = library.error;
    return loaded ? &library : nullptr;
}

// The server's notices (a table that exists already) are no concern of the user's.
void quietNotice(void*, const char*) {}

// Type oids of the parameters and of the integer columns (pg_type.h).
constexpr Oid kInt2 = 21, kInt4 = 23, kInt8 = 20, kText = 25;

// libpq ends its messages with a newline and may spread them over several lines; simplified turns
// each run of white space into one space and trims the ends.
QString oneLine(const char* message) { return QString::fromUtf8(message).simplified(); }

class CPgConnection : public ISqlConnection {
public:
    // Takes over the connection, also one that failed to connect; PQfinish in the destructor is
    // right for both.
    CPgConnection(const CLibpq& pq, PGconn* connection) : mPq(pq), mConnection(connection)
    {
        mPq.PQsetNoticeProcessor(mConnection, &quietNotice, nullptr);
    }
    ~CPgConnection() override { mPq.PQfinish(mConnection); }

    QString backend() const override { return QStringLiteral("PostgreSQL"); }

    bool exec(const char* sql, const CSqlParams& params, CSqlRows* rows,
              CSqlFailure* failure) override
    {
        // values points into the buffers held by texts, so texts must keep its size and stay alive
        // until the statement has run. The parameters {7, null, "x"} become the values "7",
        // nullptr, "x" with the types 20, 0, 25.
        std::vector<QByteArray> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        std::vector<Oid> types(params.size(), 0);
        for (size_t i = 0; i < params.size(); ++i) {
            // A null pointer is how libpq is told of an SQL NULL, and type 0 leaves the server to
            // infer the parameter's type.
            if (params[i].isNull())
                continue;
            texts[i] = params[i].text().toUtf8();
            values[i] = texts[i].constData();
            types[i] = params[i].type() == CSqlValue::Type::Integer ? kInt8 : kText;
        }
        // The types are part of the cache key, so one statement called with a null where it had a
        // text before is prepared a second time under another name.
        const std::string* name = preparedName(sql, types);
        // The null lengths and formats mean NUL-terminated text parameters, and the final 0 asks
        // for results as text, which the reading below relies on.
        PGresult* result = name
                               ? mPq.PQexecPrepared(mConnection, name->c_str(), int(params.size()),
                                                    values.data(), nullptr, nullptr, 0)
                               : mPq.PQexecParams(mConnection, sql, int(params.size()),
                                                  types.data(), values.data(), nullptr, nullptr, 0);
        // libpq returns no result at all when it could not send the statement or ran out of
        // memory; that counts as a fatal error.
        const ExecStatusType status = result ? mPq.PQresultStatus(result) : PGRES_FATAL_ERROR;
        // PGRES_COMMAND_OK is a statement that returns no rows by nature, PGRES_TUPLES_OK a query,
        // even one that found none.
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            fail(result, failure);
            mPq.PQclear(result);
            return false;
        }
        if (rows) {
            rows->rows.clear();
            const int count = mPq.PQntuples(result);
            const int columns = mPq.PQnfields(result);
            for (int r = 0; r < count; ++r) {
                std::vector<CSqlValue> row;
                row.reserve(size_t(columns));
                for (int c = 0; c < columns; ++c) {
                    // Asked first, because PQgetvalue gives an empty string for a null, and the
                    // two would look the same.
                    if (mPq.PQgetisnull(result, r, c)) {
                        row.emplace_back();
                        continue;
                    }
                    const char* text = mPq.PQgetvalue(result, r, c);
                    const Oid type = mPq.PQftype(result, c);
                    // Other types stay text: a boolean, for instance, arrives as "t" or "f", which
                    // writable depends on.
                    if (type == kInt2 || type == kInt4 || type == kInt8)
                        row.emplace_back(QByteArray(text).toLongLong());
                    else
                        row.emplace_back(QString::fromUtf8(text, mPq.PQgetlength(result, r, c)));
                }
                rows->rows.push_back(std::move(row));
            }
            // The count comes as digits, or as an empty string for statements such as CREATE
            // TABLE, which toLongLong turns into 0.
            rows->changes = QByteArray(mPq.PQcmdTuples(result)).toLongLong();
        }
        // Values were copied into rows above, so nothing points into the result any more.
        mPq.PQclear(result);
        return true;
    }

    // The advisory lock ends with the transaction, by commit or rollback, so it needs no release
    // of its own. If taking it fails, BEGIN has already succeeded and the transaction is still
    // open; the caller then has to call rollback, as the schema migration does.
    bool begin(bool exclusive, CSqlFailure* failure) override
    {
        // Read committed: each statement sees what others committed before it; the
        // constraints and the conditional updates decide between writers. The schema's
        // migrations run one process at a time, under a lock of the transaction.
        return plain("BEGIN", failure) &&
               (!exclusive || plain("SELECT pg_advisory_xact_lock(7236491230)", failure));
    }
    bool commit(CSqlFailure* failure) override { return plain("COMMIT", failure); }
    // May be called after a failed begin or commit: with no transaction open it sends nothing. The
    // status is tested as well because a lost connection reports an unknown transaction state, not
    // an idle one.
    void rollback() override
    {
        if (mPq.PQtransactionStatus(mConnection) != PQTRANS_IDLE &&
            mPq.PQstatus(mConnection) == CONNECTION_OK)
            mPq.PQclear(mPq.PQexec(mConnection, "ROLLBACK"));
    }
    bool writable(CSqlFailure* failure) override
    {
        // One round trip: the server answers, and is no read-only one (a standby, or
        // read-only transactions by default).
        CSqlRows rows;
        if (!exec("SELECT pg_is_in_recovery() OR current_setting('transaction_read_only') = 'on'",
                  {}, &rows, failure))
            return false;
        // The query gives one boolean as text, "f" when neither condition holds.
        if (rows.rows.empty() || rows.rows.front().front().text() == QLatin1String("f"))
            return true;
        if (failure) {
            failure->kind = CSqlFailure::Kind::Other;
            failure->text = QStringLiteral("the server takes no writes (read-only)");
        }
        return false;
    }
    // Reads libpq's local state without asking the server, so a dead connection shows up only
    // after some call has run into it.
    bool broken() const override { return mPq.PQstatus(mConnection) != CONNECTION_OK; }
    bool reconnect(CSqlFailure* failure) override
    {
        // A new session knows none of the old one's statements.
        mPrepared.clear();
        // Closes the session and connects again with the parameters of the first connect, waiting
        // for the outcome. An open transaction is lost with the old session, so its statements
        // have to be run again from begin.
        mPq.PQreset(mConnection);
        if (mPq.PQstatus(mConnection) == CONNECTION_OK)
            return true;
        if (failure) {
            failure->kind = CSqlFailure::Kind::Connection;
            failure->text = oneLine(mPq.PQerrorMessage(mConnection));
        }
        return false;
    }

private:
    bool plain(const char* sql, CSqlFailure* failure) { return exec(sql, {}, nullptr, failure); }

    // The statement prepared in this session for these parameter types, prepared now when
    // it is not yet; null when it cannot be (then it is sent whole). Statements are
    // literals of the tool: the text's address and the types key them. The server then
    // parses and plans each statement once per session, not on every call.
    const std::string* preparedName(const char* sql, const std::vector<Oid>& types)
    {
        // In a failed transaction the server refuses a PREPARE like other statements until the
        // rollback, so none is tried.
        if (mPq.PQtransactionStatus(mConnection) == PQTRANS_INERROR)
            return nullptr;
        // The key is raw bytes: the pointer itself, then each type. With 8-byte pointers and
        // 4-byte oids, two parameters make 16 bytes. Because the address counts and not the text,
        // a buffer reused for different SQL would find the wrong statement; sql must be a literal.
        std::string key(reinterpret_cast<const char*>(&sql), sizeof sql);
        key.append(reinterpret_cast<const char*>(types.data()), types.size() * sizeof(Oid));
        const auto found = mPrepared.find(key);
        if (found != mPrepared.end())
            return &found->second;
        // The map only grows within a session, so its size gives an unused name: with four
        // statements cached the next is nk5. A failed prepare adds nothing, and its number is used
        // again.
        const std::string name = "nk" + std::to_string(mPrepared.size() + 1);
        PGresult* result =
            mPq.PQprepare(mConnection, name.c_str(), sql, int(types.size()), types.data());
        const bool ok = result && mPq.PQresultStatus(result) == PGRES_COMMAND_OK;
        mPq.PQclear(result);
        if (!ok)
            return nullptr;
        // Map nodes do not move, so the pointer stays valid while others are added, until
        // reconnect clears the map.
        return &mPrepared.emplace(key, name).first->second;
    }

    // Has to run before the result is cleared, since both the SQLSTATE and the message are read
    // from it. A null result is allowed and leaves the connection's own state and message to
    // decide.
    void fail(PGresult* result, CSqlFailure* failure)
    {
        if (!failure)
            return;
        const char* state = result ? mPq.PQresultErrorField(result, PG_DIAG_SQLSTATE) : nullptr;
        const QByteArray code = state ? QByteArray(state) : QByteArray();
        // The lost connection is tested first, so it wins over whatever code the statement
        // returned. Class 08 and the 57P0x codes are connection errors and server shutdown or
        // startup; 40001, 40P01 and 55P03 are a serialization failure, a deadlock and a lock not
        // available, after which the same transaction may succeed. 23505 and 23503 are unique and
        // foreign key violations.
        if (mPq.PQstatus(mConnection) != CONNECTION_OK || code.startsWith("08") ||
            code == "57P01" || code == "57P02" || code == "57P03")
            failure->kind = CSqlFailure::Kind::Connection;
        else if (code == "40001" || code == "40P01" || code == "55P03")
            failure->kind = CSqlFailure::Kind::Transient;
        else if (code == "23505")
            failure->kind = CSqlFailure::Kind::Unique;
        else if (code == "23503")
            failure->kind = CSqlFailure::Kind::ForeignKey;
        else
            failure->kind = CSqlFailure::Kind::Other;
        const char* message = result ? mPq.PQresultErrorMessage(result) : "";
        failure->text = oneLine(message && *message ? message : mPq.PQerrorMessage(mConnection));
    }

    const CLibpq& mPq;
    PGconn* mConnection;
    std::map<std::string, std::string> mPrepared;  // by statement and types: its name
};

}  // namespace

std::unique_ptr<ISqlConnection> openPostgres(const QString& uri, CSqlFailure* failure)
{
    QString why;
    const CLibpq* pq = libpq(&why);
    if (!pq) {
        if (failure) {
            failure->kind = CSqlFailure::Kind::Other;
            failure->text = QStringLiteral("libpq cannot be loaded: %1").arg(why);
        }
        return nullptr;
    }
    // Named so that its bytes outlive the connect call, which reads them through values.
    const QByteArray dbname = uri.toUtf8();
    // Before the URI, which may set them otherwise: a server that does not answer is an
    // error within seconds, not a hang.
    const char* const keywords[] = {"connect_timeout", "fallback_application_name", "dbname",
                                    nullptr};
    const char* const values[] = {"10", "nordkey-format", dbname.constData(), nullptr};
    // The last argument lets libpq expand dbname as a connection URI; with 0 the whole URI would
    // be taken for a database name. Later keywords override earlier ones, so connect_timeout=30 in
    // the URI replaces the 10.
    PGconn* connection = pq->PQconnectdbParams(keywords, values, 1);
    // Null means only that the object could not be allocated. A refused or timed-out connection
    // still returns one, which carries the error message.
    if (!connection) {
        if (failure) {
            failure->kind = CSqlFailure::Kind::Connection;
            failure->text = QStringLiteral("out of memory");
        }
        return nullptr;
    }
    // Wrapped before the status is known, so that the failing return below also frees the
    // connection, after its message has been read.
    auto result = std::make_unique<CPgConnection>(*pq, connection);
    if (pq->PQstatus(connection) != CONNECTION_OK) {
        if (failure) {
            failure->kind = CSqlFailure::Kind::Connection;
            failure->text = oneLine(pq->PQerrorMessage(connection));
        }
        return nullptr;
    }
    return result;
}

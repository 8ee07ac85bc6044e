/*
 * Runs the inventory's statements on an SQLite file. openSqlite creates or opens the file, wraps
 * the handle in a CSqliteConnection and sets its modes before handing it out. exec takes a
 * compiled statement from a cache, binds the parameters by name and steps through the rows; plain
 * runs transaction commands and settings uncached. Both report errors through fail, which depends
 * on the extended result codes that openSqlite turns on. The connection owns the handle and the
 * cached statements.
 */
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <sqlite3.h>
#include <unistd.h>

#include "inventory/sqlconnection.h"

namespace {

// How long a writer waits for another before SQLITE_BUSY, which is then retried.
constexpr int kBusyTimeoutMs = 5000;

class CSqliteConnection : public ISqlConnection {
public:
    explicit CSqliteConnection(sqlite3* db) : mDb(db) {}
    // The statements go first: sqlite3_close refuses to close a handle that still has unfinalized
    // ones.
    ~CSqliteConnection() override
    {
        for (auto& cached : mStatements)
            sqlite3_finalize(cached.second);
        sqlite3_close(mDb);
    }

    QString backend() const override { return QStringLiteral("SQLite"); }

    bool exec(const char* sql, const CSqlParams& params, CSqlRows* rows,
              CSqlFailure* failure) override
    {
        sqlite3_stmt* statement = prepared(sql, failure);
        if (!statement)
            return false;
        // The statement comes from the cache and may have run before. A reset keeps the old
        // bindings, so they are cleared separately; otherwise a parameter not bound this time
        // would keep its last value.
        sqlite3_reset(statement);
        sqlite3_clear_bindings(statement);
        for (size_t i = 0; i < params.size(); ++i) {
            // SQLite treats $1 as a name and numbers parameters by first appearance: in a
            // statement that mentions $2 before $1, $2 has index 1. Hence the lookup by name.
            const QByteArray name = "$" + QByteArray::number(qulonglong(i + 1));
            const int index = sqlite3_bind_parameter_index(statement, name.constData());
            if (index == 0)
                continue;  // a parameter the statement does not use
            const CSqlValue& value = params[i];
            int rc = SQLITE_OK;
            if (value.type() == CSqlValue::Type::Null) {
                rc = sqlite3_bind_null(statement, index);
            } else if (value.type() == CSqlValue::Type::Integer) {
                rc = sqlite3_bind_int64(statement, index, value.integer());
            } else {
                const QByteArray utf8 = value.text().toUtf8();
                // SQLITE_TRANSIENT makes SQLite copy the bytes, because utf8 is gone at the end of
                // this block, before the statement runs.
                rc = sqlite3_bind_text(statement, index, utf8.constData(), utf8.size(),
                                       SQLITE_TRANSIENT);
            }
            if (rc != SQLITE_OK)
                return fail(rc, failure);
        }
        if (rows)
            rows->rows.clear();
        for (;;) {
            const int rc = sqlite3_step(statement);
            if (rc == SQLITE_DONE)
                break;
            if (rc != SQLITE_ROW) {
                const bool ok = fail(rc, failure);
                sqlite3_reset(statement);
                return ok;
            }
            // Without rows the loop still steps to the end, so that the statement is carried out
            // completely.
            if (!rows)
                continue;
            std::vector<CSqlValue> row;
            const int columns = sqlite3_column_count(statement);
            row.reserve(size_t(columns));
            for (int c = 0; c < columns; ++c) {
                switch (sqlite3_column_type(statement, c)) {
                case SQLITE_NULL:
                    row.emplace_back();
                    break;
                case SQLITE_INTEGER:
                    row.emplace_back(qint64(sqlite3_column_int64(statement, c)));
                    break;
                default: {
                    // The text is fetched before its length, since this call may convert the
                    // value, a real number for instance, and sqlite3_column_bytes then counts the
                    // converted form.
                    const char* text =
                        reinterpret_cast<const char*>(sqlite3_column_text(statement, c));
                    row.emplace_back(QString::fromUtf8(text, sqlite3_column_bytes(statement, c)));
                }
                }
            }
            rows->rows.push_back(std::move(row));
        }
        // SQLite keeps the count of the latest INSERT, UPDATE or DELETE on the connection, so it
        // has a meaning only after one of those.
        if (rows)
            rows->changes = sqlite3_changes(mDb);
        sqlite3_reset(statement);
        return true;
    }

    bool begin(bool exclusive, CSqlFailure* failure) override
    {
        // A writer takes the lock at the start, so that a reader never has to become a
        // writer halfway, which SQLite can only refuse.
        return plain(exclusive ? "BEGIN EXCLUSIVE" : "BEGIN IMMEDIATE", failure);
    }
    bool commit(CSqlFailure* failure) override { return plain("COMMIT", failure); }
    void rollback() override
    {
        // Autocommit is on when no transaction is open, as after a failed BEGIN or when SQLite has
        // rolled back by itself; then there is nothing to do.
        if (!sqlite3_get_autocommit(mDb))
            sqlite3_exec(mDb, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    // Waits up to the busy timeout for another writer. If that one still holds the lock, the
    // failure is Transient, which tells a busy store from one that refuses writes.
    bool writable(CSqlFailure* failure) override
    {
        // The write lock taken and given back: a file that takes no write refuses it.
        if (!plain("BEGIN IMMEDIATE", failure))
            return false;
        rollback();
        return true;
    }
    bool broken() const override { return false; }
    bool reconnect(CSqlFailure*) override { return true; }

    bool plain(const char* sql, CSqlFailure* failure)
    {
        const int rc = sqlite3_exec(mDb, sql, nullptr, nullptr, nullptr);
        return rc == SQLITE_OK || fail(rc, failure);
    }

    // Returns false even when no failure is wanted, so that callers can return its result
    // directly.
    bool fail(int rc, CSqlFailure* failure)
    {
        if (!failure)
            return false;
        switch (rc) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
        case SQLITE_BUSY_SNAPSHOT:
        case SQLITE_BUSY_RECOVERY:
        case SQLITE_LOCKED_SHAREDCACHE:
            failure->kind = CSqlFailure::Kind::Transient;
            break;
        case SQLITE_CONSTRAINT_UNIQUE:
        case SQLITE_CONSTRAINT_PRIMARYKEY:
            failure->kind = CSqlFailure::Kind::Unique;
            break;
        case SQLITE_CONSTRAINT_FOREIGNKEY:
            failure->kind = CSqlFailure::Kind::ForeignKey;
            break;
        default:
            failure->kind = CSqlFailure::Kind::Other;
        }
        failure->text = QString::fromUtf8(sqlite3_errmsg(mDb));
        const int systemError = sqlite3_system_errno(mDb);
        // The low byte of an extended code is its primary code: SQLITE_IOERR_READ, 266, gives 10,
        // SQLITE_IOERR. For these two the system's reason, such as a denied permission, says more
        // than SQLite's message.
        if ((rc & 0xff) == SQLITE_CANTOPEN || (rc & 0xff) == SQLITE_IOERR)
            if (systemError != 0)
                failure->text +=
                    QStringLiteral(" (%1)").arg(QString::fromLocal8Bit(std::strerror(systemError)));
        return false;
    }

private:
    sqlite3_stmt* prepared(const char* sql, CSqlFailure* failure)
    {
        // Statements are literals of the tool: the text's address keys them.
        auto found = mStatements.find(sql);
        if (found != mStatements.end())
            return found->second;
        sqlite3_stmt* statement = nullptr;
        const int rc =
            sqlite3_prepare_v3(mDb, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
        if (rc != SQLITE_OK) {
            fail(rc, failure);
            return nullptr;
        }
        // Only a successful compile is cached, so a statement that failed because its table did
        // not exist yet is tried afresh next time.
        mStatements.emplace(sql, statement);
        return statement;
    }

    sqlite3* mDb;
    // Ordered by pointer, not by text; the destructor finalizes the statements.
    std::map<const char*, sqlite3_stmt*> mStatements;
};

}  // namespace

std::unique_ptr<ISqlConnection> openSqlite(const QString& path, CSqlFailure* failure)
{
    const QByteArray native = path.toLocal8Bit();
    // A new store is the user's alone from its first byte (SQLite's own files, -wal and
    // -shm, take the mode of the store).
    const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    // With O_EXCL the call fails for an existing file and leaves its mode alone, so a negative fd
    // is no error here. Real trouble with the path shows up in sqlite3_open_v2.
    if (fd >= 0)
        ::close(fd);
    sqlite3* db = nullptr;
    const int rc = sqlite3_open_v2(native.constData(), &db,
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite usually returns a handle even when opening fails. Wrapping it first lets fail read
    // its message and the destructor close it.
    auto connection = std::make_unique<CSqliteConnection>(db);
    if (rc != SQLITE_OK) {
        connection->fail(rc, failure);
        return nullptr;
    }
    // Comes before the first statement: without it a duplicate key would return the plain
    // SQLITE_CONSTRAINT, and fail would sort it as Other, not Unique.
    sqlite3_extended_result_codes(db, 1);
    sqlite3_busy_timeout(db, kBusyTimeoutMs);
    CSqlRows mode;
    // WAL mode is stored in the file, but the other two settings belong to the connection and are
    // needed at each open; SQLite normally leaves foreign keys unchecked.
    if (!connection->exec("PRAGMA journal_mode=WAL", {}, &mode, failure) ||
        !connection->plain("PRAGMA synchronous=FULL", failure) ||
        !connection->plain("PRAGMA foreign_keys=ON", failure))
        return nullptr;
    // A refused change of journal mode can come back as a row naming the mode still in use, not as
    // an error, so the answer itself is compared.
    if (mode.rows.empty() || mode.rows.front().front().text() != QLatin1String("wal")) {
        if (failure) {
            failure->kind = CSqlFailure::Kind::Other;
            failure->text = QStringLiteral("WAL journal mode refused");
        }
        return nullptr;
    }
    return connection;
}

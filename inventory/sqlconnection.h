// One small interface over the two SQL clients of the inventory: SQLite's C API for a
// store in a file, libpq for a site's PostgreSQL. Both run the same statements, written
// with $1, $2, ... for their parameters, which are always bound, never put into the text.
#pragma once
#include <QString>
#include <memory>
#include <vector>

class CSqlValue {
public:
    enum class Type { Null, Integer, Text };
    CSqlValue() = default;
    CSqlValue(qint64 value) : mType(Type::Integer), mInteger(value) {}
    CSqlValue(int value) : mType(Type::Integer), mInteger(value) {}
    CSqlValue(const QString& text) : mType(Type::Text), mText(text) {}
    CSqlValue(const char* text) : mType(Type::Text), mText(QString::fromUtf8(text)) {}
    // A null for an empty text (an optional time, a card without holder).
    static CSqlValue orNull(const QString& text)
    {
        return text.isEmpty() ? CSqlValue() : CSqlValue(text);
    }

    Type type() const { return mType; }
    bool isNull() const { return mType == Type::Null; }
    // Integers as their digits, null as empty.
    QString text() const { return mType == Type::Integer ? QString::number(mInteger) : mText; }
    qint64 integer() const { return mType == Type::Integer ? mInteger : mText.toLongLong(); }

private:
    Type mType = Type::Null;
    qint64 mInteger = 0;
    QString mText;
};

using CSqlParams = std::vector<CSqlValue>;

struct CSqlRows {
    std::vector<std::vector<CSqlValue>> rows;
    qint64 changes = 0;  // rows an INSERT, UPDATE or DELETE changed
};

// Why a statement failed, sorted by what the caller does about it.
struct CSqlFailure {
    enum class Kind {
        None,
        Transient,   // busy, a serialization failure or a deadlock: the transaction again
        Connection,  // the connection is gone: connect again, then the transaction again
        Unique,      // a unique or primary key constraint
        ForeignKey,  // a row that refers to one that does not exist
        Other
    };
    Kind kind = Kind::None;
    QString text;  // the client's own message, on one line
};

class ISqlConnection {
public:
    virtual ~ISqlConnection() = default;
    // "SQLite" or "PostgreSQL".
    virtual QString backend() const = 0;
    // One statement; rows may be null when none are wanted.
    virtual bool exec(const char* sql, const CSqlParams& params, CSqlRows* rows,
                      CSqlFailure* failure) = 0;
    // A transaction that writes. exclusive: no other writer of the store at all until it
    // ends (the schema's migrations).
    virtual bool begin(bool exclusive, CSqlFailure* failure) = 0;
    virtual bool commit(CSqlFailure* failure) = 0;
    virtual void rollback() = 0;
    // Whether the store takes writes now, without writing anything; outside a transaction.
    virtual bool writable(CSqlFailure* failure) = 0;
    // Whether the connection is known to be gone; reconnect tries once.
    virtual bool broken() const = 0;
    virtual bool reconnect(CSqlFailure* failure) = 0;
};

// Opens a store file (created 0600 when missing) in WAL mode with synchronous FULL.
std::unique_ptr<ISqlConnection> openSqlite(const QString& path, CSqlFailure* failure);
// Connects with a libpq connection URI; libpq is loaded on first use, so that a tool on
// SQLite never loads it.
std::unique_ptr<ISqlConnection> openPostgres(const QString& uri, CSqlFailure* failure);

#include "inventory/schema.h"

#include <QCoreApplication>
#include <vector>

#include "inventory/inventorytext.h"
#include "inventory/sqlconnection.h"

namespace {

// SQL that SQLite 3.40 and PostgreSQL 15 both run. Times are text, ISO 8601 in UTC with
// milliseconds (2026-12-31T08:51:52.357Z), so that their order is the text's order.
// Flags are integers 0 and 1.
const std::vector<std::vector<const char*>> kMigrations = {
    // 1: holders, cards, their key pairs and certificates, and what was done to them.
    {
        "CREATE TABLE holders ("
        " id TEXT PRIMARY KEY,"
        " name TEXT NOT NULL DEFAULT '',"
        " email TEXT NOT NULL DEFAULT '',"
        " upn TEXT NOT NULL DEFAULT '',"
        " extra TEXT NOT NULL DEFAULT '{}',"  // the CSV's other columns, a JSON object
        " updated TEXT NOT NULL)",
        "CREATE TABLE cards ("
        " serial TEXT PRIMARY KEY,"
        " module TEXT NOT NULL DEFAULT '',"
        " model TEXT NOT NULL DEFAULT '',"
        " state TEXT NOT NULL CHECK (state IN"
        "  ('blank', 'active', 'suspended', 'lost', 'retired', 'incomplete')),"
        " holder_id TEXT REFERENCES holders (id),"
        " is_temporary INTEGER NOT NULL DEFAULT 0,"
        " expires TEXT,"
        " issued_at TEXT,"
        " issued_host TEXT NOT NULL DEFAULT '',"
        " issued_user TEXT NOT NULL DEFAULT '',"
        " issued_station TEXT NOT NULL DEFAULT '',"
        " updated TEXT NOT NULL)",
        // One active card per holder, decided by the database; temporary cards beside it.
        "CREATE UNIQUE INDEX cards_one_active ON cards (holder_id)"
        " WHERE state = 'active' AND is_temporary = 0",
        "CREATE INDEX cards_holder ON cards (holder_id)",
        "CREATE TABLE key_pairs ("
        " serial TEXT NOT NULL REFERENCES cards (serial),"
        " key_id TEXT NOT NULL,"
        " key_type TEXT NOT NULL DEFAULT '',"
        " created TEXT NOT NULL,"
        " removed TEXT,"  // wiped or deleted from the card; kept for the record
        " PRIMARY KEY (serial, key_id))",
        "CREATE TABLE certificates ("
        " serial TEXT NOT NULL REFERENCES cards (serial),"
        " sha256 TEXT NOT NULL,"
        " key_id TEXT NOT NULL DEFAULT '',"
        " cert_serial TEXT NOT NULL DEFAULT '',"
        " subject TEXT NOT NULL DEFAULT '',"
        " issuer TEXT NOT NULL DEFAULT '',"
        " not_before TEXT,"
        " not_after TEXT,"
        " created TEXT NOT NULL,"
        " removed TEXT,"
        " PRIMARY KEY (serial, sha256))",
        // One row per card operation; the fields of the audit line, never a secret.
        "CREATE TABLE events ("
        " event_id TEXT NOT NULL UNIQUE,"
        " serial TEXT NOT NULL,"
        " seq INTEGER NOT NULL,"
        " at TEXT NOT NULL,"
        " operation TEXT NOT NULL,"
        " reader TEXT NOT NULL DEFAULT '',"
        " card TEXT NOT NULL DEFAULT '',"
        " profile TEXT NOT NULL DEFAULT '',"
        " profile_sha256 TEXT NOT NULL DEFAULT '',"
        " outcome TEXT NOT NULL DEFAULT '',"
        " message TEXT NOT NULL DEFAULT '',"
        " ms BIGINT NOT NULL DEFAULT 0,"
        " module TEXT NOT NULL DEFAULT '',"
        " user_name TEXT NOT NULL DEFAULT '',"
        " host TEXT NOT NULL DEFAULT '',"
        " station TEXT NOT NULL DEFAULT '',"
        " key_id TEXT NOT NULL DEFAULT '',"
        " key_type TEXT NOT NULL DEFAULT '',"
        " csr_sha256 TEXT NOT NULL DEFAULT '',"
        " cert_serial TEXT NOT NULL DEFAULT '',"
        " cert_sha256 TEXT NOT NULL DEFAULT '',"
        " cert_not_after TEXT,"
        " holder_id TEXT NOT NULL DEFAULT '',"
        " state_from TEXT NOT NULL DEFAULT '',"
        " state_to TEXT NOT NULL DEFAULT '',"
        " reason TEXT NOT NULL DEFAULT '',"
        " PRIMARY KEY (serial, seq))",
    },
    // 2: stations claiming holders, and the revocation state of certificates.
    {
        // A holder a station is issuing a card to; a claim whose lease ran out (a station
        // that died) may be taken over.
        "CREATE TABLE claims ("
        " holder_id TEXT PRIMARY KEY REFERENCES holders (id),"
        " claim_id TEXT NOT NULL,"
        " station TEXT NOT NULL DEFAULT '',"
        " claimed TEXT NOT NULL,"
        " expires TEXT NOT NULL)",
        "ALTER TABLE certificates ADD COLUMN revocation TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE certificates ADD COLUMN revocation_reason TEXT NOT NULL DEFAULT ''",
    },
    // 3: what a revocation needs and how its last try went. revocation is '' (never
    // asked), 'pending' or 'revoked'; revocation_time is when it was asked, tried or done.
    {
        "ALTER TABLE certificates ADD COLUMN pem TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE certificates ADD COLUMN revocation_message TEXT NOT NULL DEFAULT ''",
        "ALTER TABLE certificates ADD COLUMN revocation_time TEXT",
    },
};

}  // namespace

namespace NkInventorySchema {

int currentVersion() { return int(kMigrations.size()); }

bool migrate(ISqlConnection& connection, int target, int* found, QString* error)
{
    CSqlFailure failure;
    const auto failed = [&] {
        connection.rollback();
        if (error)
            *error = failure.text;
        return false;
    };
    if (!connection.begin(true, &failure))
        return failed();
    CSqlRows rows;
    if (!connection.exec("CREATE TABLE IF NOT EXISTS schema_version (version INTEGER NOT NULL)", {},
                         nullptr, &failure) ||
        !connection.exec("SELECT MAX(version) FROM schema_version", {}, &rows, &failure))
        return failed();
    const int version = rows.rows.empty() || rows.rows.front().front().isNull()
                            ? 0
                            : int(rows.rows.front().front().integer());
    if (found)
        *found = version;
    if (version > target) {
        connection.rollback();
        if (error)
            *error = CInventoryText::tr(
                         "it has schema version %1, and this Nordkey Format knows versions up to "
                         "%2: use a newer Nordkey Format")
                         .arg(version)
                         .arg(target);
        return false;
    }
    for (int next = version + 1; next <= target; ++next)
        for (const char* statement : kMigrations[size_t(next - 1)])
            if (!connection.exec(statement, {}, nullptr, &failure))
                return failed();
    if (version < target &&
        (!connection.exec("DELETE FROM schema_version", {}, nullptr, &failure) ||
         !connection.exec("INSERT INTO schema_version (version) VALUES ($1)", {target}, nullptr,
                          &failure)))
        return failed();
    if (!connection.commit(&failure))
        return failed();
    return true;
}

}  // namespace NkInventorySchema

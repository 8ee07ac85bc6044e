// The inventory's tables, one schema for SQLite and PostgreSQL, with its version kept in
// the store: each migration takes a store one version further, and all that a store
// lacks are applied when it is opened, in one transaction.
#pragma once
#include <QString>

class ISqlConnection;

namespace NkInventorySchema {

// The version this tool writes.
int currentVersion();
// Brings the store to version target (currentVersion() for every real use) in one
// exclusive transaction. A store of a later version than target is refused. *found
// is the version the store had. False with *error (without the store's name).
bool migrate(ISqlConnection& connection, int target, int* found, QString* error);

}  // namespace NkInventorySchema

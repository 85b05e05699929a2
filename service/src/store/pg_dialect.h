#pragma once
// The few places where PostgreSQL is told what SQLite's spelling means (see
// service/docs/store-engines.md): '?' placeholders, the column types of migrations, and the
// SQLite-compatible time functions the PostgreSQL schema gets.
#include <string>
#include <string_view>

namespace qvo::store::pg {

// Replaces each '?' outside quotes and comments by $1, $2, …; count receives how many.
std::string numberPlaceholders(std::string_view sql, int& count);

// A migration written for SQLite, as PostgreSQL runs it: auto ids become identity columns, INTEGER
// BIGINT, REAL DOUBLE PRECISION, BLOB BYTEA, and a table without an integer id gets a rowid identity
// column. Throws std::runtime_error on a spelling that has no translation.
std::string translateSchema(std::string_view sql);

// Creates (or replaces) strftime(), unixepoch() and their helpers in the current schema.
std::string_view compatibilityFunctions();

// Moves every identity id sequence past the largest id stored, after rows were inserted with
// explicit ids (fixed tenants, restored data).
std::string_view syncIdSequences();

// Advisory lock keys: one held while migrations run, one taken by every write transaction.
constexpr long long kMigrationLock = 0x51766f0001;
constexpr long long kWriteLock = 0x51766f0002;

} // namespace qvo::store::pg

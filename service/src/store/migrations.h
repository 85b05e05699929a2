#pragma once
// Numbered schema migrations (service/src/store/migrations/NNN_name.sql), embedded at build time and
// applied in order on either engine; each applied number is recorded in schema_migrations.
#include <string_view>
#include <vector>

namespace qvo::store {

class Connection;

struct EmbeddedMigration {
    std::string_view fileName; // e.g. "001_core.sql"
    std::string_view sql;
};

// Generated from the migrations folder (see cmake/EmbedMigrations.cmake).
const std::vector<EmbeddedMigration>& embeddedMigrations();

// Applies every migration whose number is not yet recorded, each in its own transaction.
// Returns how many were applied. Throws on a malformed file name or a duplicate number. On
// PostgreSQL the run holds the start-up lock, so instances started together apply each once.
int applyMigrations(Connection& db, const std::vector<EmbeddedMigration>& migrations);

// Held while an instance sets up the shared store (migrations, the demo seed): on PostgreSQL a
// session advisory lock, so a second instance waits and then finds the work done; nothing on SQLite.
// Nests within one connection (PostgreSQL counts session locks).
class StartupLock {
public:
    explicit StartupLock(Connection& db);
    ~StartupLock();
    StartupLock(const StartupLock&) = delete;
    StartupLock& operator=(const StartupLock&) = delete;

private:
    Connection& m_db;
};

// After rows were inserted with explicit ids: moves each identity sequence past the largest id.
void syncIdSequences(Connection& db);

} // namespace qvo::store

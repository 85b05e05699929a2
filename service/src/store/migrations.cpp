/*
 * Applies the embedded schema migrations in ascending number order. Each file name must begin with
 * a three-digit number, and duplicate numbers are rejected before anything runs. Under
 * StartupLock, which takes a session advisory lock on PostgreSQL and does nothing on SQLite, it
 * installs the PostgreSQL compatibility functions and creates schema_migrations. It then runs
 * every migration that is not yet recorded in its own write transaction, with the SQL translated
 * for the engine, and finally resyncs identity sequences on PostgreSQL.
 */
#include "store/migrations.h"

#include "store/database.h"
#include "store/pg_dialect.h"

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>

namespace qvo::store {

namespace {
int migrationNumber(std::string_view fileName) {
    size_t digits = 0;
    while (digits < fileName.size() && fileName[digits] >= '0' && fileName[digits] <= '9')
        ++digits;
    // Exactly three leading digits, an underscore and at least one more character: "012_users.sql"
    // gives 12, while "12_x.sql", "0012_x.sql" and "001_" all throw.
    if (digits != 3 || fileName.size() < 5 || fileName[3] != '_')
        throw std::runtime_error("migration file name must look like NNN_name.sql: " + std::string(fileName));
    return std::stoi(std::string(fileName.substr(0, 3)));
}

std::string forEngine(Engine engine, std::string_view sql) {
    return engine == Engine::postgres ? pg::translateSchema(sql) : std::string(sql);
}
} // namespace

StartupLock::StartupLock(Connection& db) : m_db(db) {
    if (m_db.engine() == Engine::postgres)
        m_db.execScript("SELECT pg_advisory_lock(" + std::to_string(pg::kMigrationLock) + ")");
}

StartupLock::~StartupLock() {
    if (m_db.engine() != Engine::postgres)
        return;
    try {
        m_db.execScript("SELECT pg_advisory_unlock(" + std::to_string(pg::kMigrationLock) + ")");
    } catch (...) {
        // The lock ends with the session anyway.
    }
}

int applyMigrations(Connection& db, const std::vector<EmbeddedMigration>& migrations) {
    // The map is keyed by number, so the loop below runs migrations in ascending order whatever
    // order the vector lists them in.
    std::map<int, const EmbeddedMigration*> ordered;
    for (const auto& m : migrations) {
        int number = migrationNumber(m.fileName);
        if (!ordered.emplace(number, &m).second)
            throw std::runtime_error("two migrations share the number " + std::to_string(number));
    }
    StartupLock lock(db);
    // This must come before the next statement: its DEFAULT calls strftime, which exists on
    // PostgreSQL only through these compatibility functions.
    if (db.engine() == Engine::postgres)
        db.execScript(pg::compatibilityFunctions());
    db.execScript(forEngine(db.engine(), "CREATE TABLE IF NOT EXISTS schema_migrations ("
                                         " version INTEGER PRIMARY KEY, name TEXT NOT NULL,"
                                         " applied_at TEXT NOT NULL DEFAULT (strftime('%Y-%m-%dT%H:%M:%S','now')))"));
    int applied = 0;
    for (const auto& [number, m] : ordered) {
        std::string sql = forEngine(db.engine(), m->sql);
        // Checked inside the write transaction, so that two processes opening one SQLite file at
        // once do not both run it.
        applied += db.transaction([&] {
            // scalarInt gives nullopt when no row matches, so only an already recorded version
            // returns 0 and is skipped without running its SQL.
            if (db.scalarInt("SELECT version FROM schema_migrations WHERE version = ?", number))
                return 0;
            db.execScript(sql);
            db.exec("INSERT INTO schema_migrations(version, name) VALUES (?, ?)", number, m->fileName);
            return 1;
        });
    }
    // Migrations may insert rows with explicit ids, so each identity sequence is moved past the
    // largest id before normal inserts follow.
    if (db.engine() == Engine::postgres)
        db.execScript(pg::syncIdSequences());
    return applied;
}

void syncIdSequences(Connection& db) {
    if (db.engine() == Engine::postgres)
        db.execScript(pg::syncIdSequences());
}

} // namespace qvo::store

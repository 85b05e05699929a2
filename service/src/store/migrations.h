#pragma once
// Numbered schema migrations (service/src/store/migrations/NNN_name.sql), embedded at build time and
// applied in order; each applied number is recorded in schema_migrations.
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
// Returns how many were applied. Throws on a malformed file name or a duplicate number.
int applyMigrations(Connection& db, const std::vector<EmbeddedMigration>& migrations);

} // namespace qvo::store

// A database written before conversations counted their visitor messages keeps its unread badges
// after the upgrade: the counters are filled from the stored messages and read marks.
#include "store/database.h"
#include "store/migrations.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qvo::test {
namespace {

using namespace qvo::store;

std::vector<EmbeddedMigration> migrationsBefore(std::string_view firstNew) {
    std::vector<EmbeddedMigration> older;
    for (const auto& m : embeddedMigrations()) {
        if (m.fileName < firstNew) older.push_back(m);
    }
    return older;
}

TEST(UnreadUpgrade, CountersAreFilledFromStoredMessagesAndReadMarks) {
    auto path = std::filesystem::temp_directory_path() / ("qvo-unread-upgrade-" + std::to_string(::getpid()) + ".db");
    {
        Connection db(path.string());
        applyMigrations(db, migrationsBefore("012"));
        db.execScript("INSERT INTO tenants (id, name) VALUES (7, 'T') ON CONFLICT DO NOTHING");
        db.execScript(
            "INSERT INTO conversations (id, tenant_id, status, created_at) VALUES ('c1', 7, 'active', '2026-01-01'),"
            " ('c2', 7, 'waiting', '2026-01-01');"
            "INSERT INTO messages (id, conversation_id, tenant_id, sender, created_at) VALUES"
            " (1, 'c1', 7, 'customer', 'x'), (2, 'c1', 7, 'ai', 'x'), (3, 'c1', 7, 'customer', 'x'),"
            " (4, 'c1', 7, 'agent', 'x'), (5, 'c1', 7, 'customer', 'x'), (6, 'c2', 7, 'customer', 'x');"
            // Agent 21 read c1 up to message 3 (two visitor messages seen), agent 22 up to message 5.
            "INSERT INTO conversation_reads (conversation_id, user_id, last_read_id) VALUES ('c1', 21, 3), ('c1', 22, 5);");

        applyMigrations(db, embeddedMigrations());
        EXPECT_EQ(db.scalarInt("SELECT customer_messages FROM conversations WHERE id = 'c1'"), 3);
        EXPECT_EQ(db.scalarInt("SELECT customer_messages FROM conversations WHERE id = 'c2'"), 1);
        EXPECT_EQ(db.scalarInt("SELECT customer_seen FROM conversation_reads WHERE user_id = 21"), 2);
        EXPECT_EQ(db.scalarInt("SELECT customer_seen FROM conversation_reads WHERE user_id = 22"), 3);
    }
    for (auto suffix : {"", "-wal", "-shm"}) std::filesystem::remove(path.string() + suffix);
}

} // namespace
} // namespace qvo::test

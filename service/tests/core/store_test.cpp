// Migrations, the transaction helpers and the connection pool's background checkpoints.
#include "store/database.h"
#include "store/migrations.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace qvo::test {
namespace {

using namespace qvo::store;

// Each test gets its own database file named after the process id and the test name. TearDown
// removes it along with the -wal and -shm files SQLite keeps beside it.
class StoreTest : public ::testing::Test {
protected:
    std::filesystem::path path = std::filesystem::temp_directory_path() /
                                 ("qvo-store-" + std::to_string(::getpid()) + "-" +
                                  ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".db");
    void TearDown() override {
        for (auto suffix : {"", "-wal", "-shm"})
            std::filesystem::remove(path.string() + suffix);
    }
};

TEST_F(StoreTest, MigrationsApplyOnceInNumberOrder) {
    Connection db(path.string());
    // The list is given out of order on purpose. Applying by number means 001 creates t before 002
    // inserts into it.
    std::vector<EmbeddedMigration> list{{"002_b.sql", "INSERT INTO t(v) VALUES ('second');"},
                                        {"001_a.sql", "CREATE TABLE t(v TEXT); INSERT INTO t(v) VALUES ('first');"}};
    EXPECT_EQ(applyMigrations(db, list), 2);
    // A second run applies nothing, because both names are already recorded.
    EXPECT_EQ(applyMigrations(db, list), 0);
    EXPECT_EQ(db.queryJson("SELECT v FROM t ORDER BY rowid").size(), 2u);
    EXPECT_EQ(db.scalarText("SELECT v FROM t ORDER BY rowid LIMIT 1"), "first");
}

TEST_F(StoreTest, FailingMigrationLeavesNothingBehindAndBadNamesAreRefused) {
    Connection db(path.string());
    // The first statement succeeds and the second fails.
    std::vector<EmbeddedMigration> broken{{"001_a.sql", "CREATE TABLE t(v TEXT); SELECT nonsense FROM nowhere;"}};
    EXPECT_THROW(applyMigrations(db, broken), DbError);
    // The created table must be gone and nothing recorded, so the whole migration ran in one
    // transaction that was rolled back.
    EXPECT_FALSE(db.scalarInt("SELECT COUNT(*) FROM sqlite_master WHERE name = 't'").value_or(0));
    EXPECT_FALSE(db.scalarInt("SELECT COUNT(*) FROM schema_migrations").value_or(0));

    // Two files share the number 001, which is refused before anything runs, as is a name with no
    // number.
    std::vector<EmbeddedMigration> duplicate{{"001_a.sql", "SELECT 1;"}, {"001_b.sql", "SELECT 1;"}};
    EXPECT_THROW(applyMigrations(db, duplicate), std::runtime_error);
    std::vector<EmbeddedMigration> unnumbered{{"core.sql", "SELECT 1;"}};
    EXPECT_THROW(applyMigrations(db, unnumbered), std::runtime_error);
}

TEST_F(StoreTest, EmbeddedMigrationsBuildTheCoreSchema) {
    Connection db(path.string());
    applyMigrations(db, embeddedMigrations());
    // The core schema must contain a tenant row with id 0.
    EXPECT_EQ(db.scalarText("SELECT name FROM tenants WHERE id = 0").has_value(), true);
    EXPECT_EQ(db.scalarText("PRAGMA journal_mode"), "wal");
    // foreign_keys is a per-connection setting, and this connection reports it on.
    EXPECT_EQ(db.scalarInt("PRAGMA foreign_keys"), 1);
}

TEST_F(StoreTest, TransactionsRollBackOnExceptionAndBindTextVerbatim) {
    Connection db(path.string());
    db.execScript("CREATE TABLE t(v TEXT UNIQUE)");
    // The exception thrown inside transaction must leave through it after the insert is rolled
    // back, so the table stays empty.
    EXPECT_THROW(db.transaction([&] {
        // The '?' inside "kept?" is part of the bound value, not a placeholder.
        db.exec("INSERT INTO t(v) VALUES (?)", "kept?");
        throw std::runtime_error("abort");
    }),
                 std::runtime_error);
    EXPECT_EQ(db.scalarInt("SELECT COUNT(*) FROM t"), 0);

    std::string hostile = "x'); DROP TABLE t; --";
    // Bound as a parameter, the quote-laden text is stored literally and t survives.
    db.exec("INSERT INTO t(v) VALUES (?)", hostile);
    EXPECT_EQ(db.scalarText("SELECT v FROM t"), hostile);
    try {
        // The same value again breaks the UNIQUE column, which surfaces as DbError with
        // isConstraintUnique set.
        db.exec("INSERT INTO t(v) VALUES (?)", hostile);
        FAIL() << "duplicate accepted";
    } catch (const DbError& e) {
        EXPECT_TRUE(e.isConstraintUnique());
    }
}

TEST_F(StoreTest, ReadSnapshotSeesOneStateWhileAnotherConnectionWrites) {
    Connection reader(path.string());
    reader.execScript("CREATE TABLE t(v INTEGER); INSERT INTO t VALUES (1);");
    Connection writer(path.string());
    // The writer inserts between the two reads. Both reads see 1 because the nested readSnapshot
    // stays in the outer snapshot instead of starting a new one.
    auto counts = reader.readSnapshot([&] {
        auto before = reader.scalarInt("SELECT COUNT(*) FROM t");
        writer.exec("INSERT INTO t VALUES (2)");
        auto after = reader.readSnapshot([&] { return reader.scalarInt("SELECT COUNT(*) FROM t"); });
        return std::pair(before, after);
    });
    EXPECT_EQ(counts.first, 1);
    EXPECT_EQ(counts.second, 1);
    // Once the snapshot ends, the reader sees the writer's row.
    EXPECT_EQ(reader.scalarInt("SELECT COUNT(*) FROM t"), 2);
}

TEST_F(StoreTest, PooledConnectionsLeaveCheckpointsToTheBackgroundThread) {
    Database pool(path.string());
    {
        auto db = pool.acquire();
        db->execScript("CREATE TABLE t(v BLOB)");
        // One commit that puts more pages into the log than the checkpoint threshold.
        db->transaction([&] {
            // One transaction commits kPagesBeforeCheckpoint + 100 rows of 4000 zero bytes each in
            // a single commit.
            for (int i = 0; i < WalCheckpointer::kPagesBeforeCheckpoint + 100; ++i)
                db->exec("INSERT INTO t(v) VALUES (zeroblob(4000))");
        });
    }
    // Polls for up to 100 * 50 ms = 5 s until the background thread reports a checkpoint that
    // moved pages.
    for (int i = 0; i < 100 && pool.checkpointer()->checkpointsWithWork() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // One large commit leads to exactly one checkpoint request.
    EXPECT_EQ(pool.checkpointer()->checkpointsRequested(), 1);
    EXPECT_GT(pool.checkpointer()->checkpointsWithWork(), 0);
    Connection fresh(path.string());
    // A separate connection sees every row.
    EXPECT_EQ(fresh.scalarInt("SELECT COUNT(*) FROM t"), WalCheckpointer::kPagesBeforeCheckpoint + 100);
}

} // namespace
} // namespace qvo::test

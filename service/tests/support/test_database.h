#pragma once
// The store a test runs on, chosen by QVO_TEST_DB: unset or "sqlite" → a SQLite file in the test's
// folder; "postgresql://USER@HOST:PORT/DB" → a fresh database created on that server for this test
// and dropped when the object goes. scripts/test runs the suite once per engine.
#include "store/database.h"

#include <filesystem>
#include <string>

namespace qvo::test {

// True when QVO_TEST_DB names a PostgreSQL server.
bool testsUsePostgres();

class TestDatabase {
public:
    explicit TestDatabase(const std::filesystem::path& dir);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    // What --db would be given: a file path or a postgresql:// address.
    const std::string& location() const { return m_location; }
    store::Engine engine() const { return m_name.empty() ? store::Engine::sqlite : store::Engine::postgres; }

private:
    std::string m_location;
    std::string m_name; // the PostgreSQL database created for this test
};

} // namespace qvo::test

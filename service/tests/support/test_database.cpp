/*
 * Chooses, for each test, between a SQLite file in the given folder and a new PostgreSQL database,
 * based on the QVO_TEST_DB environment variable. In the PostgreSQL case it connects to the server
 * address as given, creates a database with a unique name, and the destructor connects again the
 * same way to drop it. An empty m_name marks the SQLite case, and the destructor then does
 * nothing.
 */
#include "support/test_database.h"

#include <atomic>
#include <cstdlib>
#include <random>
#include <unistd.h>

namespace qvo::test {

namespace {

std::string serverUrl() {
    const char* value = std::getenv("QVO_TEST_DB");
    return value ? value : "";
}

// The same server address with another database name.
std::string withDatabase(const std::string& url, const std::string& name) {
    auto scheme = url.find("://");
    auto slash = url.find('/', scheme + 3);
    auto query = url.find('?', scheme + 3);
    std::string base = url.substr(0, std::min(slash, query));
    std::string rest = query == std::string::npos ? "" : url.substr(query);
    return base + "/" + name + rest;
}

} // namespace

bool testsUsePostgres() { return store::isPostgresLocation(serverUrl()); }

TestDatabase::TestDatabase(const std::filesystem::path& dir) {
    if (!testsUsePostgres()) {
        m_location = (dir / "quelvo.db").string();
        return;
    }
    static std::atomic<int> counter{0};
    std::random_device random;
    // Process id, a per-process counter and a random number keep names apart across parallel test
    // processes and across several databases in one process. The name uses only lower-case
    // letters, digits and underscores, so it needs no quoting in SQL.
    m_name = "qvo_t" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(random() % 100000);
    store::Connection admin(serverUrl());
    admin.execScript("CREATE DATABASE " + m_name);
    m_location = withDatabase(serverUrl(), m_name);
}

TestDatabase::~TestDatabase() {
    if (m_name.empty())
        return;
    try {
        store::Connection admin(serverUrl());
        // WITH (FORCE) drops the database even while connections to it are still open; errors are
        // swallowed so the destructor never throws.
        admin.execScript("DROP DATABASE IF EXISTS " + m_name + " WITH (FORCE)");
    } catch (...) {
        // The throwaway cluster goes with the test run.
    }
}

} // namespace qvo::test

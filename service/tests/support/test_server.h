#pragma once
// An in-process service on 127.0.0.1, port 0, with its own temporary folder (data and static
// folders) and its own store on the engine the test run chose (support/test_database.h), seeded with
// the demo data set; removed again when the object goes.
#include "server.h"
#include "support/http_client.h"
#include "support/test_database.h"

#include <filesystem>
#include <functional>
#include <string>

namespace qvo::test {

struct TestServerOptions {
    bool seedDemo = true;
    // Another instance's store (TestServer::databaseLocation()) to share instead of a new one.
    std::string sharedDatabase;
    // Last chance to change the settings before the server starts.
    std::function<void(Config&)> configure;
    // Extra routes, sockets or seeds for this test only, added after the real domains.
    std::function<void(Registry&)> registerExtra;
};

class TestServer {
public:
    // The password of every demo account in tests.
    static constexpr const char* kPassword = "demo-pass-123";

    explicit TestServer(TestServerOptions options = {});
    ~TestServer();

    std::uint16_t port() const { return m_server->port(); }
    Services& services() { return m_server->services(); }
    const std::filesystem::path& dir() const { return m_dir; }
    std::filesystem::path staticDir() const { return m_dir / "static"; }
    std::filesystem::path dataDir() const { return m_dir / "data"; }
    const std::string& databaseLocation() const { return m_databaseLocation; }
    // A database connection for test set-up and checks.
    store::Database::Handle db() { return services().db.acquire(); }

    HttpClient http() const { return HttpClient(port()); }

    // Signs in and returns the token; throws std::runtime_error when the sign-in fails.
    std::string login(const std::string& username, const std::string& password = kPassword) const;

private:
    std::filesystem::path m_dir;
    std::unique_ptr<TestDatabase> m_database;
    std::string m_databaseLocation;
    std::unique_ptr<Server> m_server;
};

} // namespace qvo::test

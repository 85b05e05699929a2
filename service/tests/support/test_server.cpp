/*
 * Builds a disposable server for one test. It uses a temporary folder from mkdtemp, a store that
 * is either created by TestDatabase or shared from another instance, and a Config with fast test
 * settings that the options may still change. registerExtra runs after the Server is built but
 * before start, so its additions are in place before any request arrives. The destructor stops the
 * server and waits for it before deleting its folder.
 */
#include "support/test_server.h"

#include <cstdlib>
#include <stdexcept>

namespace qvo::test {

TestServer::TestServer(TestServerOptions options) {
    // mkdtemp replaces the six X characters in place with a unique suffix and creates the folder,
    // which is why the pattern is a writable string.
    std::string pattern = (std::filesystem::temp_directory_path() / "qvo-test-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a temporary folder");
    m_dir = pattern;
    std::filesystem::create_directories(staticDir());

    Config config;
    config.host = "127.0.0.1";
    // Port 0 lets the server bind any free port; port() reads back the one it got.
    config.port = 0;
    if (options.sharedDatabase.empty()) {
        // Only an owned TestDatabase is dropped when this object goes; a shared location belongs
        // to the instance that created it, and that instance's database lives only as long as it
        // does.
        m_database = std::make_unique<TestDatabase>(m_dir);
        m_databaseLocation = m_database->location();
    } else {
        m_databaseLocation = options.sharedDatabase;
    }
    config.dbPath = m_databaseLocation;
    config.dataDir = dataDir();
    config.staticDir = staticDir();
    // With QVO_TEST_REDIS the server runs as one instance of a cluster: every socket event goes
    // through Redis and workbench sockets are counted in the store.
    if (const char* redis = std::getenv("QVO_TEST_REDIS"))
        config.redisUrl = redis;
    config.seedDemo = options.seedDemo;
    config.seedPassword = kPassword;
    config.threads = 2;
    config.accessLog = false;
    // The cheapest Argon2id settings: the algorithm is the same, tests stay fast.
    config.passwordCost.opsLimit = 1;
    config.passwordCost.memLimit = 64 * 1024;
    if (options.configure)
        options.configure(config);

    m_server = std::make_unique<Server>(config);
    if (options.registerExtra)
        options.registerExtra(m_server->services().registry);
    m_server->start();
}

TestServer::~TestServer() {
    m_server->stop();
    m_server->wait();
    // Members are destroyed after this body runs, so an owned PostgreSQL database is dropped only
    // after the server has been destroyed; errors while removing the folder are ignored.
    m_server.reset();
    std::error_code ec;
    std::filesystem::remove_all(m_dir, ec);
}

std::string TestServer::login(const std::string& username, const std::string& password) const {
    auto result = http().post("/api/login", {{"username", username}, {"password", password}});
    if (result.status != 200)
        throw std::runtime_error("sign-in of " + username + " failed: " + std::to_string(result.status) + " " +
                                 result.body);
    // at and as_string throw when the answer has no string token, so a malformed 200 answer also
    // fails the test.
    return std::string(result.json.at("token").as_string());
}

} // namespace qvo::test

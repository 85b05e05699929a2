#include "server.h"

#include "auth/auth.h"
#include "core/demo_seed.h"
#include "http/listener.h"
#include "store/migrations.h"
#include "store/pool_warmup.h"

#include <boost/asio/ip/address.hpp>

#include <algorithm>
#include <cstdio>
#include <filesystem>

namespace qvo {

Server::Server(Config config) : m_services(std::make_unique<Services>(std::move(config))) {
    auth::initialize();
    registerDomains(m_services->registry);
}

Server::~Server() {
    stop();
    wait();
}

void Server::start() {
    auto& config = m_services->config;
    namespace fs = std::filesystem;
    if (m_services->db.engine() == store::Engine::sqlite && config.dbPath.has_parent_path())
        fs::create_directories(config.dbPath.parent_path());
    fs::create_directories(config.dataDir);

    {
        auto db = m_services->db.acquire();
        // Instances started together on one PostgreSQL database take turns: the first migrates and
        // seeds, the others find it done.
        store::StartupLock lock(*db);
        store::applyMigrations(*db, store::embeddedMigrations());
        if (config.seedDemo) {
            m_seedReport = core::seedDemoIfNew(*m_services, *db);
            store::syncIdSequences(*db);
        }
    }
    if (m_services->db.engine() == store::Engine::postgres) {
        // One connection per IO thread and two for the cluster link and the timed jobs; the pool still
        // grows past that under load. Warming is best effort: a server short of connection slots
        // leaves the rest to be opened on demand.
        std::vector<std::string> warm;
        for (const char* table : {"conversations", "messages", "customers", "customer_sessions", "customer_identities",
                                  "participants", "users", "tenants", "channels", "queue_tags", "queue_groups",
                                  "agent_status", "conversation_reads", "sensitive_words", "quality_rules"})
            warm.push_back(std::string("SELECT * FROM ") + table + " LIMIT 0");
        try {
            store::openConnections(m_services->db, ioThreadCount(config) + 2, warm);
        } catch (const std::exception& e) {
            std::fprintf(stderr, "opening PostgreSQL connections ahead of use stopped: %s\n", e.what());
        }
    }
    if (m_services->clustered()) {
        m_services->cluster = std::make_unique<cluster::Node>(m_services->db, m_services->hub, m_services->leader,
                                                              config.redisUrl);
        m_services->cluster->start();
        m_services->loginLimiter.useStore(&m_services->db);
        m_services->addressLoginLimiter.useStore(&m_services->db);
    }

    for (auto& hook : m_services->registry.startHooks)
        hook(*m_services);
    // Timed work runs on one instance: the holder of the leader lease (always this one when alone).
    m_services->jobs.setMayRun([&leader = m_services->leader] { return leader.isLeader(); });
    m_services->jobs.start();

    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address(config.host), config.port);
    m_listener = std::make_shared<http::Listener>(m_ioc, endpoint, *m_services);
    m_port = m_listener->port();
    m_listener->run();

    const unsigned threads = ioThreadCount(config);
    for (unsigned i = 0; i < threads; ++i)
        m_threads.emplace_back([this] { m_ioc.run(); });
}

void Server::stop() {
    if (m_listener)
        m_listener->stop();
    m_ioc.stop();
}

void Server::wait() {
    std::lock_guard lock(m_joinMutex);
    for (auto& t : m_threads)
        if (t.joinable() && t.get_id() != std::this_thread::get_id())
            t.join();
    m_threads.clear();
    // Queued changes still run (their socket frames have nowhere to go), before what they may call stops.
    m_services->writes.stop();
    m_services->jobs.stop();
    for (auto& hook : m_services->registry.stopHooks)
        hook();
    m_services->registry.stopHooks.clear();
    // Handlers still running on the worker pool post their answers to the io_context: finish them
    // while it still exists.
    m_services->workers.stopAndJoin();
}

} // namespace qvo

#pragma once
// This instance as one of several on a shared store: a random instance id, a heartbeat every two
// seconds (which also renews or takes the leader lease, and lets the leader clear what dead
// instances left behind), and — with Redis — the hub's cluster side: socket events relayed to every
// instance and workbench sockets counted across instances.
#include "cluster/redis_fanout.h"
#include "http/hub.h"
#include "store/database.h"
#include "store/leader_lease.h"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qvo::cluster {

class Node final : public http::HubCluster {
public:
    // An instance not heard from for this long counts as gone: its sockets no longer count.
    static constexpr int kInstanceTimeoutSeconds = 10;

    // redisUrl empty: no fan-out (one instance on the store, but the lease still decides).
    Node(store::Database& db, http::Hub& hub, store::LeaderLease& leader, std::string redisUrl);
    ~Node() override;

    // Registers the instance, takes part in the lease and, with Redis, attaches to the hub.
    void start();
    const std::string& instanceId() const { return m_instanceId; }

    void relay(std::string message) override;
    bool tracks(const std::string& topic) const override;
    void joined(const std::string& topic) override;
    void left(const std::string& topic) override;
    std::size_t memberCount(const std::string& topic) override;

private:
    void heartbeat();
    void run();

    store::Database& m_db;
    http::Hub& m_hub;
    store::LeaderLease& m_leader;
    std::string m_redisUrl;
    std::string m_instanceId;
    std::unique_ptr<RedisFanout> m_fanout;

    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::thread m_thread;
};

// The deployment's name shared by every instance on the store (created by the first).
std::string deploymentName(store::Connection& db);

} // namespace qvo::cluster

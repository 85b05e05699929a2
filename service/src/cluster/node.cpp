/*
 * Keeps one process's membership in a group of service instances that share a store. A Node
 * registers a random instance id and refreshes it every two seconds on its own thread. It counts
 * agent socket subscriptions per instance in socket_presence. When a Redis URL is given, it relays
 * hub messages through a Redis channel named after the deployment. The lease holder prunes what
 * silent instances left behind, and destruction stops the thread and removes this instance's rows.
 */
#include "cluster/node.h"

#include <sodium.h>

#include <chrono>
#include <cstdio>

namespace qvo::cluster {

namespace {

constexpr auto kHeartbeat = std::chrono::seconds(2);

// 128 random bits as hex.
std::string randomName() {
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    char hex[sizeof raw * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    return hex;
}

} // namespace

// Read-or-create runs in one transaction so every instance on the same store gets the same name.
// Deployments that share one Redis server therefore publish on different channels.
std::string deploymentName(store::Connection& db) {
    return db.transaction([&] {
        if (auto name = db.scalarText("SELECT value FROM cluster_settings WHERE name = 'deployment'"))
            return *name;
        auto name = randomName();
        db.exec("INSERT INTO cluster_settings (name, value) VALUES ('deployment', ?)", name);
        return name;
    });
}

Node::Node(store::Database& db, http::Hub& hub, store::LeaderLease& leader, std::string redisUrl)
    : m_db(db), m_hub(hub), m_leader(leader), m_redisUrl(std::move(redisUrl)), m_instanceId(randomName()) {}

Node::~Node() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_all();
    if (m_thread.joinable())
        m_thread.join();
    // The hub is detached before the fanout is destroyed.
    if (m_fanout)
        m_hub.setCluster(nullptr);
    m_fanout.reset();
    try {
        auto db = m_db.acquire();
        m_leader.release(*db, m_instanceId);
        db->exec("DELETE FROM socket_presence WHERE instance_id = ?", m_instanceId);
        db->exec("DELETE FROM cluster_instances WHERE instance_id = ?", m_instanceId);
    } catch (const std::exception&) {
        // The store is gone; the others time this instance out.
    }
}

void Node::start() {
    std::string channel;
    {
        auto db = m_db.acquire();
        channel = "qvo:" + deploymentName(*db);
    }
    m_leader.joinCluster();
    // One heartbeat before the thread starts registers the instance at once.
    heartbeat();
    if (!m_redisUrl.empty()) {
        m_fanout = std::make_unique<RedisFanout>(parseRedisAddress(m_redisUrl), channel,
                                                 [this](std::string_view message) { m_hub.deliver(message); });
        m_fanout->start();
        m_hub.setCluster(this);
    }
    m_thread = std::thread([this] { run(); });
}

void Node::run() {
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        // Waits up to two seconds; the predicate wakes it at once when the destructor sets m_stop.
        m_wake.wait_for(lock, kHeartbeat, [this] { return m_stop; });
        if (m_stop)
            break;
        // The mutex is released during store work, so stopping never waits on a slow heartbeat. A
        // failed heartbeat is logged and retried on the next round.
        lock.unlock();
        try {
            heartbeat();
        } catch (const std::exception& e) {
            std::fprintf(stderr, "cluster heartbeat failed: %s\n", e.what());
        }
        lock.lock();
    }
}

void Node::heartbeat() {
    auto db = m_db.acquire();
    db->exec("INSERT INTO cluster_instances (instance_id, seen_at) VALUES (?, unixepoch('now')) "
             "ON CONFLICT (instance_id) DO UPDATE SET seen_at = excluded.seen_at",
             m_instanceId);
    // Only the lease holder prunes, at three times the instance timeout.
    if (m_leader.renew(*db, m_instanceId)) {
        // What instances that died left behind.
        db->exec("DELETE FROM socket_presence WHERE instance_id IN "
                 "(SELECT instance_id FROM cluster_instances WHERE seen_at < unixepoch('now') - ?)",
                 kInstanceTimeoutSeconds * 3);
        db->exec("DELETE FROM cluster_instances WHERE seen_at < unixepoch('now') - ?", kInstanceTimeoutSeconds * 3);
    }
}

void Node::relay(std::string message) { m_fanout->publish(std::move(message)); }

bool Node::tracks(const std::string& topic) const { return topic.starts_with("agent:"); }

void Node::joined(const std::string& topic) {
    auto db = m_db.acquire();
    // Counts are kept per instance and topic, and each join adds one socket.
    db->exec("INSERT INTO socket_presence (instance_id, topic, sockets) VALUES (?, ?, 1) "
             "ON CONFLICT (instance_id, topic) DO UPDATE SET sockets = socket_presence.sockets + 1",
             m_instanceId, topic);
}

void Node::left(const std::string& topic) {
    auto db = m_db.acquire();
    db->exec("UPDATE socket_presence SET sockets = sockets - 1 WHERE instance_id = ? AND topic = ?", m_instanceId,
             topic);
    // The row is removed once its count reaches zero or below.
    db->exec("DELETE FROM socket_presence WHERE instance_id = ? AND topic = ? AND sockets <= 0", m_instanceId, topic);
}

std::size_t Node::memberCount(const std::string& topic) {
    auto db = m_db.acquire();
    // Only instances seen within the timeout count. A silent instance's sockets therefore drop out
    // long before the leader prunes its rows at three times that.
    return static_cast<std::size_t>(
        db->scalarInt("SELECT COALESCE(SUM(p.sockets), 0) FROM socket_presence p "
                      "JOIN cluster_instances i ON i.instance_id = p.instance_id "
                      "WHERE p.topic = ? AND i.seen_at >= unixepoch('now') - ?",
                      topic, kInstanceTimeoutSeconds)
            .value_or(0));
}

} // namespace qvo::cluster

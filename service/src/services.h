#pragma once
// The long-lived parts every handler may use: settings, database, socket hub, sign-in limiter, and the
// worker pool that runs CPU-heavy routes (see http::cpuHeavy).
// One instance per running server; it outlives every request and socket.
#include "auth/login_limiter.h"
#include "http/frame_rate.h"
#include "cluster/node.h"
#include "config.h"
#include "core/secret_box.h"
#include "events/event_bus.h"
#include "outbound/http_client.h"
#include "http/address_slots.h"
#include "http/hub.h"
#include "jobs/job_runner.h"
#include "http/fair_queue.h"
#include "http/worker_gate.h"
#include "registry.h"
#include "store/database.h"
#include "store/leader_lease.h"
#include "store/write_queue.h"

#include <boost/asio/thread_pool.hpp>

#include <algorithm>
#include <memory>
#include <thread>

namespace qvo::conversation {
struct EngineState;
}

namespace qvo {

// Threads for CPU-bound work: one per processor up to four.
inline unsigned cpuThreadCount() { return std::clamp(std::thread::hardware_concurrency(), 1u, 4u); }

// IO threads of the server: the setting, or one per processor up to four. A request holds its thread
// while it waits for the database; on PostgreSQL that wait is a network round trip per statement, so
// there the default is sixteen threads, enough to keep two or more processors busy.
inline unsigned ioThreadCount(const Config& config) {
    if (config.threads)
        return config.threads;
    return store::isPostgresLocation(config.dbPath.string()) ? 16u : cpuThreadCount();
}

struct Services {
    explicit Services(Config c)
        : config(std::move(c)), db(config.dbPath.string()),
          loginLimiter(config.loginMaxFailures, config.loginWindowSeconds),
          addressLoginLimiter(config.loginMaxFailures * 5, config.loginWindowSeconds),
          workerGate(config.hashingPerAddress, config.hashingQueue), connectionSlots(config.maxConnectionsPerAddress),
          secrets(core::SecretBox::load(config.secretKey, config.dataDir)), outbound(outboundPolicy(config)) {
        // Rare calls: counted in the store always, so every instance on it shares the limit.
        registerLimiter.useStore(&db);
        recoveryCodeLimiter.useStore(&db);
    }

    static outbound::Policy outboundPolicy(const Config& config) {
        outbound::Policy policy;
        for (const auto& entry : config.outboundAllow)
            policy.allow(entry);
        policy.timeout = std::chrono::milliseconds(config.outboundTimeoutMs);
        policy.maxResponseBytes = config.outboundMaxBytes;
        policy.caFile = config.outboundCaFile;
        return policy;
    }

    // Several instances share the store (PostgreSQL) or the socket events (Redis).
    bool clustered() const { return db.engine() == store::Engine::postgres || !config.redisUrl.empty(); }

    Config config;
    store::Database db;
    http::Hub hub;
    // Background work runs where isLeader() is true: always when alone on a SQLite file, else on the
    // instance holding the lease in the store (kept by `cluster`).
    store::LeaderLease leader;
    // This instance's part in a cluster (heartbeat, lease, Redis fan-out); null when alone.
    std::unique_ptr<cluster::Node> cluster;
    auth::LoginLimiter loginLimiter;        // failed sign-ins per account
    auth::LoginLimiter addressLoginLimiter; // failed sign-ins per client address (offices share one)
    auth::LoginLimiter registerLimiter{20, 3600};     // registrations per client address in an hour
    auth::LoginLimiter recoveryCodeLimiter{30, 3600}; // password-recovery codes per client address in an hour
    http::WorkerGate workerGate;
    http::AddressSlots connectionSlots;
    // Frames from visitor sockets per client address (a NATed office shares one address).
    http::KeyedRateBuckets visitorFramesPerAddress{static_cast<double>(config.visitorFramesPerAddress),
                                                   3.0 * config.visitorFramesPerAddress};
    Registry registry;
    core::SecretBox secrets;            // seals typed secrets at rest
    outbound::HttpClient outbound;      // every call to an address a tenant typed
    jobs::JobRunner jobs;               // timed work; started with the server, stopped before the rest
    events::EventBus events;            // domain events, published after their change committed
    // The conversation engine's long-lived parts (answer pipeline, providers), set when the server starts;
    // other domains hand messages from outside to it through conversation::receiveInbound.
    std::shared_ptr<conversation::EngineState> conversationEngine;
    // As many threads as IO threads (at most one per processor up to four), so sign-ins run as many at
    // once as before they moved here; each password hash holds its memory cost (64 MiB by default) while
    // it runs. Declared last so that it stops before everything its handlers use.
    // Sign-ins reach the workers in turns by client address.
    http::FairQueue workers{std::min(ioThreadCount(config), cpuThreadCount())};
    // The one writer for changes nobody waits on (visitor chat frames); its done callbacks publish
    // through the hub and the event bus, so it is declared after them and stops first.
    store::WriteQueue writes{db};
};

} // namespace qvo

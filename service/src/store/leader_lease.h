#pragma once
// Which instance runs background work (checkpoints, scheduled jobs): the holder of a lease row in the
// store, renewed every few seconds and taken over by another instance once it has expired. A process
// alone on its store (SQLite without a cluster) is always the leader.
#include <atomic>
#include <chrono>
#include <string>

namespace qvo::store {

class Connection;

class LeaderLease {
public:
    static constexpr int kTtlSeconds = 6;

    explicit LeaderLease(bool alone = true) : m_alone(alone) {}

    // True while this instance holds an unexpired lease. Background jobs ask on every run.
    bool isLeader() const;

    // Takes the lease when it is free or expired, or renews it when holder has it; returns whether
    // holder holds it now. Called by the cluster heartbeat.
    bool renew(Connection& db, const std::string& holder);
    // Gives the lease up (an orderly stop), so another instance takes over at once.
    void release(Connection& db, const std::string& holder);
    // From now on the lease decides (a cluster started); until the first renewal, not the leader.
    void joinCluster() { m_alone = false; }

private:
    using Clock = std::chrono::steady_clock;
    std::atomic<bool> m_alone;
    std::atomic<bool> m_held{false};
    std::atomic<Clock::rep> m_validUntil{0};
};

} // namespace qvo::store

#include "store/leader_lease.h"

#include "store/database.h"

namespace qvo::store {

bool LeaderLease::isLeader() const {
    if (m_alone)
        return true;
    return m_held && Clock::now().time_since_epoch().count() < m_validUntil.load();
}

bool LeaderLease::renew(Connection& db, const std::string& holder) {
    // Counted from before the round trip, and a second short of the stored expiry, so that this
    // instance stops acting as leader before any other can take the lease.
    auto validUntil = Clock::now() + std::chrono::seconds(kTtlSeconds - 1);
    auto current = db.transaction([&] {
        db.exec("INSERT INTO leader_lease (name, holder, expires_at) VALUES ('background', ?, unixepoch('now') + ?) "
                "ON CONFLICT (name) DO UPDATE SET holder = excluded.holder, expires_at = excluded.expires_at "
                "WHERE leader_lease.holder = excluded.holder OR leader_lease.expires_at < unixepoch('now')",
                holder, kTtlSeconds);
        return db.scalarText("SELECT holder FROM leader_lease WHERE name = 'background'");
    });
    bool held = current && *current == holder;
    m_validUntil = validUntil.time_since_epoch().count();
    m_held = held;
    return held;
}

void LeaderLease::release(Connection& db, const std::string& holder) {
    m_held = false;
    db.exec("DELETE FROM leader_lease WHERE name = 'background' AND holder = ?", holder);
}

} // namespace qvo::store

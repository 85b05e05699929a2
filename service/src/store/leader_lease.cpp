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
    // One statement takes or keeps the lease and answers a row only when this holder has it. A single
    // statement is atomic by itself, so on PostgreSQL it runs without the store-wide write lock and the
    // renewal never holds up the conversations' transactions (it ran every few seconds on every instance).
    auto claim = [&] {
        return db.scalarText(
            "INSERT INTO leader_lease (name, holder, expires_at) VALUES ('background', ?, unixepoch('now') + ?) "
            "ON CONFLICT (name) DO UPDATE SET holder = excluded.holder, expires_at = excluded.expires_at "
            "WHERE leader_lease.holder = excluded.holder OR leader_lease.expires_at < unixepoch('now') "
            "RETURNING holder",
            holder, kTtlSeconds);
    };
    auto current = db.engine() == Engine::postgres ? claim() : db.transaction(claim);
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

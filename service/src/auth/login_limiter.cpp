/*
 * Counts failed sign-ins per key inside a sliding window and reports a key as blocked once the
 * count reaches the maximum. Without a store, each key keeps a deque of steady-clock times in a
 * map guarded by a mutex, and old times are pruned on each access. After useStore, the same three
 * calls read and write the login_failures table with database time instead, so the count holds
 * across instances.
 */
#include "auth/login_limiter.h"

#include "store/database.h"

namespace qvo::auth {

void LoginLimiter::prune(std::deque<Clock::time_point>& times, Clock::time_point now) const {
    // A time exactly one window old counts as expired; with a 900 s window, a failure from 900 s
    // ago no longer counts.
    while (!times.empty() && now - times.front() >= m_window)
        times.pop_front();
}

bool LoginLimiter::isBlockedInStore(const std::string& key) {
    auto db = m_store->acquire();
    // Only failures newer than now minus the window are counted. With m_max 5, the fifth such
    // failure blocks the key.
    return db->scalarInt("SELECT COUNT(*) FROM login_failures WHERE limit_key = ? AND failed_at > unixepoch('now') - ?",
                         key, static_cast<std::int64_t>(m_window.count()))
               .value_or(0) >= m_max;
}

void LoginLimiter::recordFailureInStore(const std::string& key) {
    auto db = m_store->acquire();
    db->exec("INSERT INTO login_failures (limit_key, failed_at) VALUES (?, unixepoch('now'))", key);
    // Old failures of every key of this kind ("kind|…") go with each new one, so the table stays as small
    // as the window. Only this kind: other limiters (registration, recovery codes) keep longer windows.
    const auto bar = key.find('|');
    const std::string low = bar == std::string::npos ? std::string() : key.substr(0, bar + 1);
    // Every key that starts "kind|" sorts at or after "kind|" and before "kind}", because '}' is
    // the next character after '|'. A key with no '|' prunes only its own rows.
    const std::string high = bar == std::string::npos ? std::string() : key.substr(0, bar) + "}"; // '|' + 1
    if (low.empty())
        db->exec("DELETE FROM login_failures WHERE limit_key = ? AND failed_at <= unixepoch('now') - ?", key,
                 static_cast<std::int64_t>(m_window.count()));
    else
        db->exec("DELETE FROM login_failures WHERE limit_key >= ? AND limit_key < ? AND failed_at <= unixepoch('now') - ?",
                 low, high, static_cast<std::int64_t>(m_window.count()));
}

bool LoginLimiter::isBlocked(const std::string& key) {
    if (m_store)
        return isBlockedInStore(key);
    std::lock_guard lock(m_mutex);
    auto it = m_failures.find(key);
    if (it == m_failures.end())
        return false;
    prune(it->second, Clock::now());
    // A key left with no times is erased, so the map holds only keys that have recent failures.
    if (it->second.empty()) {
        m_failures.erase(it);
        return false;
    }
    return static_cast<int>(it->second.size()) >= m_max;
}

void LoginLimiter::recordFailure(const std::string& key) {
    if (m_store)
        return recordFailureInStore(key);
    std::lock_guard lock(m_mutex);
    auto now = Clock::now();
    // Keep the map from growing without bound under a spray of distinct names.
    if (m_failures.size() > 100000) {
        for (auto it = m_failures.begin(); it != m_failures.end();) {
            prune(it->second, now);
            it = it->second.empty() ? m_failures.erase(it) : std::next(it);
        }
    }
    auto& times = m_failures[key];
    prune(times, now);
    times.push_back(now);
}

void LoginLimiter::reset(const std::string& key) {
    if (m_store) {
        // Clears every failure of the key, which lifts a block at once.
        m_store->acquire()->exec("DELETE FROM login_failures WHERE limit_key = ?", key);
        return;
    }
    std::lock_guard lock(m_mutex);
    m_failures.erase(key);
}

} // namespace qvo::auth

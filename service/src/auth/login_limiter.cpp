#include "auth/login_limiter.h"

namespace qvo::auth {

void LoginLimiter::prune(std::deque<Clock::time_point>& times, Clock::time_point now) const {
    while (!times.empty() && now - times.front() >= m_window)
        times.pop_front();
}

bool LoginLimiter::isBlocked(const std::string& key) {
    std::lock_guard lock(m_mutex);
    auto it = m_failures.find(key);
    if (it == m_failures.end())
        return false;
    prune(it->second, Clock::now());
    if (it->second.empty()) {
        m_failures.erase(it);
        return false;
    }
    return static_cast<int>(it->second.size()) >= m_max;
}

void LoginLimiter::recordFailure(const std::string& key) {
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
    std::lock_guard lock(m_mutex);
    m_failures.erase(key);
}

} // namespace qvo::auth

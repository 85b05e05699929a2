#pragma once
// Counts failed sign-ins per key (account + client address) in a sliding window: in memory, or — when
// several instances share the store — in the store, so that the window holds across instances.
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qvo::store {
class Database;
}

namespace qvo::auth {

class LoginLimiter {
public:
    LoginLimiter(int maxFailures, int windowSeconds) : m_max(maxFailures), m_window(windowSeconds) {}

    // From now on failures are counted in the store's login_failures table.
    void useStore(store::Database* db) { m_store = db; }

    bool isBlocked(const std::string& key);
    void recordFailure(const std::string& key);
    void reset(const std::string& key);

private:
    using Clock = std::chrono::steady_clock;
    void prune(std::deque<Clock::time_point>& times, Clock::time_point now) const;

    bool isBlockedInStore(const std::string& key);
    void recordFailureInStore(const std::string& key);

    store::Database* m_store = nullptr;
    int m_max;
    std::chrono::seconds m_window;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::deque<Clock::time_point>> m_failures;
};

} // namespace qvo::auth

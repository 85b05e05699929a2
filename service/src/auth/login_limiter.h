#pragma once
// Counts failed sign-ins per key (account + client address) in a sliding window.
#include <chrono>
#include <deque>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qvo::auth {

class LoginLimiter {
public:
    LoginLimiter(int maxFailures, int windowSeconds) : m_max(maxFailures), m_window(windowSeconds) {}

    bool isBlocked(const std::string& key);
    void recordFailure(const std::string& key);
    void reset(const std::string& key);

private:
    using Clock = std::chrono::steady_clock;
    void prune(std::deque<Clock::time_point>& times, Clock::time_point now) const;

    int m_max;
    std::chrono::seconds m_window;
    std::mutex m_mutex;
    std::unordered_map<std::string, std::deque<Clock::time_point>> m_failures;
};

} // namespace qvo::auth

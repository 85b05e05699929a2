#pragma once
// Token buckets for frames coming in on sockets: one bucket per socket (held by the socket's handlers)
// and a keyed set per client address shared by every socket from that address.
#include <algorithm>
#include <chrono>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qvo::http {

class RateBucket {
public:
    using Clock = std::chrono::steady_clock;
    RateBucket(double perSecond, double burst) : m_rate(perSecond), m_burst(burst), m_tokens(burst) {}

    // Takes one token; false when the bucket is empty (the frame is over the rate).
    bool take(Clock::time_point now = Clock::now()) {
        refill(now);
        if (m_tokens < 1.0) return false;
        m_tokens -= 1.0;
        return true;
    }
    bool full(Clock::time_point now) const {
        const double seconds = std::chrono::duration<double>(now - m_last).count();
        return m_tokens + std::max(0.0, seconds) * m_rate >= m_burst;
    }

private:
    void refill(Clock::time_point now) {
        if (m_last.time_since_epoch().count() != 0) {
            const double seconds = std::chrono::duration<double>(now - m_last).count();
            m_tokens = std::min(m_burst, m_tokens + std::max(0.0, seconds) * m_rate);
        }
        m_last = now;
    }

    double m_rate;
    double m_burst;
    double m_tokens;
    Clock::time_point m_last{};
};

class KeyedRateBuckets {
public:
    KeyedRateBuckets(double perSecond, double burst) : m_rate(perSecond), m_burst(burst) {}

    // A rate of 0 lets everything through.
    bool take(const std::string& key) {
        if (m_rate <= 0) return true;
        const auto now = RateBucket::Clock::now();
        std::lock_guard lock(m_mutex);
        // Full buckets hold no information: dropped now and then so the map stays small.
        if (++m_takes % 4096 == 0)
            std::erase_if(m_buckets, [now](const auto& entry) { return entry.second.full(now); });
        return m_buckets.try_emplace(key, m_rate, m_burst).first->second.take(now);
    }

private:
    double m_rate;
    double m_burst;
    std::mutex m_mutex;
    std::unordered_map<std::string, RateBucket> m_buckets;
    unsigned long m_takes = 0;
};

} // namespace qvo::http

#pragma once
// Admission to the worker pool that runs CPU-heavy routes (password hashing): at most `perAddress`
// jobs of one client address and `total` jobs in all may be queued or running. A request refused
// here is answered 429 with Retry-After before any hashing, so one address flooding sign-ins
// cannot push everyone else's sign-in to the back of a long queue.
#include <cstddef>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qvo::http {

class WorkerGate {
public:
    WorkerGate(std::size_t perAddress, std::size_t total) : m_perAddress(perAddress), m_total(total) {}

    bool tryEnter(const std::string& address);
    void leave(const std::string& address);
    std::size_t inUse() const;

    static constexpr int kRetryAfterSeconds = 2;

private:
    std::size_t m_perAddress;
    std::size_t m_total;
    mutable std::mutex m_mutex;
    std::size_t m_inUse = 0;
    std::unordered_map<std::string, std::size_t> m_byAddress;
};

} // namespace qvo::http

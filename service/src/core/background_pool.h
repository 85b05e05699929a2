#pragma once
// A thread pool owned by a long-lived part of the service that works in the background (model answers,
// flow runs, notices): started with the server, when it learns the services, and stopped before them.
// Work handed over while it is stopped is dropped; stop waits for the work already running.
#include <boost/asio/thread_pool.hpp>

#include <functional>
#include <memory>
#include <mutex>

namespace qvo {
struct Services;
}

namespace qvo::core {

class BackgroundPool {
public:
    explicit BackgroundPool(unsigned threads) : m_threads(threads) {}
    ~BackgroundPool() { stop(); }
    BackgroundPool(const BackgroundPool&) = delete;
    BackgroundPool& operator=(const BackgroundPool&) = delete;

    void start(Services& services);
    void stop();

    // The services while started, else null.
    Services* services() const;

    // Runs `work` on one of the pool's threads; false (and nothing runs) when the pool is stopped.
    bool post(std::function<void()> work);

private:
    const unsigned m_threads;
    Services* m_services = nullptr;
    std::unique_ptr<boost::asio::thread_pool> m_pool;
    mutable std::mutex m_mutex;
};

} // namespace qvo::core

/*
 * Wraps an asio thread pool whose lifetime brackets the services pointer. start installs both,
 * post queues work only while a pool exists, and stop detaches the pool first so that new posts
 * fail at once.
 */
#include "core/background_pool.h"

#include <boost/asio/post.hpp>

namespace qvo::core {

void BackgroundPool::start(Services& services) {
    std::lock_guard lock(m_mutex);
    m_services = &services;
    if (!m_pool) m_pool = std::make_unique<boost::asio::thread_pool>(m_threads);
}

void BackgroundPool::stop() {
    std::unique_ptr<boost::asio::thread_pool> pool;
    {
        std::lock_guard lock(m_mutex);
        pool = std::move(m_pool);
    }
    // Joined outside the lock: running work may still ask for the services.
    if (pool) {
        pool->stop();
        pool->join();
    }
    // The pointer is cleared only after the join, so work still running can read the services
    // until it ends.
    std::lock_guard lock(m_mutex);
    m_services = nullptr;
}

Services* BackgroundPool::services() const {
    std::lock_guard lock(m_mutex);
    return m_services;
}

bool BackgroundPool::post(std::function<void()> work) {
    std::lock_guard lock(m_mutex);
    if (!m_pool) return false;
    boost::asio::post(*m_pool, std::move(work));
    return true;
}

} // namespace qvo::core

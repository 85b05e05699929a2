#pragma once
// Runs jobs on its own thread pool in turns by client address: each free worker takes the next job of the
// next address in rotation, so an address with many jobs waiting (a sign-in flood) does not push the
// one job of another address behind all of them. Jobs of one address keep their order.
#include <boost/asio/thread_pool.hpp>

#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qvo::http {

class FairQueue {
public:
    explicit FairQueue(std::size_t threads) : m_pool(threads) {}

    void post(const std::string& address, std::function<void()> job);
    // Jobs not started are dropped; returns once the running ones are done.
    void stopAndJoin() {
        m_pool.stop();
        m_pool.join();
    }

private:
    void runNext();

    std::mutex m_mutex;
    std::list<std::string> m_rotation; // addresses with jobs waiting, next turn first
    std::unordered_map<std::string, std::deque<std::function<void()>>> m_waiting;
    // Last: stopped and joined first when the queue goes, while the rest is still there.
    boost::asio::thread_pool m_pool;
};

} // namespace qvo::http

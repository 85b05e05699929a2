/*
 * Implements the per-address rotation. post stores the job under the mutex and adds the address to
 * the rotation only when it had nothing waiting, then queues one pool task. runNext pops the front
 * address, takes its oldest job and puts the address back at the end if more remain.
 */
#include "http/fair_queue.h"

#include <boost/asio/post.hpp>

namespace qvo::http {

void FairQueue::post(const std::string& address, std::function<void()> job) {
    {
        std::lock_guard lock(m_mutex);
        auto& jobs = m_waiting[address];
        if (jobs.empty()) m_rotation.push_back(address);
        jobs.push_back(std::move(job));
    }
    // One pool task per job: whichever task runs takes the job whose turn it is.
    boost::asio::post(m_pool, [this] { runNext(); });
}

void FairQueue::runNext() {
    std::function<void()> job;
    {
        std::lock_guard lock(m_mutex);
        // A task can find nothing left to run once stopAndJoin has started dropping work.
        if (m_rotation.empty()) return;
        const std::string address = std::move(m_rotation.front());
        m_rotation.pop_front();
        auto it = m_waiting.find(address);
        job = std::move(it->second.front());
        it->second.pop_front();
        if (it->second.empty()) m_waiting.erase(it);
        else m_rotation.push_back(address);
    }
    // Runs outside the lock, so other workers can take jobs meanwhile.
    job();
}

} // namespace qvo::http

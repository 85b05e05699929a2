/*
 * Counts worker-pool admissions per client address and overall under one mutex. Each successful
 * tryEnter must be paired with one leave for the same address.
 */
#include "http/worker_gate.h"

namespace qvo::http {

bool WorkerGate::tryEnter(const std::string& address) {
    std::lock_guard lock(m_mutex);
    if (m_inUse >= m_total)
        return false;
    auto& mine = m_byAddress[address];
    if (mine >= m_perAddress)
        return false;
    ++mine;
    ++m_inUse;
    return true;
}

void WorkerGate::leave(const std::string& address) {
    std::lock_guard lock(m_mutex);
    auto it = m_byAddress.find(address);
    // An address with no entry is ignored, so a stray leave cannot push the counts below zero.
    if (it == m_byAddress.end())
        return;
    --m_inUse;
    if (--it->second == 0)
        m_byAddress.erase(it);
}

std::size_t WorkerGate::inUse() const {
    std::lock_guard lock(m_mutex);
    return m_inUse;
}

} // namespace qvo::http

#include "http/address_slots.h"

namespace qvo::http {

AddressSlots::Slot AddressSlots::take(const std::string& address) {
    auto state = m_state;
    {
        std::lock_guard lock(state->mutex);
        auto& count = state->open[address];
        if (count >= state->cap)
            return nullptr;
        ++count;
    }
    // The pointer only marks the slot as taken (a null one would read as "refused").
    return Slot(static_cast<void*>(state.get()), [state, address](void*) {
        std::lock_guard lock(state->mutex);
        auto it = state->open.find(address);
        if (it != state->open.end() && --it->second == 0)
            state->open.erase(it);
    });
}

std::size_t AddressSlots::inUse(const std::string& address) const {
    std::lock_guard lock(m_state->mutex);
    auto it = m_state->open.find(address);
    return it == m_state->open.end() ? 0 : it->second;
}

} // namespace qvo::http

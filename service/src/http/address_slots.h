#pragma once
// Open connections per client address (HTTP and WebSocket alike). take() hands out a slot that is
// given back when the last copy of it goes; past the cap it hands out nothing and the listener
// drops the new connection at once. The cap is generous: whole offices reach the service from
// one address.
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>

namespace qvo::http {

class AddressSlots {
public:
    explicit AddressSlots(std::size_t perAddress) : m_state(std::make_shared<State>()) { m_state->cap = perAddress; }

    using Slot = std::shared_ptr<void>;
    Slot take(const std::string& address);
    std::size_t inUse(const std::string& address) const;

private:
    struct State {
        std::size_t cap = 0;
        std::mutex mutex;
        std::unordered_map<std::string, std::size_t> open;
    };
    std::shared_ptr<State> m_state; // shared with the slots, which may outlive this object
};

} // namespace qvo::http

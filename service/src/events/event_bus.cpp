/*
 * Keeps subscriptions in a mutex-guarded list and delivers events to them. publish stamps the
 * event's time and id when they are missing, then copies the matching handlers under the lock. It
 * calls the handlers after the lock is released, catching and logging anything they throw.
 */
#include "events/event_bus.h"

#include "http/dispatcher.h"

#include <sodium.h>

#include <chrono>

namespace qvo::events {

namespace {
// Builds "evt_" followed by 24 hex characters from 12 random bytes. Each byte becomes two
// characters, high nibble first; for example, 0xA3 becomes "a3".
std::string randomId() {
    unsigned char bytes[12];
    randombytes_buf(bytes, sizeof bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out = "evt_";
    for (unsigned char b : bytes) {
        out += kHex[b >> 4];
        out += kHex[b & 15];
    }
    return out;
}
} // namespace

Event make(std::int64_t tenantId, std::string type, boost::json::object data) {
    Event e;
    e.tenantId = tenantId;
    e.type = std::move(type);
    e.data = std::move(data);
    return e;
}

std::uint64_t EventBus::subscribe(std::string typePrefix, Handler handler) {
    std::lock_guard lock(m_mutex);
    // Ids start at 1 and only grow, so an id freed by unsubscribe is not handed out again.
    const auto id = m_nextId++;
    m_subscriptions.push_back({id, std::move(typePrefix), std::move(handler)});
    return id;
}

void EventBus::unsubscribe(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    std::erase_if(m_subscriptions, [id](const Subscription& s) { return s.id == id; });
}

void EventBus::publish(Event event) {
    if (event.at == 0) {
        event.at = std::chrono::duration_cast<std::chrono::seconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
    }
    if (event.id.empty()) event.id = randomId();
    // Handlers are copied and the lock is released before any of them runs, so a handler can
    // subscribe or unsubscribe without deadlocking. A subscription removed meanwhile still
    // receives this one event.
    std::vector<Handler> matching;
    {
        std::lock_guard lock(m_mutex);
        for (const auto& s : m_subscriptions) {
            // An empty prefix matches every type, because every string starts with "".
            if (event.type.starts_with(s.prefix)) matching.push_back(s.handler);
        }
    }
    for (const auto& handler : matching) {
        try {
            handler(event);
        } catch (const std::exception& e) {
            http::logLine("error: event " + event.type + " subscriber: " + e.what());
        } catch (...) {
            http::logLine("error: event " + event.type + " subscriber: unknown exception");
        }
    }
}

} // namespace qvo::events

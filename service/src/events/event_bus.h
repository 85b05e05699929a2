#pragma once
// Domain events of the service: a thing that happened (a message stored, a conversation queued or
// closed, a ticket changed, a deal expiring, an order arrived …), published once by the code that made
// it happen, after its transaction committed. Subscribers (webhooks, reports, inspections) register
// once at start-up and run on the publishing thread, so they must be quick: work that takes time is
// written to the subscriber's own table and done by its job.
//
// One bus per service instance. An event is published on the instance where it happened, so a
// subscriber that writes to the shared store sees every event exactly once across a cluster.
#include <boost/json.hpp>

#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace qvo::events {

struct Event {
    std::int64_t tenantId = 0;
    std::string type;          // "message.created", "conversation.queued", "deal.expiring", …
    boost::json::object data;  // what a webhook receiver gets as the event's payload
    std::int64_t at = 0;       // unix seconds; set by publish when zero
    std::string id;            // unique; set by publish when empty
};

// Builds an event; publish fills in the time and the id.
Event make(std::int64_t tenantId, std::string type, boost::json::object data);

class EventBus {
public:
    using Handler = std::function<void(const Event&)>;

    // `typePrefix` "" hears every event, "deal." every deal event, "deal.expiring" that one type.
    // Answers an id for unsubscribe.
    std::uint64_t subscribe(std::string typePrefix, Handler handler);
    void unsubscribe(std::uint64_t id);

    // Runs every matching handler in subscription order. A handler that throws is logged and the
    // others still run; the publisher never sees the failure.
    void publish(Event event);

private:
    struct Subscription {
        std::uint64_t id;
        std::string prefix;
        Handler handler;
    };
    std::mutex m_mutex;
    std::vector<Subscription> m_subscriptions;
    std::uint64_t m_nextId = 1;
};

} // namespace qvo::events

#pragma once
// Events produced while a change is made are collected here and sent only after the change has
// been committed, so no socket ever hears of something that was rolled back.

#include "events/event_bus.h"

#include <boost/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qvo::http {
class Hub;
}

namespace qvo::conversation {

// Hub topics. Every agent socket joins its user's topic and its tenant's; every visitor socket
// joins its conversation's. Topics carry the tenant, so nothing published for one tenant can
// reach another tenant's sockets.
std::string agentTopic(std::int64_t tenantId, std::int64_t userId);
std::string tenantAgentsTopic(std::int64_t tenantId);
std::string chatTopic(std::string_view conversationId);

class Outbox {
public:
    void toVisitor(std::string_view conversationId, const boost::json::object& frame);
    void toAgent(std::int64_t tenantId, std::int64_t userId, const boost::json::object& event);
    void toAgents(std::int64_t tenantId, const std::vector<std::int64_t>& userIds, const boost::json::object& event,
                  std::int64_t exceptUserId = 0);
    void toAllAgents(std::int64_t tenantId, const boost::json::object& event);

    // Work that must wait for the commit (say, asking a language model): run by flush, after the events.
    void afterCommit(std::function<void()> work) { m_after.push_back(std::move(work)); }

    // A domain event for the service's event bus, published after the commit like the socket events.
    void event(events::Event e) { m_events.push_back(std::move(e)); }

    // Sends the socket events, publishes the domain events (when a bus is given), then runs the
    // after-commit work.
    void flush(http::Hub& hub, events::EventBus* bus = nullptr);
    bool empty() const { return m_items.empty() && m_after.empty() && m_events.empty(); }

private:
    std::vector<std::pair<std::string, std::string>> m_items;
    std::vector<std::function<void()>> m_after;
    std::vector<events::Event> m_events;
};

} // namespace qvo::conversation

/*
 * Buffers socket frames, domain events and deferred work during a change, and releases them in
 * flush. Each frame is serialised at once and paired with its hub topic, such as "agent:3:42" for
 * user 42 of tenant 3, "agents:3" for all of tenant 3's agents, or "chat:" followed by the
 * conversation id.
 */
#include "conversation/outbox.h"

#include "http/hub.h"

namespace qvo::conversation {

std::string agentTopic(std::int64_t tenantId, std::int64_t userId) {
    return "agent:" + std::to_string(tenantId) + ":" + std::to_string(userId);
}

std::string tenantAgentsTopic(std::int64_t tenantId) { return "agents:" + std::to_string(tenantId); }

std::string chatTopic(std::string_view conversationId) { return "chat:" + std::string(conversationId); }

void Outbox::toVisitor(std::string_view conversationId, const boost::json::object& frame) {
    m_items.emplace_back(chatTopic(conversationId), boost::json::serialize(frame));
}

void Outbox::toAgent(std::int64_t tenantId, std::int64_t userId, const boost::json::object& event) {
    m_items.emplace_back(agentTopic(tenantId, userId), boost::json::serialize(event));
}

void Outbox::toAgents(std::int64_t tenantId, const std::vector<std::int64_t>& userIds,
                      const boost::json::object& event, std::int64_t exceptUserId) {
    // Serialised once and shared by every recipient; the user equal to exceptUserId is skipped.
    const std::string text = boost::json::serialize(event);
    for (auto id : userIds) {
        if (id != exceptUserId) m_items.emplace_back(agentTopic(tenantId, id), text);
    }
}

void Outbox::toAllAgents(std::int64_t tenantId, const boost::json::object& event) {
    m_items.emplace_back(tenantAgentsTopic(tenantId), boost::json::serialize(event));
}

void Outbox::flush(http::Hub& hub, events::EventBus* bus) {
    for (const auto& [topic, text] : m_items) hub.publish(topic, text);
    m_items.clear();
    // Events and work are moved out before they run, so anything added to this outbox during flush
    // waits for a later flush. With no bus, the events are discarded.
    auto published = std::move(m_events);
    m_events.clear();
    if (bus) {
        for (auto& e : published) bus->publish(std::move(e));
    }
    auto after = std::move(m_after);
    m_after.clear();
    for (auto& work : after) work();
}

} // namespace qvo::conversation

#include "http/hub.h"

namespace qvo::http {

void Hub::attach(const WsPtr& connection) {
    std::lock_guard lock(m_mutex);
    m_connections[connection->id()] = connection;
}

void Hub::detach(std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    m_connections.erase(id);
    auto it = m_membership.find(id);
    if (it == m_membership.end())
        return;
    for (const auto& topic : it->second) {
        auto t = m_topics.find(topic);
        if (t == m_topics.end())
            continue;
        t->second.erase(id);
        if (t->second.empty())
            m_topics.erase(t);
    }
    m_membership.erase(it);
}

void Hub::join(const std::string& topic, const WsPtr& connection) {
    std::lock_guard lock(m_mutex);
    m_topics[topic][connection->id()] = connection;
    m_membership[connection->id()].insert(topic);
}

void Hub::leave(const std::string& topic, std::uint64_t id) {
    std::lock_guard lock(m_mutex);
    if (auto t = m_topics.find(topic); t != m_topics.end()) {
        t->second.erase(id);
        if (t->second.empty())
            m_topics.erase(t);
    }
    if (auto m = m_membership.find(id); m != m_membership.end())
        m->second.erase(topic);
}

std::vector<WsPtr> Hub::members(const std::string& topic) const {
    std::vector<WsPtr> out;
    std::lock_guard lock(m_mutex);
    auto t = m_topics.find(topic);
    if (t == m_topics.end())
        return out;
    out.reserve(t->second.size());
    for (const auto& [id, weak] : t->second)
        if (auto c = weak.lock())
            out.push_back(std::move(c));
    return out;
}

std::size_t Hub::publish(const std::string& topic, const std::string& text, std::uint64_t exceptId) {
    std::size_t sent = 0;
    for (const auto& c : members(topic)) {
        if (c->id() == exceptId)
            continue;
        c->send(text);
        ++sent;
    }
    return sent;
}

bool Hub::sendTo(std::uint64_t id, const std::string& text) {
    WsPtr target;
    {
        std::lock_guard lock(m_mutex);
        auto it = m_connections.find(id);
        if (it != m_connections.end())
            target = it->second.lock();
    }
    if (!target)
        return false;
    target->send(text);
    return true;
}

std::size_t Hub::closeTopic(const std::string& topic, std::uint16_t code, const std::string& reason) {
    auto list = members(topic);
    for (const auto& c : list)
        c->close(code, reason);
    return list.size();
}

std::size_t Hub::memberCount(const std::string& topic) const { return members(topic).size(); }

std::size_t Hub::connectionCount() const {
    std::lock_guard lock(m_mutex);
    return m_connections.size();
}

} // namespace qvo::http

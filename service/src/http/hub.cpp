/*
 * Keeps three maps under one mutex: connection id to socket, topic to its members, and connection
 * id to the topics it joined; attach, join, leave and detach keep them in step and tell an
 * attached cluster about joins and leaves of tracked topics. Without a cluster, publish and
 * closeTopic act on local sockets at once; with one, they encode a message the cluster relays to
 * every instance, where deliver decodes it and acts locally. Sockets are stored as weak pointers,
 * and all sending and cluster calls happen after the lock is released.
 */
#include "http/hub.h"

#include <cstdlib>

namespace qvo::http {

// An entry with the same id is replaced; the weak pointer does not keep a closed socket alive.
void Hub::attach(const WsPtr& connection) {
    std::lock_guard lock(m_mutex);
    m_connections[connection->id()] = connection;
}

void Hub::detach(std::uint64_t id) {
    // Topic names are gathered under the lock and reported in noteLeft after it is released, so
    // cluster calls never run while m_mutex is held.
    std::vector<std::string> left;
    {
        std::lock_guard lock(m_mutex);
        m_connections.erase(id);
        auto it = m_membership.find(id);
        // A connection that joined no topic has only its connection entry dropped and reports
        // nothing.
        if (it == m_membership.end())
            return;
        for (const auto& topic : it->second) {
            left.push_back(topic);
            auto t = m_topics.find(topic);
            if (t == m_topics.end())
                continue;
            t->second.erase(id);
            // Empty topics are erased, so m_topics holds only topics with at least one member
            // entry.
            if (t->second.empty())
                m_topics.erase(t);
        }
        m_membership.erase(it);
    }
    noteLeft(left);
}

void Hub::join(const std::string& topic, const WsPtr& connection) {
    bool added = false;
    {
        std::lock_guard lock(m_mutex);
        m_topics[topic][connection->id()] = connection;
        // insert's second is false on a repeated join, so the cluster hears joined only once per
        // topic and connection, although the socket entry is overwritten.
        added = m_membership[connection->id()].insert(topic).second;
    }
    if (added && m_cluster && m_cluster->tracks(topic))
        m_cluster->joined(topic);
}

void Hub::leave(const std::string& topic, std::uint64_t id) {
    bool removed = false;
    {
        std::lock_guard lock(m_mutex);
        if (auto t = m_topics.find(topic); t != m_topics.end()) {
            t->second.erase(id);
            if (t->second.empty())
                m_topics.erase(t);
        }
        // removed is true only when the membership set held the topic, so leaving a topic never
        // joined reports nothing to the cluster.
        if (auto m = m_membership.find(id); m != m_membership.end())
            removed = m->second.erase(topic) > 0;
    }
    if (removed)
        noteLeft({topic});
}

void Hub::noteLeft(const std::vector<std::string>& topics) {
    if (!m_cluster)
        return;
    for (const auto& topic : topics)
        if (m_cluster->tracks(topic))
            m_cluster->left(topic);
}

std::vector<WsPtr> Hub::members(const std::string& topic) const {
    std::vector<WsPtr> out;
    std::lock_guard lock(m_mutex);
    auto t = m_topics.find(topic);
    if (t == m_topics.end())
        return out;
    out.reserve(t->second.size());
    // Entries whose socket has gone are skipped here but stay in the maps until detach.
    for (const auto& [id, weak] : t->second)
        if (auto c = weak.lock())
            out.push_back(std::move(c));
    return out;
}

// Relayed messages: "p<topic>\n<text>" publishes, "c<code> <topic>\n<reason>" closes a topic.
std::size_t Hub::publish(const std::string& topic, const std::string& text, std::uint64_t exceptId) {
    // A socket to leave out is a socket of this instance; such a publish stays local.
    if (!m_cluster || exceptId != 0)
        return publishLocal(topic, text, exceptId);
    std::string message;
    message.reserve(topic.size() + text.size() + 2);
    // Example: topic "chat:7" and text "hi" give "pchat:7\nhi"; the extra 2 reserved bytes are the
    // 'p' and the newline.
    message.append("p").append(topic).append("\n").append(text);
    m_cluster->relay(std::move(message));
    // The count is members, not sends: across instances for a tracked topic, else this instance's
    // live members.
    return memberCount(topic);
}

void Hub::deliver(std::string_view message) {
    auto newline = message.find('\n');
    if (message.size() < 2 || newline == std::string_view::npos)
        return;
    if (message[0] == 'p') {
        // The topic is everything between the type letter and the first newline, so a topic cannot
        // contain a newline while the text may.
        publishLocal(std::string(message.substr(1, newline - 1)), std::string(message.substr(newline + 1)));
    } else if (message[0] == 'c') {
        auto head = message.substr(1, newline - 1);
        auto space = head.find(' ');
        if (space == std::string_view::npos)
            return;
        // Example: "c4001 tenant:1\nbye" gives code 4001, topic "tenant:1" and reason "bye";
        // non-numeric code text becomes 0 through atoi.
        auto code = static_cast<std::uint16_t>(std::atoi(std::string(head.substr(0, space)).c_str()));
        closeLocal(std::string(head.substr(space + 1)), code, std::string(message.substr(newline + 1)));
    }
}

std::size_t Hub::publishLocal(const std::string& topic, const std::string& text, std::uint64_t exceptId) {
    std::size_t sent = 0;
    std::shared_ptr<const std::string> shared; // one copy of the frame for all receivers
    for (const auto& c : members(topic)) {
        if (c->id() == exceptId)
            continue;
        // The shared copy is made only once a receiver is found, so a topic with no other members
        // copies nothing.
        if (!shared)
            shared = std::make_shared<const std::string>(text);
        c->sendShared(shared);
        ++sent;
    }
    return sent;
}

// Only this instance's connections are searched; false when the id is unknown or its socket is
// gone.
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
    if (!m_cluster)
        return closeLocal(topic, code, reason);
    m_cluster->relay("c" + std::to_string(code) + " " + topic + "\n" + reason);
    return memberCount(topic);
}

std::size_t Hub::closeLocal(const std::string& topic, std::uint16_t code, const std::string& reason) {
    // Closes run on the copied list, outside the lock.
    auto list = members(topic);
    for (const auto& c : list)
        c->close(code, reason);
    return list.size();
}

std::size_t Hub::memberCount(const std::string& topic) const {
    if (m_cluster && m_cluster->tracks(topic))
        return m_cluster->memberCount(topic);
    return members(topic).size();
}

std::size_t Hub::connectionCount() const {
    std::lock_guard lock(m_mutex);
    return m_connections.size();
}

} // namespace qvo::http

#pragma once
// Fan-out of text frames to open sockets, grouped by topic (e.g. "tenant:1:agents", "chat:<id>").
// The hub's lock only guards its maps: publish copies the receivers under the lock and sends after
// releasing it, and each send is queued onto the receiver's own strand, so a handler may publish from
// anywhere (including another socket's handler) without deadlock.
#include "http/websocket.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qvo::http {

class Hub {
public:
    // Called by the socket machinery when a connection opens and closes; closing leaves all topics.
    void attach(const WsPtr& connection);
    void detach(std::uint64_t connectionId);

    void join(const std::string& topic, const WsPtr& connection);
    void leave(const std::string& topic, std::uint64_t connectionId);

    // Sends text to every member of the topic except `exceptId`; returns how many were sent to.
    std::size_t publish(const std::string& topic, const std::string& text, std::uint64_t exceptId = 0);
    bool sendTo(std::uint64_t connectionId, const std::string& text);
    // Closes every member of the topic with the code (e.g. a forced sign-out).
    std::size_t closeTopic(const std::string& topic, std::uint16_t code, const std::string& reason = {});

    std::vector<WsPtr> members(const std::string& topic) const;
    std::size_t memberCount(const std::string& topic) const;
    std::size_t connectionCount() const;

private:
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, std::weak_ptr<WsConnection>> m_connections;
    std::map<std::string, std::map<std::uint64_t, std::weak_ptr<WsConnection>>> m_topics;
    std::map<std::uint64_t, std::set<std::string>> m_membership;
};

} // namespace qvo::http

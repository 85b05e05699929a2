#pragma once
// Fan-out of text frames to open sockets, grouped by topic (e.g. "tenant:1:agents", "chat:<id>").
// The hub's lock only guards its maps: publish copies the receivers under the lock and sends after
// releasing it, and each send is queued onto the receiver's own strand, so a handler may publish from
// anywhere (including another socket's handler) without deadlock.
//
// With several instances (cluster mode) a HubCluster is attached: publish and closeTopic are relayed
// to every instance, this one included, each of which delivers to its own sockets; member counts of
// tracked topics (an agent's workbench) are counted across instances.
#include "http/websocket.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace qvo::http {

class HubCluster {
public:
    virtual ~HubCluster() = default;
    // Carries one relayed message (see Hub::deliver) to every instance, this one included.
    virtual void relay(std::string message) = 0;
    // Whether the topic's members are counted across instances.
    virtual bool tracks(const std::string& topic) const = 0;
    virtual void joined(const std::string& topic) = 0;
    virtual void left(const std::string& topic) = 0;
    virtual std::size_t memberCount(const std::string& topic) = 0;
};

class Hub {
public:
    // Attached before the first socket opens; the cluster outlives the hub's use of it.
    void setCluster(HubCluster* cluster) { m_cluster = cluster; }
    // A message relayed by the cluster: delivered to this instance's sockets.
    void deliver(std::string_view message);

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
    std::size_t publishLocal(const std::string& topic, const std::string& text, std::uint64_t exceptId = 0);
    std::size_t closeLocal(const std::string& topic, std::uint16_t code, const std::string& reason);
    void noteLeft(const std::vector<std::string>& topics);

    HubCluster* m_cluster = nullptr;
    mutable std::mutex m_mutex;
    std::map<std::uint64_t, std::weak_ptr<WsConnection>> m_connections;
    std::map<std::string, std::map<std::uint64_t, std::weak_ptr<WsConnection>>> m_topics;
    std::map<std::uint64_t, std::set<std::string>> m_membership;
};

} // namespace qvo::http

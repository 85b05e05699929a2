#pragma once
// Redis publish/subscribe between service instances: one channel per deployment, one connection that
// publishes (a thread sending what was queued, in order) and one that listens (a thread handing each
// message to the receiver). Redis hands every subscriber the channel's messages in the one order it
// received them, so every instance sees what one instance published in the order it was published.
// A lost link is reopened every half second; while the publishing link is down, messages are handed
// to the local receiver directly so this instance's own sockets still get them.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

struct redisContext;

namespace qvo::cluster {

struct RedisAddress {
    std::string host;
    int port = 6379;
    std::string password;
};

// Parses redis://[:PASSWORD@]HOST[:PORT][/…]; throws std::invalid_argument on anything else.
RedisAddress parseRedisAddress(const std::string& url);

class RedisFanout {
public:
    using Receiver = std::function<void(std::string_view message)>;

    RedisFanout(RedisAddress address, std::string channel, Receiver receiver);
    ~RedisFanout();
    RedisFanout(const RedisFanout&) = delete;
    RedisFanout& operator=(const RedisFanout&) = delete;

    // Opens both links; throws std::runtime_error when Redis cannot be reached at start.
    void start();
    void publish(std::string message);
    // Whether the listening link is subscribed (for start-up and tests).
    bool subscribed() const;

private:
    redisContext* connect() const;
    void runPublisher();
    void runSubscriber();

    RedisAddress m_address;
    std::string m_channel;
    Receiver m_receiver;

    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    std::condition_variable m_subscribedChanged;
    std::deque<std::string> m_queue;
    bool m_stop = false;
    bool m_subscribed = false;
    int m_subscriberFd = -1;
    std::thread m_publisher;
    std::thread m_subscriber;
};

} // namespace qvo::cluster

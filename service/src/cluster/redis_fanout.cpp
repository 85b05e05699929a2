/*
 * Carries messages between instances over one Redis channel, using two threads that each own a
 * connection. publish only queues a message under the mutex and wakes the publisher thread, so
 * anything queued before start waits until start launches that thread. The publisher takes the
 * whole queue at once, pipelines a PUBLISH for each message and reads the replies. The subscriber
 * holds a SUBSCRIBE connection and hands each payload to the receiver. start waits up to five
 * seconds for the first subscription; the destructor sets m_stop, shuts the listening socket so
 * its blocking read returns, and joins both threads.
 */
#include "cluster/redis_fanout.h"

#include <hiredis/hiredis.h>

#include <boost/url/parse.hpp>

#include <chrono>
#include <cstdio>
#include <stdexcept>
#include <sys/socket.h>

namespace qvo::cluster {

namespace {

// Pause between the listener's reconnect attempts; the publisher has no pause and simply tries to
// connect again on its next batch.
constexpr auto kReconnectDelay = std::chrono::milliseconds(500);

// Builds the whole line, newline included, and writes it with a single fwrite.
void logLine(const std::string& line) {
    std::string out = line + '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
}

} // namespace

RedisAddress parseRedisAddress(const std::string& url) {
    auto parsed = boost::urls::parse_uri(url);
    if (!parsed || parsed->scheme() != "redis" || parsed->host().empty())
        throw std::invalid_argument("--redis wants redis://HOST:PORT");
    RedisAddress address;
    address.host = std::string(parsed->host());
    if (parsed->has_port())
        address.port = parsed->port_number();
    if (parsed->has_password())
        address.password = std::string(parsed->password());
    return address;
}

RedisFanout::RedisFanout(RedisAddress address, std::string channel, Receiver receiver)
    : m_address(std::move(address)), m_channel(std::move(channel)), m_receiver(std::move(receiver)) {}

RedisFanout::~RedisFanout() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
        // Wakes the listener out of its blocking read.
        if (m_subscriberFd >= 0)
            ::shutdown(m_subscriberFd, SHUT_RDWR);
    }
    m_wake.notify_all();
    m_subscribedChanged.notify_all();
    if (m_publisher.joinable())
        m_publisher.join();
    if (m_subscriber.joinable())
        m_subscriber.join();
}

// Uses a two-second connect timeout and sends AUTH only when a password is set. Every failure
// frees what was made and returns nullptr, so callers only test for null. The caller owns the
// returned context and must redisFree it.
redisContext* RedisFanout::connect() const {
    timeval timeout{2, 0};
    redisContext* c = redisConnectWithTimeout(m_address.host.c_str(), m_address.port, timeout);
    if (!c || c->err) {
        if (c)
            redisFree(c);
        return nullptr;
    }
    if (!m_address.password.empty()) {
        auto* reply = static_cast<redisReply*>(redisCommand(c, "AUTH %b", m_address.password.data(),
                                                            m_address.password.size()));
        // A null reply means the link failed; an error reply means the password was refused.
        bool ok = reply && reply->type != REDIS_REPLY_ERROR;
        if (reply)
            freeReplyObject(reply);
        if (!ok) {
            redisFree(c);
            return nullptr;
        }
    }
    return c;
}

void RedisFanout::start() {
    // Fail early on a wrong address instead of running without fan-out.
    redisContext* probe = connect();
    if (!probe)
        throw std::runtime_error("cannot reach Redis at " + m_address.host + ":" + std::to_string(m_address.port));
    // The probe only checks reachability; each thread opens its own connection.
    redisFree(probe);
    m_subscriber = std::thread([this] { runSubscriber(); });
    m_publisher = std::thread([this] { runPublisher(); });
    // Returns only once the listener has subscribed, so messages published by other instances are
    // heard from then on; otherwise it throws after five seconds, and m_stop also ends the wait.
    std::unique_lock lock(m_mutex);
    m_subscribedChanged.wait_for(lock, std::chrono::seconds(5), [this] { return m_subscribed || m_stop; });
    if (!m_subscribed)
        throw std::runtime_error("cannot subscribe to Redis at " + m_address.host);
}

bool RedisFanout::subscribed() const {
    std::lock_guard lock(m_mutex);
    return m_subscribed;
}

// Never touches Redis; the publisher thread delivers queued messages in the order they were
// queued.
void RedisFanout::publish(std::string message) {
    {
        std::lock_guard lock(m_mutex);
        m_queue.push_back(std::move(message));
    }
    m_wake.notify_one();
}

void RedisFanout::runPublisher() {
    redisContext* c = nullptr;
    std::deque<std::string> batch;
    for (;;) {
        {
            std::unique_lock lock(m_mutex);
            // On stop, the thread keeps going until the queue is drained.
            m_wake.wait(lock, [this] { return m_stop || !m_queue.empty(); });
            if (m_stop && m_queue.empty())
                break;
            // Swapping the whole queue out lets publish keep appending while this batch goes to
            // Redis.
            batch.swap(m_queue);
        }
        if (!c)
            c = connect();
        bool sent = false;
        if (c) {
            // Pipelined: every queued message goes out before the replies are read.
            for (const auto& m : batch)
                redisAppendCommand(c, "PUBLISH %b %b", m_channel.data(), m_channel.size(), m.data(), m.size());
            sent = true;
            // Stops at the first failed reply, and the whole batch then counts as unsent, even if
            // some PUBLISH commands reached Redis.
            for (size_t i = 0; i < batch.size() && sent; ++i) {
                void* reply = nullptr;
                if (redisGetReply(c, &reply) != REDIS_OK) {
                    sent = false;
                } else {
                    freeReplyObject(reply);
                }
            }
            if (!sent) {
                logLine("redis: publishing link lost, reconnecting");
                redisFree(c);
                c = nullptr;
            }
        }
        // Also covers connect failing. The batch is not retried toward Redis; it goes only to the
        // local receiver, called on this thread.
        if (!sent) {
            // Redis is away: at least this instance's own sockets get their frames.
            for (const auto& m : batch)
                m_receiver(m);
        }
        batch.clear();
    }
    if (c)
        redisFree(c);
}

void RedisFanout::runSubscriber() {
    // Each pass opens a connection, subscribes and reads until the link fails, then waits
    // kReconnectDelay (cut short by stop) before the next pass.
    for (;;) {
        {
            std::lock_guard lock(m_mutex);
            if (m_stop)
                break;
        }
        redisContext* c = connect();
        if (c) {
            auto* reply = static_cast<redisReply*>(redisCommand(c, "SUBSCRIBE %b", m_channel.data(), m_channel.size()));
            bool ok = reply && reply->type == REDIS_REPLY_ARRAY;
            if (reply)
                freeReplyObject(reply);
            if (ok) {
                {
                    std::lock_guard lock(m_mutex);
                    m_subscribed = true;
                    // The descriptor is recorded so the destructor can shut it down. If stop
                    // arrived between the check above and here, it is shut down at once.
                    m_subscriberFd = c->fd;
                    if (m_stop)
                        ::shutdown(c->fd, SHUT_RDWR);
                }
                m_subscribedChanged.notify_all();
                void* raw = nullptr;
                while (redisGetReply(c, &raw) == REDIS_OK) {
                    auto* r = static_cast<redisReply*>(raw);
                    // A published message arrives as a three-element array of kind, channel and
                    // payload. Replies whose third element is not a string, such as subscribe
                    // confirmations with their integer count, are skipped.
                    if (r->type == REDIS_REPLY_ARRAY && r->elements == 3 && r->element[2]->type == REDIS_REPLY_STRING)
                        m_receiver(std::string_view(r->element[2]->str, r->element[2]->len));
                    freeReplyObject(r);
                }
            }
            {
                std::lock_guard lock(m_mutex);
                // Cleared under the lock before the context is freed, so the destructor never
                // shuts down a descriptor that is already closed.
                m_subscribed = false;
                m_subscriberFd = -1;
                if (!m_stop)
                    logLine("redis: listening link lost, reconnecting");
            }
            redisFree(c);
        }
        std::unique_lock lock(m_mutex);
        m_subscribedChanged.wait_for(lock, kReconnectDelay, [this] { return m_stop; });
        if (m_stop)
            break;
    }
}

} // namespace qvo::cluster

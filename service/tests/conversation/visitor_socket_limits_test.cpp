// Visitor sockets are open to anyone: frames are rate-limited per socket and per client address, and a
// conversation takes a bounded number of sockets.
#include "conversation/chat_fixture.h"
#include "conversation/outbox.h"

#include <gtest/gtest.h>

#include <thread>

namespace qvo::test {
namespace {

namespace json = boost::json;

// Drains everything that arrives within 500 ms and counts only the error frames about sending too
// fast. Other frames are discarded.
int tooFastNotices(WsClient& ws) {
    int n = 0;
    for (const auto& f : drain(ws, std::chrono::milliseconds(500)))
        if (str(f, "type") == "error" && str(f, "detail") == "发送太频繁，请稍后再试") ++n;
    return n;
}

// Counts this conversation's stored flood messages. A missing result reads as -1, so it cannot
// pass for zero.
std::int64_t storedFloodMessages(TestServer& server, const std::string& id) {
    return server.db()
        ->scalarInt("SELECT COUNT(*) FROM messages WHERE conversation_id = ? AND content LIKE '刷屏%'", id)
        .value_or(-1);
}

// Polls the hub up to 300 times at 10 ms, about three seconds, until the conversation's topic has
// n members. It returns quietly on timeout and leaves the failure to later checks. This keeps
// frames from being sent before the server has registered the socket.
void waitMembers(TestServer& server, const std::string& id, std::size_t n) {
    const auto topic = conversation::chatTopic(id);
    for (int i = 0; i < 300 && server.services().hub.memberCount(topic) < n; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(VisitorSocketLimits, OneSocketPastItsBurstIsToldAndItsFramesAreDropped) {
    TestServer server;
    auto http = server.http();
    const auto id = startChat(http);
    auto flood = visitorSocket(server.port(), id);
    waitMembers(server, id, 1);
    // Sixty frames are sent back to back, far past the socket's burst.
    for (int i = 0; i < 60; ++i) sendFrame(*flood, {{"type", "message"}, {"content", "刷屏 " + std::to_string(i)}});
    EXPECT_GE(tooFastNotices(*flood), 30);
    const auto stored = storedFloodMessages(server, id);
    EXPECT_GE(stored, 20);
    // A range rather than an exact count, since how much of the rate refills during the send
    // depends on timing.
    EXPECT_LT(stored, 40);
    // The socket stays open, and another visitor chats as usual.
    EXPECT_FALSE(flood->closed());
    // A second visitor from another address and client id, so neither the flooded socket's limit
    // nor its address's limit applies.
    auto fine = std::make_unique<WsClient>(server.port(), "/api/ws/chat/" + startChat(http, 1, "c-other"),
                                           std::map<std::string, std::string>{},
                                           WsClientOptions{.sourceIp = "127.0.0.2"});
    sendFrame(*fine, {{"type", "message"}, {"content", "你好"}});
    EXPECT_TRUE(waitFor(*fine, "message"));
}

TEST(VisitorSocketLimits, SocketsOfOneAddressShareItsRate) {
    // Lowers visitorFramesPerAddress to 2, so four sockets from one address together outrun the
    // address's rate while each stays within its own.
    TestServer server(TestServerOptions{.configure = [](Config& c) { c.visitorFramesPerAddress = 2; }});
    auto http = server.http();
    std::vector<std::unique_ptr<WsClient>> sockets;
    std::vector<std::string> ids;
    for (int i = 0; i < 4; ++i) {
        ids.push_back(startChat(http, 1, "c-" + std::to_string(i)));
        // Four conversations with their own client ids, all connecting from 127.0.0.5.
        sockets.push_back(std::make_unique<WsClient>(server.port(), "/api/ws/chat/" + ids.back(),
                                                     std::map<std::string, std::string>{},
                                                     WsClientOptions{.sourceIp = "127.0.0.5"}));
        waitMembers(server, ids.back(), 1);
    }
    // Four frames per socket stay under each socket's own burst; together they pass the address's six.
    for (auto& ws : sockets)
        for (int i = 0; i < 4; ++i) sendFrame(*ws, {{"type", "message"}, {"content", "刷屏 " + std::to_string(i)}});
    // Every frame is either stored or refused with a notice; on a loaded machine both may take a while.
    int notices = 0;
    std::int64_t stored = 0;
    // Notices accumulate, because drained frames are gone, while stored is recounted from the
    // database each round and is reset first. Up to 20 rounds give a loaded machine time.
    for (int round = 0; round < 20 && notices + stored < 16; ++round) {
        stored = 0;
        for (std::size_t s = 0; s < sockets.size(); ++s) {
            notices += tooFastNotices(*sockets[s]);
            stored += storedFloodMessages(server, ids[s]);
        }
    }
    // 16 = 4 sockets × 4 frames: every frame is either stored or refused with a notice.
    EXPECT_EQ(notices + stored, 16);
    EXPECT_GE(notices, 8);
    EXPECT_LE(stored, 8);
    // Another address is not held back.
    const auto other = startChat(http, 1, "c-elsewhere");
    WsClient elsewhere(server.port(), "/api/ws/chat/" + other, {}, {.sourceIp = "127.0.0.6"});
    waitMembers(server, other, 1);
    for (int i = 0; i < 4; ++i) sendFrame(elsewhere, {{"type", "message"}, {"content", "刷屏 " + std::to_string(i)}});
    EXPECT_EQ(tooFastNotices(elsewhere), 0);
    EXPECT_EQ(storedFloodMessages(server, other), 4);
}

TEST(VisitorSocketLimits, AConversationTakesABoundedNumberOfSockets) {
    TestServer server;
    auto http = server.http();
    const auto id = startChat(http);
    std::vector<std::unique_ptr<WsClient>> tabs;
    for (std::size_t i = 1; i <= 8; ++i) {
        tabs.push_back(visitorSocket(server.port(), id));
        // Each tab is waited for until it is registered, so the count reaches 8 before the extra
        // socket tries.
        waitMembers(server, id, i);
    }
    auto extra = visitorSocket(server.port(), id);
    // The ninth socket receives no message because the server closes it with 4429.
    EXPECT_FALSE(waitFor(*extra, "message"));
    EXPECT_TRUE(extra->closed());
    EXPECT_EQ(extra->closeCode(), 4429);
    // A tab that goes away frees its place.
    tabs.pop_back();
    const auto topic = conversation::chatTopic(id);
    // Waiting until the hub is down to 7 members keeps the new socket from racing the departure
    // and being refused.
    for (int i = 0; i < 300 && server.services().hub.memberCount(topic) > 7; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto again = visitorSocket(server.port(), id);
    waitMembers(server, id, 8);
    EXPECT_EQ(server.services().hub.memberCount(topic), 8u);
    EXPECT_FALSE(again->closed());
}

} // namespace
} // namespace qvo::test

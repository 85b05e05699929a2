// Slow consumers: a socket that stops reading while frames pile up for it is closed with 1008 once
// its send queue is full; the service keeps running and serving everyone else.
#include "conversation/chat_fixture.h"
#include "conversation/outbox.h"
#include "http/ws_session.h"

#include <gtest/gtest.h>

#include <thread>

namespace qvo::test {
namespace {

using namespace qvo::http;

constexpr int kSmallReceiveBuffer = 4096;
// Enough 2 KB frames to fill the kernel buffers on both sides and then the whole send queue.
constexpr std::size_t kFloodFrames = WsSession::kMaxQueuedFrames + 4000;
const std::string kFrame(2048, 'x');

// A socket that answers "flood" with kFloodFrames frames to itself, and echoes anything else.
void addFloodSocket(Registry& registry) {
    registry.addSocket({"/api/ws/flood", [](RequestContext&) -> WsHandlers {
                            return {.onOpen = {},
                                    .onText =
                                        [](const WsPtr& c, std::string_view text) {
                                            if (text != "flood")
                                                return c->send(std::string(text));
                                            for (std::size_t i = 0; i < kFloodFrames; ++i)
                                                c->send(kFrame);
                                        },
                                    .onClose = {}};
                        },
                        "test flood"});
}

// Reads until the server closes the socket; returns how many frames arrived before the close.
std::size_t readUntilClosed(WsClient& ws) {
    std::size_t frames = 0;
    while (ws.receive(std::chrono::milliseconds(3000)))
        ++frames;
    return frames;
}

void waitForNoConnections(TestServer& server) {
    for (int i = 0; i < 500 && server.services().hub.connectionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

TEST(SlowReaderTest, ReaderThatStopsIsClosedWithPolicyCodeAndTheServiceGoesOn) {
    TestServer server{TestServerOptions{.registerExtra = addFloodSocket}};
    WsClient slow(server.port(), "/api/ws/flood", {}, {.receiveBuffer = kSmallReceiveBuffer});
    ASSERT_TRUE(slow.connected());
    slow.send("flood");
    // Let the queue overflow while one write is stuck, then start reading again: the write in
    // flight completes and the close follows it.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::size_t received = readUntilClosed(slow);
    EXPECT_TRUE(slow.closed());
    EXPECT_EQ(slow.closeCode(), 1008);
    EXPECT_GT(received, 0u);
    EXPECT_LT(received, kFloodFrames);

    WsClient good(server.port(), "/api/ws/flood");
    ASSERT_TRUE(good.connected());
    good.send("still here");
    EXPECT_EQ(good.receive(), "still here");
    good.close();
    waitForNoConnections(server);
    EXPECT_EQ(server.services().hub.connectionCount(), 0u);
}

TEST(SlowReaderTest, PeerThatNeverReadsAgainLosesItsConnectionAfterTheGraceTime) {
    TestServer server{TestServerOptions{.registerExtra = addFloodSocket}};
    WsClient stuck(server.port(), "/api/ws/flood", {}, {.receiveBuffer = kSmallReceiveBuffer});
    ASSERT_TRUE(stuck.connected());
    stuck.send("flood");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_EQ(server.services().hub.connectionCount(), 1u);
    // The socket is dropped without the client ever reading (its write cannot finish).
    for (int i = 0; i < 1000 && server.services().hub.connectionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.services().hub.connectionCount(), 0u);
}

// The unauthenticated visitor of the report: it keeps sending chat messages while it reads nothing,
// and the conversation's traffic (its own echoes and a burst from the agent side) backs up.
TEST(SlowReaderTest, VisitorThatStopsReadingIsClosedAndOthersAreServed) {
    TestServer server;
    auto http = server.http();
    const std::string id = startChat(http);
    const std::string other = startChat(http, 1, "c-other");
    WsClient visitor(server.port(), "/api/ws/chat/" + id, {}, {.receiveBuffer = kSmallReceiveBuffer});
    ASSERT_TRUE(visitor.connected());
    const std::string topic = conversation::chatTopic(id);
    for (int i = 0; i < 300 && server.services().hub.memberCount(topic) == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    for (int i = 0; i < 200; ++i)
        sendFrame(visitor, {{"type", "message"}, {"content", "消息 " + std::to_string(i)}});
    for (std::size_t i = 0; i < kFloodFrames; ++i)
        server.services().hub.publish(topic, R"({"type":"typing","pad":")" + kFrame + "\"}");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    const std::size_t received = readUntilClosed(visitor);
    EXPECT_TRUE(visitor.closed()) << received << " frames read";
    EXPECT_EQ(visitor.closeCode(), 1008);

    // Another visitor chats as usual, and the dropped visitor can come back.
    auto fine = visitorSocket(server.port(), other);
    sendFrame(*fine, {{"type", "message"}, {"content", "你好"}});
    EXPECT_TRUE(waitFor(*fine, "message"));
    auto back = visitorSocket(server.port(), id);
    EXPECT_TRUE(waitFor(*back, "message")) << "the conversation's history is replayed";
}

} // namespace
} // namespace qvo::test

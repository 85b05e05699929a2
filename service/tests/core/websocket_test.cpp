// WebSocket plumbing: refusal at the handshake, a round trip, hub fan-out by topic, server close.
#include "support/test_server.h"
#include "support/ws_client.h"

#include "auth/auth.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {

using namespace qvo::http;

// A room socket like the real ones: token in the query, tenant in the topic name.
void addRoomSocket(Registry& registry) {
    // The factory runs for each handshake. An unknown or missing token throws HttpError(401),
    // which refuses the upgrade with that status and detail instead of opening a socket.
    registry.addSocket({"/api/ws/room/{room}", [](RequestContext& ctx) -> WsHandlers {
                            auto who = auth::identify(ctx.db(), ctx.queryParam("token").value_or(""));
                            if (!who)
                                throw HttpError(401, detail_text::kUnauthorized);
                            // The tenant id is part of the topic. For example, a tenant-1 user in
                            // room lobby joins "room:1:lobby", so the same room name in another
                            // tenant is a separate topic.
                            auto topic = "room:" + std::to_string(who->tenantId) + ":" + ctx.pathParam("room");
                            Hub& hub = ctx.services.hub;
                            // topic and name are copied into the handlers below, and hub is held
                            // by reference.
                            auto name = who->username;
                            return {
                                .onOpen = [&hub, topic](const WsPtr& c) { hub.join(topic, c); },
                                .onText =
                                    [&hub, topic, name](const WsPtr& c, std::string_view text) {
                                        // "bye" makes the server close the socket with code 4001
                                        // instead of publishing.
                                        if (text == "bye")
                                            return c->close(4001, "bye");
                                        // Publishing goes to every member of the topic, the sender
                                        // included, so the sender receives its own line.
                                        hub.publish(topic, name + ": " + std::string(text));
                                    },
                                .onClose = {},
                            };
                        },
                        "test room"});
}

class WebSocketTest : public ::testing::Test {
protected:
    TestServer server{TestServerOptions{.registerExtra = addRoomSocket}};
};

// A refused handshake still delivers its status and JSON detail to the client. A socket path
// nobody registered is 404.
TEST_F(WebSocketTest, HandshakeRefusalCarriesStatusAndDetail) {
    WsClient anonymous(server.port(), "/api/ws/room/a?token=nope");
    EXPECT_FALSE(anonymous.connected());
    EXPECT_EQ(anonymous.status(), 401u);
    EXPECT_NE(anonymous.refusalBody().find("登录已失效"), std::string::npos);

    WsClient unknown(server.port(), "/api/ws/nowhere");
    EXPECT_EQ(unknown.status(), 404u);
}

TEST_F(WebSocketTest, FramesRoundTripAndFanOutOnlyWithinTheTenantTopic) {
    // Each user gets a fresh token from login. agent1 and agent2 share tenant 1, and agent3 is in
    // tenant 2, as the wait below assumes.
    auto path = [&](const std::string& user) { return "/api/ws/room/lobby?token=" + server.login(user); };
    WsClient alice(server.port(), path("agent1"));
    WsClient bob(server.port(), path("agent2"));
    WsClient stranger(server.port(), path("agent3")); // same room name, other tenant
    ASSERT_TRUE(alice.connected() && bob.connected() && stranger.connected());
    // Joining happens after the handshake: wait until all three are in.
    for (int i = 0; i < 200 && (server.services().hub.memberCount("room:1:lobby") < 2 ||
                                server.services().hub.memberCount("room:2:lobby") < 1);
         ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    alice.send("你好");
    // The sender gets its own message back, prefixed with its username.
    EXPECT_EQ(alice.receive(), "agent1: 你好");
    EXPECT_EQ(bob.receive(), "agent1: 你好");
    // Waiting 200 ms and getting nothing shows the other tenant's socket never received the line.
    EXPECT_EQ(stranger.receive(std::chrono::milliseconds(200)), std::nullopt);

    for (int i = 0; i < 50; ++i)
        bob.send(std::to_string(i));
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(alice.receive(), "agent2: " + std::to_string(i)) << "frames keep their order";
}

TEST_F(WebSocketTest, ServerCloseSendsTheCodeAndLeavesTheHub) {
    WsClient client(server.port(), "/api/ws/room/x?token=" + server.login("admin"));
    ASSERT_TRUE(client.connected());
    client.send("bye");
    // receive returns nullopt once the server has closed the socket.
    EXPECT_EQ(client.receive(), std::nullopt);
    EXPECT_TRUE(client.closed());
    EXPECT_EQ(client.closeCode(), 4001);
    // Leaving the hub happens after the close, so the test polls for up to 1 s.
    for (int i = 0; i < 100 && server.services().hub.connectionCount() > 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(server.services().hub.connectionCount(), 0u);
}

} // namespace
} // namespace qvo::test

// Revoking an account's sign-in (disabled, password reset by an administrator, password changed by
// the user) closes its open workbench sockets at once and takes it out of the online set, so it hears
// nothing more and is never assigned a conversation again.
#include "conversation/agent_presence.h"
#include "conversation/chat_fixture.h"
#include "conversation/outbox.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {

namespace json = boost::json;

struct Revocation {
    const char* name;
    std::function<HttpResult(HttpClient&, const std::string& adminToken, const std::string& agentToken,
                             const std::string& agentId)>
        revoke;
};

const Revocation kRevocations[] = {
    {"disabled",
     [](HttpClient& http, const std::string& admin, const std::string&, const std::string& id) {
         return http.post("/api/admin/agents/" + id + "/toggle", json::object{}, admin);
     }},
    {"password reset",
     [](HttpClient& http, const std::string& admin, const std::string&, const std::string& id) {
         return http.post("/api/admin/agents/" + id + "/reset-password", {{"password", "fresh-pass-1"}}, admin);
     }},
    {"password changed",
     [](HttpClient& http, const std::string&, const std::string& own, const std::string&) {
         return http.post("/api/profile/password",
                          {{"old_password", TestServer::kPassword}, {"new_password", "fresh-pass-1"}}, own);
     }},
};

// Reads frames until the socket closes; false when it stays open.
bool closesSoon(WsClient& ws) {
    for (int i = 0; i < 100 && !ws.closed(); ++i)
        ws.receive(std::chrono::milliseconds(100));
    return ws.closed();
}

TEST(RevokeSockets, RevokedAgentLosesItsSocketsAndIsNeverAssignedAgain) {
    for (const auto& c : kRevocations) {
        SCOPED_TRACE(c.name);
        TestServer server;
        auto http = server.http();
        const auto admin = server.login("admin");
        const auto agentToken = server.login("agent1");
        const auto agentId = *server.db()->scalarInt("SELECT id FROM users WHERE username = 'agent1'");
        const auto tenantId = *server.db()->scalarInt("SELECT tenant_id FROM users WHERE username = 'agent1'");
        WsClient revoked(server.port(), "/api/agent/ws/agent?token=" + agentToken);
        WsClient secondTab(server.port(), "/api/agent/ws/agent?token=" + agentToken);
        auto colleague = agentSocket(server, "agent2");
        ASSERT_TRUE(revoked.connected() && secondTab.connected() && colleague->connected());
        const auto topic = conversation::agentTopic(tenantId, agentId);
        for (int i = 0; i < 200 && server.services().hub.memberCount(topic) < 2; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));

        auto r = c.revoke(http, admin, agentToken, std::to_string(agentId));
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(server.services().hub.memberCount(topic), 0u) << "out of the online set when the answer arrives";
        for (WsClient* ws : {&revoked, &secondTab}) {
            ASSERT_TRUE(closesSoon(*ws));
            EXPECT_EQ(ws->closeCode(), conversation::kSignedOutCode);
        }
        WsClient again(server.port(), "/api/agent/ws/agent?token=" + agentToken);
        EXPECT_EQ(again.status(), 401u);

        // The colleague is now the only agent online: the next transfer goes to them.
        auto id = startChat(http);
        auto visitor = visitorSocket(server.port(), id);
        sendFrame(*visitor, {{"type", "transfer"}});
        auto assigned = waitFor(*colleague, "session_assigned");
        ASSERT_TRUE(assigned);
        EXPECT_EQ(str(*assigned, "session_id"), id);
    }
}

} // namespace
} // namespace qvo::test

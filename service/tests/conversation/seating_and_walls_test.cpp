// Several agents on one conversation, and the walls between tenants.
#include "conversation/chat_fixture.h"

namespace qvo::test {
namespace json = boost::json;

namespace {

// A conversation owned by agent1 (the only agent online when it was transferred).
std::string ownedByAgent1(TestServer& server, std::unique_ptr<WsClient>& agent1, std::unique_ptr<WsClient>& visitor) {
    // Seats nobody but agent1: the `transfer` frame is sent after agent1's socket is open, and the
    // helper waits for agent1's `session_assigned`. The visitor socket goes out through the
    // reference, so the caller keeps it open for later frames.
    auto id = startChat(server.http());
    visitor = visitorSocket(server.port(), id);
    sendFrame(*visitor, {{"type", "transfer"}});
    // This throws instead of using ASSERT_TRUE because gtest's fatal assertions can only be used
    // in functions that return void.
    if (!waitFor(*agent1, "session_assigned")) throw std::runtime_error("not assigned");
    return id;
}

// Dereferences the lookup result directly, so the named user must exist in the test server's seed
// data.
std::int64_t userId(TestServer& server, const char* name) {
    return *server.db()->scalarInt("SELECT id FROM users WHERE username = ?", std::string(name));
}

} // namespace

TEST(Seating, GroupDecidesWhoMayJoinAndOwnerOrAdminRemoves) {
    TestServer server;
    auto http = server.http();
    auto agent1 = agentSocket(server, "agent1");
    std::unique_ptr<WsClient> visitor;
    auto id = ownedByAgent1(server, agent1, visitor);
    auto agent2 = agentSocket(server, "agent2");
    const auto t1 = server.login("agent1");
    const auto t2 = server.login("agent2");

    // Different (or no) groups: agent2 may not join by itself.
    EXPECT_EQ(http.post("/api/agent/join", json::object{{"session_id", id}}, t2).status, 403);
    // Putting both agents into the same group is what turns the 403 above into a 200 on the same
    // join call.
    server.db()->exec("UPDATE users SET group_id = 5 WHERE username IN ('agent1', 'agent2')");
    auto joined = http.post("/api/agent/join", json::object{{"session_id", id}}, t2);
    ASSERT_EQ(joined.status, 200) << joined.body;
    // Two members means the owner plus the agent that joined. With the tenant settings left
    // untouched, the reported colleague limit is 3.
    EXPECT_EQ(joined.json.at("members").as_array().size(), 2u);
    EXPECT_EQ(joined.json.at("max_colleagues").as_int64(), 3);
    EXPECT_TRUE(waitFor(*agent1, "party_changed"));

    // A seated colleague hears the visitor and may answer, but may not remove anyone.
    sendFrame(*visitor, {{"type", "message"}, {"content", "两位好"}});
    EXPECT_TRUE(waitFor(*agent2, "new_message"));
    EXPECT_EQ(http.post("/api/agent/message", json::object{{"session_id", id}, {"content", "我是协作坐席"}}, t2).status, 200);
    const auto admin = userId(server, "admin");
    // A seated colleague may add someone, here the administrator, but the removal on the next line
    // is refused to it.
    EXPECT_EQ(http.post("/api/agent/sessions/" + id + "/participants", json::object{{"user_id", admin}}, t2).status, 200);
    EXPECT_EQ(http.del("/api/agent/sessions/" + id + "/participants/" + std::to_string(admin), t2).status, 403);

    // The owner removes; the removed agent is told; the owner cannot be removed or leave.
    auto removed = http.del("/api/agent/sessions/" + id + "/participants/" + std::to_string(userId(server, "agent2")), t1);
    ASSERT_EQ(removed.status, 200) << removed.body;
    EXPECT_TRUE(waitFor(*agent2, "party_removed"));
    // The owner can be removed neither by a DELETE on itself (400) nor by `leave` (400), so a
    // conversation keeps its owner.
    EXPECT_EQ(http.del("/api/agent/sessions/" + id + "/participants/" + std::to_string(userId(server, "agent1")), t1).status,
              400);
    EXPECT_EQ(http.post("/api/agent/leave", json::object{{"session_id", id}}, t1).status, 400);

    // The admin (added above) leaves by itself.
    auto left = http.post("/api/agent/leave", json::object{{"session_id", id}}, server.login("admin"));
    ASSERT_EQ(left.status, 200);
    EXPECT_EQ(left.json.at("members").as_array().size(), 1u);
}

TEST(Seating, LimitOfColleaguesComesFromTenantSettings) {
    TestServer server;
    // The limit is stored as a JSON string, `"1"`, in the tenant's settings. One seat for
    // colleagues leaves room for exactly one invitation.
    server.db()->exec("UPDATE tenants SET settings = '{\"max_colleagues\":\"1\"}' WHERE id = 1");
    auto http = server.http();
    auto agent1 = agentSocket(server, "agent1");
    std::unique_ptr<WsClient> visitor;
    auto id = ownedByAgent1(server, agent1, visitor);
    auto agent2 = agentSocket(server, "agent2");
    const auto t1 = server.login("agent1");
    // Inviting agent2 fills the only colleague seat, so the next invitation (the admin) gets 409.
    auto first = http.post("/api/agent/sessions/" + id + "/participants",
                           json::object{{"user_id", userId(server, "agent2")}}, t1);
    ASSERT_EQ(first.status, 200) << first.body;
    // The invited agent is told on its socket, and the frame names who invited it in a non-empty
    // `by` field.
    auto invited = waitFor(*agent2, "party_invited");
    ASSERT_TRUE(invited);
    EXPECT_FALSE(str(*invited, "by").empty());
    EXPECT_EQ(http.post("/api/agent/sessions/" + id + "/participants", json::object{{"user_id", userId(server, "admin")}}, t1)
                  .status,
              409);
    // Agents of another tenant can never be seated.
    EXPECT_EQ(http.post("/api/agent/sessions/" + id + "/participants", json::object{{"user_id", userId(server, "agent3")}}, t1)
                  .status,
              404);
    // `all_groups=1` lists colleagues across groups. The two items are agent2 and admin, which
    // leaves out the caller and agent3 of the other tenant.
    auto colleagues = http.get("/api/agent/colleagues?all_groups=1", t1).json.at("items").as_array();
    EXPECT_EQ(colleagues.size(), 2u); // agent2 and admin, never agent3 of tenant 2
}

TEST(Seating, AgentsReadTheHistoryOfListedConversationsOnly) {
    TestServer server;
    auto http = server.http();
    // Two agents online, so the conversation is queued rather than handed to the only one.
    auto agent1 = agentSocket(server, "agent1");
    auto agent2 = agentSocket(server, "agent2");
    waitRegistered(*agent1);
    waitRegistered(*agent2);
    const auto t1 = server.login("agent1");
    const auto t2 = server.login("agent2");
    const auto admin = server.login("admin");
    // Only the status code matters here: 200 means readable and 403 means refused.
    auto history = [&](const std::string& id, const std::string& token) {
        return http.get("/api/agent/sessions/" + id + "/history", token).status;
    };
    // Queued: every agent of the tenant sees it in the queue.
    auto id = startChat(http);
    auto visitor = visitorSocket(server.port(), id);
    sendFrame(*visitor, {{"type", "message"}, {"content", "转人工"}});
    ASSERT_TRUE(waitFor(*agent1, "new_session"));
    // While the conversation waits unowned, an agent who is not its owner may still read its
    // history.
    EXPECT_EQ(history(id, t2), 200);
    // Served by agent1 alone: agent2 is refused, the owner and the administrator read it.
    ASSERT_EQ(http.post("/api/agent/accept", json::object{{"session_id", id}}, t1).status, 200);
    // Once agent1 accepts, agent2 loses the read access it had a moment ago.
    EXPECT_EQ(history(id, t2), 403);
    EXPECT_EQ(history(id, t1), 200);
    EXPECT_EQ(history(id, admin), 200);
    // Closed by agent1: still in agent1's list, never in agent2's.
    ASSERT_EQ(http.post("/api/agent/close", json::object{{"session_id", id}, {"summary", "其他：完"}}, t1).status, 200);
    EXPECT_EQ(history(id, t1), 200);
    EXPECT_EQ(history(id, t2), 403);
    EXPECT_EQ(history(id, admin), 200);
}

TEST(TenantWalls, OtherTenantSeesNoEventsConversationsOrFiles) {
    TestServer server;
    auto http = server.http();
    // The other tenant's agent and administrator connect before the chat starts, so any leaked
    // event would already sit in their buffers when they are drained below.
    auto agent3 = agentSocket(server, "agent3");
    auto admin2 = agentSocket(server, "admin2");
    auto agent1 = agentSocket(server, "agent1");
    auto agent2 = agentSocket(server, "agent2");
    auto id = startChat(http);
    auto visitor = visitorSocket(server.port(), id);
    sendFrame(*visitor, {{"type", "message"}, {"content", "转人工"}});
    ASSERT_TRUE(waitFor(*agent1, "new_session"));
    const auto t1 = server.login("agent1");
    ASSERT_EQ(http.post("/api/agent/accept", json::object{{"session_id", id}}, t1).status, 200);
    sendFrame(*visitor, {{"type", "message"}, {"content", "内部消息"}});
    ASSERT_TRUE(waitFor(*agent1, "new_message"));
    ASSERT_EQ(http.post("/api/agent/close", json::object{{"session_id", id}, {"summary", "其他：完"}}, t1).status, 200);

    // `drain` returns the frames received so far. An empty result means no event of tenant 1's
    // conversation reached tenant 2.
    EXPECT_TRUE(drain(*agent3).empty());
    EXPECT_TRUE(drain(*admin2).empty());

    const auto t3 = server.login("agent3");
    const auto a2 = server.login("admin2");
    for (const auto& token : {t3, a2}) {
        EXPECT_TRUE(http.get("/api/agent/sessions", token).json.as_array().empty());
        // Another tenant's conversation is answered with 404, not the 403 an agent of the same
        // tenant gets, so its existence is not revealed.
        EXPECT_EQ(http.get("/api/agent/sessions/" + id + "/history", token).status, 404);
        EXPECT_EQ(http.get("/api/agent/sessions/" + id + "/participants", token).status, 404);
        // The brief lookup silently drops unknown ids, so the `items` object comes back empty
        // instead of failing.
        EXPECT_TRUE(http.get("/api/agent/sessions-brief?ids=" + id, token).json.at("items").as_object().empty());
        EXPECT_EQ(http.post("/api/agent/accept", json::object{{"session_id", id}}, token).status, 404);
        EXPECT_EQ(http.post("/api/agent/invite", json::object{{"session_id", id}, {"content", "hi"}}, token).status, 404);
        // The queue of tenant 2 holds nothing from tenant 1, so the next-conversation call hands
        // out an empty id.
        EXPECT_EQ(http.post("/api/agent/queue/next", json::object{}, token).json.at("session_id").as_string(), "");
    }
    // Takeover is tried only with tenant 2's administrator, and it is refused as not found as
    // well.
    EXPECT_EQ(http.post("/api/agent/takeover", json::object{{"session_id", id}}, a2).status, 404);

    // A file uploaded by tenant 1's staff cannot be sent into a conversation of tenant 2.
    const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);
    // The multipart body is built by hand: one `file` part, framed by the boundary and closed with
    // the trailing `--`.
    std::string boundary = "qvoBoundary";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.png\"\r\n"
                       "Content-Type: image/png\r\n\r\n" + png + "\r\n--" + boundary + "--\r\n";
    // The upload is made as tenant 1's agent through a bearer token. The response's `url` is what
    // is later offered to tenant 2.
    auto up = http.request(boost::beast::http::verb::post, "/api/chat/upload", body,
                           {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                            {"Authorization", "Bearer " + t1}});
    ASSERT_EQ(up.status, 200) << up.body;
    const std::string url(up.json.at("url").as_string());
    // Starts a chat for tenant 2 with its own client id. Its transfer is heard by agent3, whose
    // socket was emptied at the drain above.
    auto other = startChat(http, 2, "c-t2");
    auto v2 = visitorSocket(server.port(), other);
    sendFrame(*v2, {{"type", "transfer"}});
    ASSERT_TRUE(waitFor(*agent3, "new_session"));
    ASSERT_EQ(http.post("/api/agent/accept", json::object{{"session_id", other}}, t3).status, 200);
    // Even with agent3 owning the conversation, a media URL uploaded by tenant 1 is rejected with
    // 400.
    EXPECT_EQ(http.post("/api/agent/message",
                        json::object{{"session_id", other}, {"media_type", "image"}, {"media_url", url}}, t3)
                  .status,
              400);
}

} // namespace qvo::test

// The road of one message between a visitor and the workbench: transfer, assignment, replies,
// read marks, close and rating, take-over and recommendation.
#include "conversation/chat_fixture.h"
#include "conversation/records.h"

namespace qvo::test {
namespace json = boost::json;

namespace {
// The sessions list is a bare JSON array. On a miss this returns an empty object, so the caller's
// following .at() throws and fails the test.
json::object sessionIn(const HttpResult& list, const std::string& id) {
    for (auto& v : list.json.as_array()) {
        if (v.at("session_id").as_string() == id) return v.as_object();
    }
    return {};
}
} // namespace

TEST(ConversationFlow, SingleOnlineAgentGetsTheConversationAtOnce) {
    TestServer server;
    auto http = server.http();
    auto agent1 = agentSocket(server, "agent1");
    ASSERT_TRUE(agent1->connected());
    // The extra fields are merged into the session request. They reappear later as the visitor's
    // track in the history.
    auto id = startChat(http, 1, "c-test",
                        {{"landing_page", "https://shop.example/p/9"}, {"user_agent", "Mozilla/5.0 (iPhone) Safari/604.1"}});
    auto visitor = visitorSocket(server.port(), id);

    // A plain text message "转人工" triggers the transfer without a transfer frame. With agent1 the
    // only agent online, it yields status active, agent_joined and an automatic session_assigned.
    sendFrame(*visitor, {{"type", "message"}, {"content", "转人工"}});
    auto result = waitFor(*visitor, "transfer_result");
    ASSERT_TRUE(result);
    EXPECT_EQ(str(*result, "status"), "active");
    auto joined = waitFor(*visitor, "agent_joined");
    ASSERT_TRUE(joined);
    EXPECT_FALSE(str(*joined, "agent").empty());
    auto assigned = waitFor(*agent1, "session_assigned");
    ASSERT_TRUE(assigned);
    EXPECT_EQ(str(*assigned, "session_id"), id);
    EXPECT_TRUE(assigned->at("auto").as_bool());

    // Visitor → agent: a new_message event; agent → visitor over HTTP: a message frame.
    sendFrame(*visitor, {{"type", "message"}, {"content", "我的订单还没到"}});
    auto event = waitFor(*agent1, "new_message");
    ASSERT_TRUE(event);
    EXPECT_EQ(str(*event, "content"), "我的订单还没到");
    const auto token = server.login("agent1");
    auto list = http.get("/api/agent/sessions", token);
    // Both visitor messages count as unread because the agent has not opened the history yet.
    EXPECT_EQ(sessionIn(list, id).at("unread").as_int64(), 2); // "转人工" and the question
    EXPECT_TRUE(sessionIn(list, id).at("transferred").as_bool());

    // Opening the history reads it: the visitor sees the read mark, the unread count drops.
    auto history = http.get("/api/agent/sessions/" + id + "/history", token);
    ASSERT_EQ(history.status, 200) << history.body;
    // One member: the agent who was assigned automatically.
    EXPECT_EQ(history.json.at("members").as_array().size(), 1u);
    // The visitor's track for the workbench's side column: where they came from and on what device.
    const auto& track = history.json.at("track").as_object();
    EXPECT_EQ(str(track, "landing_page"), "https://shop.example/p/9");
    EXPECT_EQ(str(track, "user_agent"), "Mozilla/5.0 (iPhone) Safari/604.1");
    EXPECT_TRUE(waitFor(*visitor, "read"));
    EXPECT_EQ(sessionIn(http.get("/api/agent/sessions", token), id).at("unread").as_int64(), 0);

    auto sent = http.post("/api/agent/message", json::object{{"session_id", id}, {"content", "马上为您查询"}}, token);
    ASSERT_EQ(sent.status, 200) << sent.body;
    auto reply = waitFor(*visitor, "message");
    ASSERT_TRUE(reply);
    EXPECT_EQ(str(*reply, "sender"), "agent");
    EXPECT_EQ(str(*reply, "content"), "马上为您查询");
    // A product card for a product that does not exist is refused, not sent as bare text.
    auto card = http.post("/api/agent/message",
                          json::object{{"session_id", id}, {"content", "推荐"}, {"media_type", ""},
                                       {"card_product_id", 17}, {"card_remark", "限时优惠"}},
                          token);
    // Product 17 does not exist in this tenant's catalogue, so the card is refused with 404 and no
    // message is sent.
    EXPECT_EQ(card.status, 404u) << card.body;

    sendFrame(*visitor, {{"type", "typing"}, {"typing", true}});
    auto typing = waitFor(*agent1, "typing");
    ASSERT_TRUE(typing);
    EXPECT_TRUE(typing->at("typing").as_bool());
    // A visitor read frame is forwarded to the seated agent. Like typing, it does not add to the
    // unread count checked below.
    sendFrame(*visitor, {{"type", "read"}});
    EXPECT_TRUE(waitFor(*agent1, "read"));

    // Only what arrives after the agent's reply counts as unread again.
    sendFrame(*visitor, {{"type", "message"}, {"content", "好的，谢谢"}});
    ASSERT_TRUE(waitFor(*agent1, "new_message"));
    // The count restarts after the history read, so only "好的，谢谢" is unread.
    EXPECT_EQ(sessionIn(http.get("/api/agent/sessions", token), id).at("unread").as_int64(), 1);
}

// With two agents online nothing is assigned automatically. The conversation waits, both agents
// get new_session, and the first to accept takes it.
TEST(ConversationFlow, TwoOnlineAgentsQueueUntilOneAccepts) {
    TestServer server;
    auto http = server.http();
    auto agent1 = agentSocket(server, "agent1");
    auto agent2 = agentSocket(server, "agent2");
    auto id = startChat(http);
    auto visitor = visitorSocket(server.port(), id);
    sendFrame(*visitor, {{"type", "transfer"}});
    auto result = waitFor(*visitor, "transfer_result");
    ASSERT_TRUE(result);
    EXPECT_EQ(str(*result, "status"), "waiting");
    EXPECT_TRUE(waitFor(*agent1, "new_session"));
    EXPECT_TRUE(waitFor(*agent2, "new_session"));

    const auto t2 = server.login("agent2");
    auto queued = sessionIn(http.get("/api/agent/sessions", t2), id);
    EXPECT_EQ(str(queued, "status"), "waiting");
    // queue/next hands out the only waiting conversation.
    EXPECT_EQ(http.post("/api/agent/queue/next", json::object{}, t2).json.at("session_id").as_string(), id);

    ASSERT_EQ(http.post("/api/agent/accept", json::object{{"session_id", id}}, t2).status, 200);
    auto joined = waitFor(*visitor, "agent_joined");
    ASSERT_TRUE(joined);
    // Once agent2 is seated, a second accept conflicts with 409.
    EXPECT_EQ(http.post("/api/agent/accept", json::object{{"session_id", id}}, server.login("agent1")).status, 409);
    EXPECT_EQ(http.get("/api/agent/status", t2).json.at("active_sessions").as_int64(), 1);

    // An agent who is not seated cannot speak in it; messages from the visitor go to the seated one only.
    EXPECT_EQ(http.post("/api/agent/message", json::object{{"session_id", id}, {"content", "x"}}, server.login("agent1")).status,
              403);
    // Empties agent1's backlog so the short negative wait below only sees frames that arrive after
    // the visitor's message.
    drain(*agent1);
    sendFrame(*visitor, {{"type", "message"}, {"content", "你好"}});
    EXPECT_TRUE(waitFor(*agent2, "new_message"));
    // The 300 ms timeout bounds a check that expects nothing to arrive.
    EXPECT_FALSE(waitFor(*agent1, "new_message", nullptr, std::chrono::milliseconds(300)));
}

TEST(ConversationFlow, BusyAgentIsNotAutoAssignedAndStatusIsValidated) {
    TestServer server;
    auto http = server.http();
    auto agent1 = agentSocket(server, "agent1");
    const auto token = server.login("agent1");
    // An unknown status value is refused with 400. "busy" is accepted and comes back with its
    // label 忙碌.
    EXPECT_EQ(http.post("/api/agent/status", json::object{{"status", "sleeping"}}, token).status, 400);
    auto set = http.post("/api/agent/status", json::object{{"status", "busy"}}, token);
    ASSERT_EQ(set.status, 200);
    EXPECT_EQ(str(set.json.as_object(), "status"), "busy");
    EXPECT_EQ(str(set.json.as_object(), "label"), "忙碌");

    auto visitor = visitorSocket(server.port(), startChat(http));
    sendFrame(*visitor, {{"type", "transfer"}});
    auto result = waitFor(*visitor, "transfer_result");
    ASSERT_TRUE(result);
    // Even as the only connected agent, a busy agent is not auto-assigned, so the conversation
    // waits.
    EXPECT_EQ(str(*result, "status"), "waiting");
}

TEST(ConversationFlow, CloseThenOneRating) {
    TestServer server;
    auto http = server.http();
    auto agent1 = agentSocket(server, "agent1");
    auto agent2 = agentSocket(server, "agent2");
    auto id = startChat(http);
    auto visitor = visitorSocket(server.port(), id);
    sendFrame(*visitor, {{"type", "transfer"}});
    ASSERT_TRUE(waitFor(*visitor, "transfer_result"));
    const auto t1 = server.login("agent1");
    ASSERT_EQ(http.post("/api/agent/accept", json::object{{"session_id", id}}, t1).status, 200);
    // Only the seated agent (or an administrator) may close an active conversation.
    EXPECT_EQ(http.post("/api/agent/close", json::object{{"session_id", id}, {"summary", "x"}}, server.login("agent2")).status,
              403);
    auto closed = http.post("/api/agent/close", json::object{{"session_id", id}, {"summary", "售后问题：已退款"}}, t1);
    ASSERT_EQ(closed.status, 200) << closed.body;
    EXPECT_TRUE(waitFor(*visitor, "agent_ended"));
    // A closed conversation refuses a second close and any agent message with 409. A visitor
    // message gets an error frame instead.
    EXPECT_EQ(http.post("/api/agent/close", json::object{{"session_id", id}, {"summary", ""}}, t1).status, 409);
    EXPECT_EQ(http.post("/api/agent/message", json::object{{"session_id", id}, {"content", "还在吗"}}, t1).status, 409);

    sendFrame(*visitor, {{"type", "message"}, {"content", "还能说话吗"}});
    EXPECT_TRUE(waitFor(*visitor, "error"));

    // Rating frames are sent in order, each followed by a 300 ms drain, and the type of the last
    // frame received is checked. The order matters: the final star-1 frame is refused only because
    // the star-5 rating was already accepted.
    struct Case {
        json::object frame;
        const char* expect;
    };
    const Case cases[] = {
        {{{"type", "rate"}, {"star", 6}, {"note", ""}}, "error"},
        {{{"type", "rate"}, {"star", 5}, {"note", std::string(121 * 3, 'a').substr(0, 121)}}, "error"},
        {{{"type", "rate"}, {"star", 5}, {"note", "很专业"}}, "rate_ok"},
        {{{"type", "rate"}, {"star", 1}, {"note", "改主意了"}}, "error"},
    };
    for (const auto& c : cases) {
        sendFrame(*visitor, c.frame);
        auto next = drain(*visitor);
        ASSERT_FALSE(next.empty()) << json::serialize(c.frame);
        EXPECT_EQ(str(next.back(), "type"), c.expect) << json::serialize(c.frame);
    }
    auto history = http.get("/api/agent/sessions/" + id + "/history", t1);
    // The first accepted rating and its note stay stored, along with the summary given at close.
    EXPECT_EQ(history.json.at("rating").as_int64(), 5);
    EXPECT_EQ(str(history.json.as_object(), "rating_note"), "很专业");
    EXPECT_EQ(str(history.json.at("session").as_object(), "status"), "closed");
    EXPECT_EQ(str(history.json.at("session").as_object(), "summary"), "售后问题：已退款");
}

TEST(ConversationFlow, AdminTakesOverAndPreviousOwnerIsTold) {
    TestServer server;
    auto http = server.http();
    auto agent1 = agentSocket(server, "agent1");
    auto id = startChat(http);
    auto visitor = visitorSocket(server.port(), id);
    sendFrame(*visitor, {{"type", "transfer"}});
    ASSERT_TRUE(waitFor(*agent1, "session_assigned"));

    // agent2 is neither owner nor administrator and is refused with 403. The administrator's
    // takeover notifies the previous owner with session_taken.
    EXPECT_EQ(http.post("/api/agent/takeover", json::object{{"session_id", id}}, server.login("agent2")).status, 403);
    const auto admin = server.login("admin");
    ASSERT_EQ(http.post("/api/agent/takeover", json::object{{"session_id", id}}, admin).status, 200);
    auto taken = waitFor(*agent1, "session_taken");
    ASSERT_TRUE(taken);
    EXPECT_EQ(str(*taken, "session_id"), id);
    auto members = http.get("/api/agent/sessions/" + id + "/participants", admin).json.at("members").as_array();
    ASSERT_EQ(members.size(), 1u);
    EXPECT_EQ(str(members[0].as_object(), "role"), "owner");
    // After the takeover the administrator is the only member and holds the owner role.
    EXPECT_EQ(members[0].at("user_id").as_int64(), server.db()->scalarInt("SELECT id FROM users WHERE username = 'admin'"));
    // Taking over a conversation you already own conflicts with 409.
    EXPECT_EQ(http.post("/api/agent/takeover", json::object{{"session_id", id}}, admin).status, 409);
}

TEST(ConversationFlow, InviteReachesTheVisitorAndQueueNextFollowsChannelPriority) {
    TestServer server;
    auto http = server.http();
    {
        auto db = server.db();
        // Channel 3 is inserted directly with priority 10 so the VIP conversation can outrank the
        // plain one.
        db->exec("INSERT INTO channels (id, tenant_id, kind, name, priority, created_at) VALUES "
                 "(3, 1, 'web', 'VIP', 10, '2026-01-01T00:00:00')");
    }
    auto agent1 = agentSocket(server, "agent1");
    auto agent2 = agentSocket(server, "agent2");
    auto plain = startChat(http, 1, "c-plain");
    auto vip = startChat(http, 1, "c-vip", {{"channel_id", 3}});
    // A session started on channel 3 gets an id with the prefix "web:3:".
    EXPECT_EQ(vip.rfind("web:3:", 0), 0u);
    auto v1 = visitorSocket(server.port(), plain);
    sendFrame(*v1, {{"type", "transfer"}});
    ASSERT_TRUE(waitFor(*v1, "transfer_result"));
    auto v2 = visitorSocket(server.port(), vip);
    sendFrame(*v2, {{"type", "transfer"}});
    ASSERT_TRUE(waitFor(*v2, "transfer_result"));

    const auto t1 = server.login("agent1");
    // The VIP conversation is handed out first, even though the plain one queued earlier.
    EXPECT_EQ(http.post("/api/agent/queue/next", json::object{}, t1).json.at("session_id").as_string(), vip);
    // An invite to a waiting conversation reaches the visitor as an agent message. Whitespace-only
    // content is refused with 400.
    ASSERT_EQ(http.post("/api/agent/invite", json::object{{"session_id", plain}, {"content", "您好，请问有什么可以帮您？"}}, t1)
                  .status,
              200);
    auto invite = waitFor(*v1, "message");
    ASSERT_TRUE(invite);
    EXPECT_EQ(str(*invite, "sender"), "agent");
    EXPECT_EQ(http.post("/api/agent/invite", json::object{{"session_id", plain}, {"content", " "}}, t1).status, 400);
}

TEST(AgentSocket, RefusesBadTokensAndAnswersPing) {
    TestServer server;
    // A bad token and a missing token both fail with 401, while the root login is authenticated
    // but refused with 403. A connected agent gets pong for ping.
    WsClient bad(server.port(), "/api/agent/ws/agent?token=deadbeef");
    EXPECT_FALSE(bad.connected());
    EXPECT_EQ(bad.status(), 401u);
    WsClient none(server.port(), "/api/agent/ws/agent");
    EXPECT_EQ(none.status(), 401u);
    WsClient root(server.port(), "/api/agent/ws/agent?token=" + server.login("root"));
    EXPECT_EQ(root.status(), 403u);
    auto ok = agentSocket(server, "agent1");
    ASSERT_TRUE(ok->connected());
    ok->send(R"({"type":"ping"})");
    EXPECT_TRUE(waitFor(*ok, "pong"));
}

} // namespace qvo::test

namespace qvo::test {

// A listed record carries every field of the record in a history answer, with texts that need
// escaping intact; queued conversations come first, oldest first.
TEST(ConversationFlow, ListedRecordMatchesHistoryRecord) {
    TestServer server;
    auto http = server.http();
    const std::string older = startChat(http, 1, "c-older");
    const std::string id = startChat(http, 1, "c-list");
    // The name and last message hold quotes, backslashes, control characters, a newline and a tab.
    // Both answers must return them byte for byte, so escaping is exercised in both.
    const std::string name = "张\"三\\\x01\n";
    const std::string last = "你好 \"quoted\" \\ \t\x1f end";
    {
        auto db = server.db();
        db->exec("UPDATE conversations SET status = 'waiting', queued_at = '2020-01-01T00:00:00', customer_name = ?, "
                 "last_message = ?, rating = 4, transferred = 1, rating_note = ?, summary = ? "
                 "WHERE id = ? AND tenant_id = 1",
                 name, last, "他说\"好\"", "C:\\dir", id);
        // The older conversation queued a year earlier, so it must be listed first.
        db->exec("UPDATE conversations SET status = 'waiting', queued_at = '2019-01-01T00:00:00' "
                 "WHERE id = ? AND tenant_id = 1",
                 older);
    }
    const auto token = server.login("admin");
    auto list = http.get("/api/agent/sessions", token);
    ASSERT_EQ(list.status, 200) << list.body;
    auto& items = list.json.as_array();
    ASSERT_EQ(items.size(), 2u) << list.body;
    EXPECT_EQ(items[0].at("session_id").as_string(), older);
    // A conversation without a stored customer name is listed under the name defaultCustomerName
    // derives from its id.
    EXPECT_EQ(items[0].at("customer_name").as_string(), conversation::defaultCustomerName(older));
    auto listed = items[1].as_object();
    EXPECT_EQ(listed.at("customer_name").as_string(), name);
    EXPECT_EQ(listed.at("last_message").as_string(), last);
    EXPECT_EQ(listed.at("rating_note").as_string(), "他说\"好\"");
    EXPECT_EQ(listed.at("summary").as_string(), "C:\\dir");
    EXPECT_EQ(listed.at("status").as_string(), "waiting");
    EXPECT_EQ(listed.at("rating").as_int64(), 4);
    EXPECT_TRUE(listed.at("transferred").as_bool());
    // A waiting conversation has no owner and no end time, so both are null.
    EXPECT_TRUE(listed.at("owner_id").is_null());
    EXPECT_TRUE(listed.at("ended_at").is_null());
    // queued_at lies years in the past, so the wait is positive.
    EXPECT_GT(listed.at("wait_seconds").as_int64(), 0);

    auto history = http.get("/api/agent/sessions/" + id + "/history", token);
    ASSERT_EQ(history.status, 200) << history.body;
    auto expected = history.json.at("session").as_object();
    // The key counts must be equal and every value the same. wait_seconds is the only exception,
    // since it is computed anew on each call.
    ASSERT_EQ(listed.size(), expected.size());
    for (auto& [key, value] : expected) {
        if (key == "wait_seconds") continue; // the clock may tick between the two calls
        ASSERT_TRUE(listed.contains(key)) << key;
        EXPECT_EQ(listed.at(key), value) << key;
    }
}

} // namespace qvo::test

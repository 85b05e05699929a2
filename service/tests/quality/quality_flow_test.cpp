// Real-time inspection through the running service: alerts on the agent socket, records and the
// summary, the rule switches, access and validation of the calls, and the wall between tenants.
#include "conversation/chat_fixture.h"
#include "conversation/outbox.h"
#include "conversation/records.h"
#include "quality/inspect_message.h"
#include "util/time.h"

namespace qvo::test {
namespace json = boost::json;

namespace {

// A conversation of tenant 1 that agent1 (the only online agent) was assigned at once.
struct OwnedChat {
    // Conversation id returned by startChat, used in frames, queries and filters.
    std::string id;
    // The visitor socket is kept open for the whole test so the conversation stays live.
    std::unique_ptr<WsClient> visitor;
};

// Starts a conversation, opens its visitor socket and asks for a transfer. It throws if agent1 is
// not told of the assignment. Draining 100 ms of leftover frames means later waitFor calls see
// only frames caused by the test's own messages.
OwnedChat ownedByAgent1(TestServer& server, WsClient& agent1) {
    OwnedChat chat;
    chat.id = startChat(server.http());
    chat.visitor = visitorSocket(server.port(), chat.id);
    sendFrame(*chat.visitor, {{"type", "transfer"}});
    if (!waitFor(agent1, "session_assigned")) throw std::runtime_error("conversation was not assigned");
    drain(agent1, std::chrono::milliseconds(100));
    return chat;
}

// Linear scan of the collected frames for one whose "type" field equals the given name.
bool hasType(const std::vector<json::object>& frames, const char* type) {
    for (const auto& f : frames) {
        if (str(f, "type") == type) return true;
    }
    return false;
}

// The query string is appended unchanged. A non-200 answer throws, so callers can read "items"
// directly.
json::array records(const HttpClient& http, const std::string& token, const std::string& query = "") {
    auto r = http.get("/api/agent/quality/records" + query, token);
    if (r.status != 200) throw std::runtime_error("records: " + r.body);
    return r.json.at("items").as_array();
}

// Unlike records, this reads "total" without checking the status. Total counts every matching
// record, not only the page: a query for page 3 still reports 125 below.
std::int64_t total(const HttpClient& http, const std::string& token, const std::string& query = "") {
    return http.get("/api/agent/quality/records" + query, token).json.at("total").as_int64();
}

// Returns the response body, which the config test compares with the rules it expects to be
// stored.
json::object putConfig(const HttpClient& http, const std::string& token, const json::object& body) {
    auto r = http.put("/api/agent/quality/config", body, token);
    if (r.status != 200) throw std::runtime_error("config: " + r.body);
    return r.json.as_object();
}

} // namespace

TEST(QualityFlow, AlertsReachTheAgentInChargeAndAreRecorded) {
    TestServer server;
    auto http = server.http();
    auto agent1 = agentSocket(server, "agent1");
    auto agent3 = agentSocket(server, "agent3"); // tenant 2
    // A colleague of the same tenant who is connected but busy, so agent1 gets the conversation.
    auto agent2 = agentSocket(server, "agent2");
    // agent2 is set busy before the chat starts, so the assignment cannot go to agent2.
    ASSERT_EQ(http.post("/api/agent/status", json::object{{"status", "busy"}}, server.login("agent2")).status, 200);
    auto chat = ownedByAgent1(server, *agent1);
    const auto admin = server.login("admin");

    // A customer's sensitive words: the owner is alerted, the message still arrives.
    sendFrame(*chat.visitor, {{"type", "message"}, {"content", "你们就是骗子，我要投诉"}});
    auto alert = waitFor(*agent1, "quality_alert");
    ASSERT_TRUE(alert);
    EXPECT_EQ(str(*alert, "sender"), "customer");
    EXPECT_EQ(str(*alert, "session_id"), chat.id);
    EXPECT_EQ(str(*alert, "level"), "flag");
    // Words appear in the note in text order: 骗子 comes before 投诉 in the message.
    EXPECT_EQ(str(*alert, "note"), "命中：骗子、投诉");
    EXPECT_EQ(str(*alert, "content"), "你们就是骗子，我要投诉");
    EXPECT_TRUE(waitFor(*agent1, "new_message"));

    auto in = records(http, admin);
    ASSERT_EQ(in.size(), 1u);
    const auto& rec = in[0].as_object();
    EXPECT_EQ(str(rec, "session_id"), chat.id);
    EXPECT_EQ(str(rec, "direction"), "in");
    EXPECT_EQ(str(rec, "level"), "flag");
    EXPECT_EQ(rec.at("tags"), (json::array{"敏感词"}));
    EXPECT_EQ(str(rec, "note"), "命中：骗子、投诉");
    EXPECT_GE(rec.at("score").as_int64(), 1);
    // created_at is a fixed-width timestamp of 19 characters.
    EXPECT_EQ(str(rec, "created_at").size(), 19u);
    // The record's message_id must be the newest customer message of this conversation, linking
    // the hit to the stored message.
    EXPECT_EQ(rec.at("message_id").as_int64(),
              server.db()->scalarInt("SELECT id FROM messages WHERE conversation_id = ? AND sender = 'customer' "
                                     "ORDER BY id DESC LIMIT 1",
                                     chat.id));

    // The agent's own reply with an emergency word: that agent is alerted about their message.
    const auto t1 = server.login("agent1");
    // The reply contains 急救, an emergency word, so the agent's own message is raised to block.
    auto sent = http.post("/api/agent/message",
                          json::object{{"session_id", chat.id}, {"content", "如有人受伤请先拨打急救电话"}}, t1);
    ASSERT_EQ(sent.status, 200) << sent.body;
    auto own = waitFor(*agent1, "quality_alert");
    ASSERT_TRUE(own);
    EXPECT_EQ(str(*own, "sender"), "agent");
    EXPECT_EQ(str(*own, "level"), "block");
    EXPECT_TRUE(waitFor(*chat.visitor, "message"));

    // Newest first; direction narrows; staff of the tenant (agents too) read the same records.
    auto both = records(http, t1);
    // Newest first: the agent's reply (direction out) comes before the customer's message (in).
    ASSERT_EQ(both.size(), 2u);
    EXPECT_EQ(str(both[0].as_object(), "direction"), "out");
    EXPECT_EQ(str(both[1].as_object(), "direction"), "in");
    EXPECT_EQ(total(http, admin, "?direction=out"), 1);
    EXPECT_EQ(str(records(http, admin, "?direction=out")[0].as_object(), "level"), "block");
    EXPECT_EQ(total(http, admin, "?direction=in&level=flag&session_id=" + chat.id), 1);
    // Empty filter values act as no filter, so both records are counted.
    EXPECT_EQ(total(http, admin, "?direction=&level=&session_id="), 2);
    // An unknown session id yields zero records, not an error.
    EXPECT_EQ(total(http, admin, "?session_id=other"), 0);

    auto summary = http.get("/api/agent/quality/summary", admin);
    ASSERT_EQ(summary.status, 200) << summary.body;
    EXPECT_EQ(summary.json.at("total").as_int64(), 2);
    // All three levels appear in counts, with 0 for a level that has no records.
    EXPECT_EQ(summary.json.at("counts"), (json::object{{"watch", 0}, {"flag", 1}, {"block", 1}}));

    // Alerts go to the agent in charge only; the other tenant hears nothing and sees nothing.
    EXPECT_FALSE(hasType(drain(*agent2), "quality_alert"));
    EXPECT_FALSE(hasType(drain(*agent3), "quality_alert"));
    // admin2 and agent3 belong to tenant 2. Even when asked for tenant 1's session id, they see no
    // records and a zero summary.
    for (const char* user : {"admin2", "agent3"}) {
        const auto token = server.login(user);
        EXPECT_EQ(total(http, token), 0) << user;
        EXPECT_EQ(total(http, token, "?session_id=" + chat.id), 0) << user;
        EXPECT_EQ(http.get("/api/agent/quality/summary", token).json.at("total").as_int64(), 0) << user;
    }
}

TEST(QualityFlow, SwitchesDecideWhatIsInspected) {
    TestServer server;
    auto http = server.http();
    auto agent1 = agentSocket(server, "agent1");
    auto chat = ownedByAgent1(server, *agent1);
    const auto admin = server.login("admin");
    const auto t1 = server.login("agent1");

    // Inspection off: nothing recorded, no alert.
    putConfig(http, admin, {{"enabled", false}});
    // With inspection on, this text would hit both a sensitive word and the four-mark run.
    sendFrame(*chat.visitor, {{"type", "message"}, {"content", "我要投诉！！！！"}});
    std::vector<json::object> seen;
    // seen collects every frame up to new_message, so an alert sent before the message would be
    // caught.
    ASSERT_TRUE(waitFor(*agent1, "new_message", &seen));
    EXPECT_FALSE(hasType(seen, "quality_alert"));
    EXPECT_EQ(total(http, admin), 0);

    // On again, but agents' messages unchecked: only the customer's message is inspected.
    putConfig(http, admin, {{"enabled", true}, {"agent_self_check", false}});
    // 生气 and 骗子 would raise hits, but agent_self_check is off, so the agent's reply is neither
    // alerted nor recorded.
    ASSERT_EQ(http.post("/api/agent/message",
                        json::object{{"session_id", chat.id}, {"content", "请别生气，骗子不是我们"}}, t1)
                  .status,
              200);
    EXPECT_FALSE(hasType(drain(*agent1), "quality_alert"));
    sendFrame(*chat.visitor, {{"type", "message"}, {"content", "太差了"}});
    ASSERT_TRUE(waitFor(*agent1, "quality_alert"));
    auto list = records(http, admin);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(str(list[0].as_object(), "direction"), "in");

    // negative_block raises the same words to block; a higher threshold ignores four marks.
    putConfig(http, admin, {{"negative_block", true}, {"emotion_exclam", 5}});
    sendFrame(*chat.visitor, {{"type", "message"}, {"content", "太差了"}});
    auto raised = waitFor(*agent1, "quality_alert");
    ASSERT_TRUE(raised);
    EXPECT_EQ(str(*raised, "level"), "block");
    // Four question marks stay under the raised threshold of 5, so no alert and no record.
    sendFrame(*chat.visitor, {{"type", "message"}, {"content", "在吗？？？？"}});
    seen.clear();
    ASSERT_TRUE(waitFor(*agent1, "new_message", &seen));
    EXPECT_FALSE(hasType(seen, "quality_alert"));
    // Only the two 太差了 messages were recorded.
    EXPECT_EQ(total(http, admin), 2);
}

TEST(QualityFlow, ConfigAccessValidationAndTenantWall) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    const auto agent = server.login("agent1");
    const json::object defaults{{"enabled", true},
                                {"sensitive", true},
                                {"agent_self_check", true},
                                {"negative_block", false},
                                {"emotion_exclam", 4}};
    // An agent may read the rules; a fresh tenant starts from these defaults.
    EXPECT_EQ(http.get("/api/agent/quality/config", agent).json, defaults);
    EXPECT_EQ(http.get("/api/agent/quality/config").status, 401);
    // No token gives 401; an agent writing the rules gives 403.
    EXPECT_EQ(http.put("/api/agent/quality/config", json::object{{"enabled", false}}, agent).status, 403);

    // Rejected bodies: emotion_exclam outside 1..20 (0, 21, -3) or not an integer (string,
    // fraction, bool), and switches given as a string, a number or an array instead of a bool.
    const json::object bad[] = {
        {{"emotion_exclam", 0}},     {{"emotion_exclam", 21}},  {{"emotion_exclam", -3}},
        {{"emotion_exclam", "abc"}}, {{"emotion_exclam", 2.5}}, {{"emotion_exclam", true}},
        {{"enabled", "yes"}},        {{"negative_block", 1}},   {{"sensitive", json::array{}}},
    };
    for (const auto& body : bad) {
        auto r = http.put("/api/agent/quality/config", body, admin);
        EXPECT_EQ(r.status, 400) << json::serialize(body);
        EXPECT_FALSE(r.detail().empty()) << json::serialize(body);
    }
    // A body that is not a JSON object is also rejected.
    EXPECT_EQ(http.put("/api/agent/quality/config", json::array{}, admin).status, 400);
    // The unchanged defaults show that none of the rejected bodies stored any field.
    EXPECT_EQ(http.get("/api/agent/quality/config", admin).json, defaults); // nothing was stored

    const json::object changed{{"enabled", true},
                               {"sensitive", false},
                               {"agent_self_check", false},
                               {"negative_block", true},
                               {"emotion_exclam", 1}};
    // A full valid body is echoed back exactly as stored; both ends of the range, 1 here and 20
    // below, are accepted.
    EXPECT_EQ(putConfig(http, admin, changed), changed);
    // A partial body keeps the other fields; the answer is the rules as stored.
    auto stored = putConfig(http, admin, {{"emotion_exclam", 20}});
    EXPECT_EQ(stored.at("emotion_exclam").as_int64(), 20);
    EXPECT_FALSE(stored.at("sensitive").as_bool());
    EXPECT_EQ(http.get("/api/agent/quality/config", agent).json, stored);

    // Tenant 2 keeps its own rules.
    EXPECT_EQ(http.get("/api/agent/quality/config", server.login("admin2")).json, defaults);
}

// A conversation still with the bot has no owner, so a hit is recorded but no agent is alerted.
TEST(QualityFlow, UnownedConversationIsRecordedWithoutAlertAndBotLinesAreSkipped) {
    TestServer server;
    auto http = server.http();
    auto agent1 = agentSocket(server, "agent1");
    const auto id = startChat(http);
    auto visitor = visitorSocket(server.port(), id);

    // Still with the bot: no one is in charge, so the hit is only recorded.
    sendFrame(*visitor, {{"type", "message"}, {"content", "再不退钱我就曝光你们"}});
    EXPECT_TRUE(waitFor(*visitor, "message"));
    EXPECT_FALSE(hasType(drain(*agent1), "quality_alert"));
    auto list = records(http, server.login("admin"));
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(str(list[0].as_object(), "note"), "命中：退钱、曝光");

    // Bot and system lines are never inspected, nor a message without text.
    auto db = server.db();
    // The in-memory conversation is given agent1 as owner, so an empty outbox below is due to the
    // sender or missing text, not to a missing owner.
    auto conv = conversation::findConversation(*db, 1, id);
    ASSERT_TRUE(conv);
    conv->ownerId = db->scalarInt("SELECT id FROM users WHERE username = 'agent1'");
    conversation::Outbox out;
    for (const char* sender : {"ai", "system"}) {
        conversation::NewMessage m;
        m.sender = sender;
        m.content = "救命！！！！骗子";
        // inspectMessage returns false for "ai" and "system" senders even though this text would
        // hit emergency, sensitive and mark rules.
        EXPECT_FALSE(quality::inspectMessage(*db, out, *conv, 1, m)) << sender;
    }
    conversation::NewMessage file;
    file.sender = "customer";
    file.mediaUrl = "/api/uploads/x.png";
    // A customer message with only a media URL has no text to inspect.
    EXPECT_FALSE(quality::inspectMessage(*db, out, *conv, 1, file));
    EXPECT_TRUE(out.empty());
    // Still only the one record from the bot-phase message: these direct calls stored nothing.
    EXPECT_EQ(db->scalarInt("SELECT COUNT(*) FROM quality_records"), 1);
}

TEST(QualityFlow, RecordsPageFilterAndSummaryWindow) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    const auto a = startChat(http, 1, "c-a");
    const auto b = startChat(http, 1, "c-b");
    {
        auto db = server.db();
        // Rows are written straight to the table, bypassing inspection, with a fixed score of 50
        // and message_id 0.
        auto insert = [&](const std::string& session, const char* level, const char* direction, const std::string& at) {
            db->exec("INSERT INTO quality_records (tenant_id, session_id, message_id, direction, level, "
                     "score, tags, "
                     "content, note, created_at) VALUES (1, ?, 0, ?, ?, 50, '[\"敏感词\"]', 'x', '', ?)",
                     session, direction, level, at);
        };
        // 120 recent records on a (one a minute, the newest first in time), 3 on b, and 2 from two days ago.
        for (int i = 0; i < 120; ++i)
            insert(a, i % 3 == 0 ? "block" : "flag", i % 2 ? "in" : "out", util::utcFromNow(-60 * (i + 1)));
        // Conversation b's three watch records, 30 to 32 seconds old, are newer than any of a's
        // (60 seconds and older).
        for (int i = 0; i < 3; ++i) insert(b, "watch", "in", util::utcFromNow(-30 - i));
        // Two block records on b, two days old: one in, one out.
        insert(b, "block", "in", util::utcFromNow(-2 * 86400));
        insert(b, "block", "out", util::utcFromNow(-2 * 86400 - 1));
    }

    // Without limit, a page holds 50 records.
    EXPECT_EQ(records(http, admin).size(), 50u);                     // default limit
    // A limit above 100 is capped to 100.
    EXPECT_EQ(records(http, admin, "?limit=500").size(), 100u);      // capped
    // 125 records in all: page 3 of 50 holds records 101 to 125, which is 25 rows.
    EXPECT_EQ(records(http, admin, "?limit=50&page=3").size(), 25u); // 125 in all
    EXPECT_EQ(total(http, admin, "?limit=50&page=3"), 125);
    // A page past the end is empty, not an error.
    EXPECT_TRUE(records(http, admin, "?page=9").empty());

    auto first = records(http, admin, "?limit=5");
    // b's newest record, 30 seconds old, leads the list.
    EXPECT_EQ(str(first[0].as_object(), "session_id"), b); // 30 s ago is the newest
    for (std::size_t i = 1; i < first.size(); ++i) {
        EXPECT_GE(str(first[i - 1].as_object(), "created_at"), str(first[i].as_object(), "created_at"));
    }

    // b has 3 watch records plus 2 old block records.
    EXPECT_EQ(total(http, admin, "?session_id=" + b), 5);
    EXPECT_EQ(total(http, admin, "?session_id=" + b + "&level=block&direction=out"), 1);
    // a's rows with i % 3 == 0 (i = 0, 3, …, 117) give 40 blocks, plus b's 2 old ones.
    EXPECT_EQ(total(http, admin, "?level=block"), 40 + 2);
    // a's odd i give 60 in, b's 3 watch records and 1 old block are also in, 64 in all.
    EXPECT_EQ(total(http, admin, "?direction=in"), 60 + 4);

    // An unknown level or direction, or a non-numeric limit or page, is rejected with 400.
    for (const char* query : {"?level=high", "?direction=both", "?limit=abc", "?page=x"}) {
        EXPECT_EQ(http.get(std::string("/api/agent/quality/records") + query, admin).status, 400) << query;
    }

    auto summary = http.get("/api/agent/quality/summary", admin).json;
    // The summary covers the last 24 hours: 120 on a and 3 watch on b, so flag 80, block 40, watch
    // 3.
    EXPECT_EQ(summary.at("total").as_int64(), 123); // the two old ones are outside the 24 hours
    EXPECT_EQ(summary.at("counts"), (json::object{{"watch", 3}, {"flag", 80}, {"block", 40}}));
}

} // namespace qvo::test

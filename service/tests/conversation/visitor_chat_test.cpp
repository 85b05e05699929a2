// The visitor's side: starting and resuming a conversation, automatic answers, the replay of
// messages on a new socket, an unknown conversation, and the chat-window settings.
#include "conversation/chat_fixture.h"

namespace qvo::test {
namespace json = boost::json;

// A known question yields exactly three frames in order: the echo, a typing notice and the bot's
// answer. An uncovered question gets the fallback and is stored as a knowledge miss. Only the
// first question adds to the matching entry's hit count.
TEST(VisitorChat, BotAnswersFromKnowledgeAfterEchoAndTyping) {
    TestServer server;
    auto http = server.http();
    auto id = startChat(http);
    auto ws = visitorSocket(server.port(), id);
    ASSERT_TRUE(ws->connected());

    sendFrame(*ws, {{"type", "message"}, {"content", "请问你们的营业时间是几点？"}});
    // Draining for 800 ms collects everything that arrives, so the exact count of three also
    // proves there are no extra frames.
    auto frames = drain(*ws, std::chrono::milliseconds(800));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(str(frames[0], "sender"), "customer");
    EXPECT_TRUE(frames[0].at("echo").as_bool());
    EXPECT_EQ(str(frames[1], "type"), "typing");
    EXPECT_EQ(str(frames[2], "sender"), "ai");
    EXPECT_NE(str(frames[2], "content").find("9:00-21:00"), std::string::npos);

    // A question the knowledge does not cover gets the fallback and is kept as a miss.
    sendFrame(*ws, {{"type", "message"}, {"content", "量子纠缠怎么解释"}});
    // waitFor skips to the next frame of the given type; the variable is reassigned so that it
    // ends on the answer.
    auto reply = waitFor(*ws, "message");                 // the echo
    reply = waitFor(*ws, "message");                      // the answer
    ASSERT_TRUE(reply);
    EXPECT_NE(str(*reply, "content").find("转人工"), std::string::npos);
    auto db = server.db();
    EXPECT_EQ(db->scalarInt("SELECT COUNT(*) FROM knowledge_misses WHERE conversation_id = ?", id), 1);
    // Exactly one hit: the uncovered question did not count against this entry.
    EXPECT_EQ(db->scalarInt("SELECT hit_count FROM knowledge_entries WHERE tenant_id = 1 AND question LIKE '营业时间%'"), 1);
}

// On SQLite a trigger aborts the insert of any message whose content is 'boom'; other engines skip
// the test.
TEST(VisitorChat, AFrameTheStoreRefusesIsReportedAndTheNextOneStillGoesThrough) {
    TestServer server;
    if (server.db()->engine() != store::Engine::sqlite) GTEST_SKIP() << "the refusal is a SQLite trigger";
    server.db()->execScript("CREATE TRIGGER refuse_boom BEFORE INSERT ON messages WHEN NEW.content = 'boom' "
                            "BEGIN SELECT RAISE(ABORT, 'refused'); END");
    auto http = server.http();
    auto id = startChat(http);
    auto ws = visitorSocket(server.port(), id);

    sendFrame(*ws, {{"type", "message"}, {"content", "boom"}});
    // Both frames go out before anything is read, so the second must be handled even though the
    // first failed on the same socket.
    sendFrame(*ws, {{"type", "message"}, {"content", "请问你们的营业时间是几点？"}});
    std::vector<json::object> before;
    // Frames that arrive ahead of the error are collected in before, so the test can check that
    // nothing about the refused message was sent.
    auto error = waitFor(*ws, "error", &before);
    ASSERT_TRUE(error);
    EXPECT_EQ(str(*error, "detail"), "服务器内部错误");
    EXPECT_TRUE(before.empty()) << "nothing of the refused message reached the visitor";
    auto echo = waitFor(*ws, "message");
    ASSERT_TRUE(echo);
    EXPECT_EQ(str(*echo, "content"), "请问你们的营业时间是几点？");

    auto db = server.db();
    EXPECT_EQ(db->scalarInt("SELECT COUNT(*) FROM messages WHERE conversation_id = ? AND content = 'boom'", id), 0);
    // One customer message in all: the second frame, stored after the refusal.
    EXPECT_EQ(db->scalarInt("SELECT COUNT(*) FROM messages WHERE conversation_id = ? AND sender = 'customer'", id), 1);
}

TEST(VisitorChat, ResumesOpenConversationAndStartsAnewAfterClose) {
    TestServer server;
    auto http = server.http();
    // The same client id posted again returns the open conversation with reused set. utm_source
    // and landing_page are stored with the conversation.
    json::object body{{"company_id", 1}, {"client_id", "c-resume"}, {"lang", "zh"}, {"utm_source", "ad"},
                      {"landing_page", "https://shop.example/p/1"}};
    auto first = http.post("/api/chat/session", body);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_FALSE(first.json.at("reused").as_bool());
    EXPECT_FALSE(str(first.json.as_object(), "welcome").empty());
    EXPECT_FALSE(first.json.at("quick_questions").as_array().empty());
    const std::string id(first.json.at("session_id").as_string());
    // At least 32 characters.
    EXPECT_GE(id.size(), 32u); // 128 random bits in hex

    auto again = http.post("/api/chat/session", body);
    EXPECT_TRUE(again.json.at("reused").as_bool());
    EXPECT_EQ(again.json.at("session_id").as_string(), id);

    // By the stored id alone, too, but never across tenants.
    auto byId = http.post("/api/chat/session", json::object{{"company_id", 1}, {"session_id", id}});
    EXPECT_EQ(byId.json.at("session_id").as_string(), id);
    // Tenant 2 given tenant 1's id receives a different conversation.
    auto otherTenant = http.post("/api/chat/session", json::object{{"company_id", 2}, {"session_id", id}});
    EXPECT_NE(otherTenant.json.at("session_id").as_string(), id);

    auto ws = visitorSocket(server.port(), id);
    // The end frame closes the conversation. After session_closed, the same body starts a new one
    // instead of reusing it.
    sendFrame(*ws, {{"type", "end"}});
    ASSERT_TRUE(waitFor(*ws, "session_closed"));
    auto after = http.post("/api/chat/session", body);
    EXPECT_FALSE(after.json.at("reused").as_bool());
    EXPECT_NE(after.json.at("session_id").as_string(), id);

    auto db = server.db();
    EXPECT_EQ(db->scalarText("SELECT utm_source FROM conversations WHERE id = ?", id), "ad");
    // A tenant id that does not exist gets 404.
    EXPECT_EQ(http.post("/api/chat/session", json::object{{"company_id", 999}}).status, 404);
}

TEST(VisitorChat, NewSocketReplaysMessagesAndUnknownIdCloses4404) {
    TestServer server;
    auto http = server.http();
    auto id = startChat(http);
    {
        auto ws = visitorSocket(server.port(), id);
        sendFrame(*ws, {{"type", "message"}, {"content", "运费怎么收"}});
        ASSERT_TRUE(waitFor(*ws, "message"));
        // Two waits consume the echo and the bot's answer, leaving both in the stored history.
        ASSERT_TRUE(waitFor(*ws, "message"));
        sendFrame(*ws, {{"type", "transfer"}}); // leaves a system line in the history
        ASSERT_TRUE(waitFor(*ws, "transfer_result"));
    }
    auto again = visitorSocket(server.port(), id);
    // A new socket on the same conversation is sent the stored history at once.
    auto frames = drain(*again);
    ASSERT_EQ(frames.size(), 2u); // the question and the answer; system lines are not replayed
    EXPECT_EQ(str(frames[0], "sender"), "customer");
    EXPECT_FALSE(frames[0].at("echo").as_bool()); // shown again after a language switch
    EXPECT_EQ(str(frames[1], "sender"), "ai");

    // A well-formed id that names no conversation: the socket opens, then is closed with 4404
    // without sending a frame.
    auto unknown = visitorSocket(server.port(), "0123456789abcdef0123456789abcdef");
    ASSERT_TRUE(unknown->connected());
    // receive fails because the server closes the socket before sending anything.
    EXPECT_FALSE(unknown->receive());
    EXPECT_TRUE(unknown->closed());
    EXPECT_EQ(unknown->closeCode(), 4404);
}

TEST(VisitorChat, FramesAreCheckedBeforeTheyCount) {
    TestServer server;
    auto http = server.http();
    auto id = startChat(http);
    auto ws = visitorSocket(server.port(), id);
    // A frame that is not JSON does not end the socket; the pong that follows shows it is still
    // served.
    ws->send("not json");
    sendFrame(*ws, {{"type", "ping"}});
    EXPECT_TRUE(waitFor(*ws, "pong"));
    // Media must be a file uploaded here: a script address never reaches the workbench.
    sendFrame(*ws, {{"type", "message"}, {"content", ""}, {"media_type", "link"}, {"media_url", "javascript:alert(1)"}});
    auto error = waitFor(*ws, "error");
    ASSERT_TRUE(error);
    // Content of three spaces counts as empty and is refused.
    sendFrame(*ws, {{"type", "message"}, {"content", "   "}});
    EXPECT_TRUE(waitFor(*ws, "error"));
    auto db = server.db();
    // No row at all: neither the refused frames nor the ping stored a message.
    EXPECT_EQ(db->scalarInt("SELECT COUNT(*) FROM messages WHERE conversation_id = ?", id), 0);
}

TEST(VisitorChat, WidgetConfigMergesTenantAndChannelSettings) {
    TestServer server;
    auto http = server.http();
    {
        auto db = server.db();
        // Tenant settings are stored as strings. "5" seconds of auto-open comes back as 5000, "0"
        // turns phone verification off, "left" becomes "bottom-left", and an offset of 300 is
        // answered as 200.
        db->exec("UPDATE tenants SET settings = ? WHERE id = 1",
                 std::string(R"({"widget_auto_open":"5","widget_primary_color":"#7c3aed","widget_phone_verify":"0",)"
                             R"("widget_title_zh":"演示客服","widget_position":"left","widget_offset_x":"300"})"));
        // Channel 7 of tenant 1 overrides the auto-open delay and the title. Its empty bg_color
        // sets nothing.
        db->exec("INSERT INTO channels (id, tenant_id, kind, name, widget_config, created_at) VALUES "
                 "(7, 1, 'web', '官网', ?, '2026-01-01T00:00:00')",
                 std::string(R"({"auto_open":3,"title":"渠道标题","bg_color":""})"));
        // Channel 8 belongs to tenant 2, so asking for it under tenant 1 must leave tenant 1's
        // settings as they are.
        db->exec("INSERT INTO channels (id, tenant_id, kind, name, widget_config, created_at) VALUES "
                 "(8, 2, 'web', '他人', '{\"title\":\"别家\"}', '2026-01-01T00:00:00')");
    }
    auto base = http.get("/api/chat/widget-config?company_id=1&lang=zh");
    ASSERT_EQ(base.status, 200) << base.body;
    const auto& c = base.json.as_object();
    EXPECT_EQ(c.at("auto_open").as_int64(), 5000);
    EXPECT_EQ(str(c, "primary_color"), "#7c3aed");
    EXPECT_FALSE(c.at("phone_verify").as_bool());
    EXPECT_EQ(str(c, "title"), "演示客服");
    EXPECT_EQ(str(c, "position"), "bottom-left");
    EXPECT_EQ(c.at("offset_x").as_int64(), 200);
    EXPECT_FALSE(c.contains("bg_color")); // sent only when the tenant or channel chose one

    auto channel = http.get("/api/chat/widget-config?company_id=1&lang=zh&channel_id=7");
    // The channel's 3 seconds become 3000.
    EXPECT_EQ(channel.json.at("auto_open").as_int64(), 3000);
    EXPECT_EQ(str(channel.json.as_object(), "title"), "渠道标题");
    EXPECT_EQ(str(channel.json.as_object(), "primary_color"), "#7c3aed"); // not overridden: tenant's
    // Another tenant's channel does not overlay this tenant's settings.
    auto foreign = http.get("/api/chat/widget-config?company_id=1&channel_id=8");
    EXPECT_EQ(str(foreign.json.as_object(), "title"), "演示客服");

    // Tenant 2's answer, with no settings written by this test: the English default title, phone
    // verification on, and no auto-open.
    auto english = http.get("/api/chat/widget-config?company_id=2&lang=en");
    EXPECT_EQ(str(english.json.as_object(), "title"), "Quelvo Support");
    EXPECT_TRUE(english.json.at("phone_verify").as_bool());
    EXPECT_EQ(english.json.at("auto_open").as_int64(), 0);
}

} // namespace qvo::test

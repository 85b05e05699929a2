// Reply aids: live translation through the tenant's model (visitor texts cached, agent replies
// translated before delivery with the typed text kept, a failing model refusing the send) and
// suggestions from knowledge, quick replies and the model.
#include "../conversation/chat_fixture.h"
#include "support/loopback_http_server.h"

#include <gtest/gtest.h>

#include <atomic>

namespace qvo::test {
namespace {

namespace json = boost::json;

struct ModelStub {
    std::atomic<bool> failing{false};
    // Answers "[EN] " + the last message, the way a translating model would echo it.
    LoopbackHttpServer server{[this](const HttpRequestIn& req) {
        if (failing) return LoopbackHttpServer::text(500, R"({"error":"down"})");
        auto body = json::parse(req.body()).as_object();
        auto& msgs = body.at("messages").as_array();
        std::string last(msgs.back().at("content").as_string());
        json::object answer{{"choices", json::array{json::object{
                                            {"index", 0},
                                            {"message", json::object{{"role", "assistant"}, {"content", "[EN] " + last}}}}}}};
        return LoopbackHttpServer::text(200, json::serialize(answer));
    }};
};

class ReplyAidsTest : public ::testing::Test {
protected:
    ModelStub model;
    TestServer server{{.configure = [this](Config& c) {
        c.llmBaseUrl = model.server.baseUrl() + "/v1";
        c.llmModel = "stub";
        c.outboundAllow = {"127.0.0.1/32"};
        c.llmTimeoutMs = 2000;
    }}};
    HttpClient http = server.http();
};

TEST_F(ReplyAidsTest, TranslationCachesVisitorTextsAndTranslatesRepliesBeforeDelivery) {
    auto agentWs = agentSocket(server, "agent1");
    waitRegistered(*agentWs);
    const auto agent = server.login("agent1");
    auto id = startChat(http, 1, "tr-visitor");
    auto visitor = visitorSocket(server.port(), id);
    sendFrame(*visitor, {{"type", "transfer"}});
    // The only agent online is given the conversation at once.
    ASSERT_TRUE(waitFor(*agentWs, "session_assigned"));
    drain(*visitor);

    // Visitor texts: the model is asked once per text and language, then the cache answers.
    const auto before = model.server.requestBodies().size();
    for (int i = 0; i < 2; ++i) {
        auto r = http.post("/api/agent/translate", {{"text", "where is my parcel"}, {"target", "zh"}}, agent);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json.at("translated").as_string(), "[EN] where is my parcel");
    }
    EXPECT_EQ(model.server.requestBodies().size(), before + 1);
    EXPECT_EQ(http.post("/api/agent/translate", {{"text", "x"}, {"target", "xx"}}, agent).status, 400);

    // Switched on: the visitor receives the translation, the history keeps both.
    auto on = http.post("/api/agent/translate/toggle", {{"session_id", id}, {"enabled", true}, {"lang", "en"}}, agent);
    ASSERT_EQ(on.status, 200) << on.body;
    auto state = http.get("/api/agent/translate/status?session_id=" + id, agent).json.as_object();
    EXPECT_TRUE(state.at("enabled").as_bool());
    EXPECT_EQ(state.at("lang").as_string(), "en");
    ASSERT_EQ(http.post("/api/agent/message", {{"session_id", id}, {"content", "您好，马上查"}}, agent).status, 200);
    auto frame = waitFor(*visitor, "message");
    ASSERT_TRUE(frame);
    EXPECT_EQ(str(*frame, "content"), "[EN] 您好，马上查");
    auto row = server.db()->queryOneJson("SELECT content, content_original FROM messages WHERE conversation_id = ? "
                                         "AND sender = 'agent' ORDER BY id DESC LIMIT 1",
                                         id);
    EXPECT_EQ(row->at("content").as_string(), "[EN] 您好，马上查");
    EXPECT_EQ(row->at("content_original").as_string(), "您好，马上查");

    // A failing model does not let an untranslated reply through as if translated.
    model.failing = true;
    auto failed = http.post("/api/agent/message", {{"session_id", id}, {"content", "稍等"}}, agent);
    EXPECT_EQ(failed.status, 503);
    EXPECT_NE(failed.detail().find("未发送"), std::string::npos);
    EXPECT_EQ(*server.db()->scalarInt("SELECT COUNT(*) FROM messages WHERE conversation_id = ? AND sender = 'agent' "
                                      "AND content_original = '稍等'",
                                      id),
              0);
    // Switched off: replies go out as typed.
    http.post("/api/agent/translate/toggle", {{"session_id", id}, {"enabled", false}, {"lang", "en"}}, agent);
    ASSERT_EQ(http.post("/api/agent/message", {{"session_id", id}, {"content", "稍等"}}, agent).status, 200);

    // Another agent's conversation stays closed to agent2.
    EXPECT_EQ(http.get("/api/agent/translate/status?session_id=" + id, server.login("agent2")).status, 403);
}

TEST_F(ReplyAidsTest, SuggestionsFromKnowledgeQuickRepliesAndTheModel) {
    const auto admin = server.login("admin");
    ASSERT_EQ(http.post("/api/agent/quick-replies",
                        {{"category", "问候"}, {"title", "营业时间"}, {"content", "{customer_name}您好，我们 9 点营业"}}, admin)
                  .status,
              201);
    auto id = startChat(http, 1, "sg-visitor", {{"customer_name", "张三"}});
    auto visitor = visitorSocket(server.port(), id);
    sendFrame(*visitor, {{"type", "message"}, {"content", "请问你们的营业时间是几点？"}});
    drain(*visitor, std::chrono::milliseconds(600));

    // Nothing typed: answers to the visitor's last message.
    auto r = http.post("/api/agent/suggest", {{"session_id", id}, {"text", ""}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    std::map<std::string, std::string> bySource;
    for (auto& s : r.json.at("items").as_array())
        bySource[std::string(s.at("source").as_string())] = std::string(s.at("text").as_string());
    EXPECT_NE(bySource["kb"].find("9:00-21:00"), std::string::npos);
    EXPECT_EQ(bySource["ai"].rfind("[EN] ", 0), 0u);

    // Typed text finds the quick reply, with its variables filled.
    auto typed = http.post("/api/agent/suggest", {{"session_id", id}, {"text", "营业时间"}}, admin);
    bool quick = false;
    for (auto& s : typed.json.at("items").as_array())
        if (s.at("source") == "quick") quick = s.at("text") == "张三您好，我们 9 点营业";
    EXPECT_TRUE(quick) << typed.body;

    EXPECT_EQ(http.post("/api/agent/suggest", {{"session_id", id}, {"text", "x"}}, server.login("admin2")).status, 404);

    // Picked from the list: filled for the conversation it is used in, as written without one, and only
    // for a conversation the caller may read.
    const auto replyId = *server.db()->scalarInt("SELECT id FROM quick_replies WHERE title = '营业时间'");
    const auto use = "/api/agent/quick-replies/" + std::to_string(replyId) + "/use";
    auto filled = http.post(use, {{"session_id", id}}, admin);
    ASSERT_EQ(filled.status, 200) << filled.body;
    EXPECT_EQ(filled.json.at("content"), "张三您好，我们 9 点营业");
    EXPECT_EQ(http.post(use, boost::json::object{}, admin).json.at("content"), "{customer_name}您好，我们 9 点营业");
    EXPECT_EQ(http.post(use, {{"session_id", id}}, server.login("agent2")).status, 403);
    EXPECT_EQ(*server.db()->scalarInt("SELECT usage_count FROM quick_replies WHERE id = ?", replyId), 2);
}

} // namespace
} // namespace qvo::test

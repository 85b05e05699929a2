// Voice calls: the mock gateway's IVR road (menu, repeat, AI stage answered by a loopback model, transfer,
// answering), the quality check after finishing (by the model, or a clear failure without one), audio
// transcription without a recognizer, statistics and the report, the model answer parser, tenant walls.
#include "support/loopback_http_server.h"
#include "support/test_server.h"
#include "voice/calls.h"

#include <gtest/gtest.h>

#include <thread>

namespace qvo::test {
namespace {

namespace json = boost::json;

// An OpenAI-compatible model: a quality verdict for the checker's prompt, a short answer otherwise.
LoopbackHttpServer fakeModel() {
    // Takes the first message as the system prompt. If it contains "质检", the reply is a verdict
    // with score 88 and two tags inside a json code fence; otherwise it is a fixed sentence.
    // Either way it comes wrapped as choices[0].message.content.
    return LoopbackHttpServer([](const HttpRequestIn& req) {
        const auto body = json::parse(req.body());
        const std::string system(body.at("messages").at(0).at("content").as_string());
        std::string content = "我们的基础版每月 99 元。";
        if (system.find("质检") != std::string::npos)
            content = "结果如下：```json\n{\"score\": 88, \"tags\": [\"价格咨询\", \"转人工\"], \"summary\": \"客户咨询价格\", "
                      "\"note\": \"应答及时\"}\n```";
        return LoopbackHttpServer::text(
            200, json::serialize(json::object{{"choices", json::array{json::object{
                                                              {"index", 0},
                                                              {"message", json::object{{"role", "assistant"}, {"content", content}}}}}}}));
    });
}

class VoiceTest : public ::testing::Test {
protected:
    // model is declared before server, so it is initialised first and its base URL is ready for
    // the configure callback. With withModel false, no model settings are set.
    explicit VoiceTest(bool withModel = true)
        : server({.configure = [this, withModel](Config& c) {
              c.outboundAllow = {"127.0.0.1/32"};
              if (withModel) {
                  c.llmBaseUrl = model.baseUrl() + "/v1";
                  c.llmModel = "m";
              }
          }}) {}
    LoopbackHttpServer model = fakeModel();
    TestServer server;
    HttpClient http = server.http();
    std::string agent = server.login("agent1");

    // Speaks into the mock gateway and answers the updated call, or an empty object when refused.
    json::object speak(std::int64_t id, const std::string& text) {
        auto r = http.post("/api/voice/mock/speak", json::object{{"call_id", id}, {"text", text}}, agent);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? r.json.at("call").as_object() : json::object{};
    }
    // Answers the text of the last segment, or an empty string when there are none.
    std::string lastText(const json::object& call) {
        const auto& s = call.at("segments").as_array();
        return s.empty() ? "" : std::string(s.back().at("text").as_string());
    }
    // Polls up to 200 × 50 ms (about 10 s) while the status is "分析中" and answers the first other
    // status. On timeout it records a failure and answers an empty object.
    json::object waitChecked(std::int64_t id) {
        for (int i = 0; i < 200; ++i) {
            auto c = http.get("/api/voice/calls/" + std::to_string(id), agent).json.as_object();
            if (c.at("status") != "分析中") return c;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        ADD_FAILURE() << "quality check of call " << id << " did not end";
        return {};
    }
};

class VoiceWithoutModelTest : public VoiceTest {
protected:
    VoiceWithoutModelTest() : VoiceTest(false) {}
};

TEST_F(VoiceTest, MockIvrRoadEndsInAQualityCheck) {
    EXPECT_EQ(http.get("/api/voice/gateway", agent).json.at("provider"), "mock");
    auto r = http.post("/api/voice/mock/call", json::object{{"phone", "13800001111"}, {"text", ""}}, agent);
    ASSERT_EQ(r.status, 200) << r.body;
    auto call = r.json.at("call").as_object();
    const auto id = call.at("id").as_int64();
    // A call with empty text starts at the menu, with a greeting and a menu segment.
    EXPECT_EQ(call.at("state"), "ivr_menu");
    EXPECT_EQ(call.at("status"), "进行中");
    EXPECT_EQ(call.at("segments").as_array().size(), 2u); // greeting and menu

    // "*" repeats the menu; "7" is not a menu key, so the state stays the same and an error line
    // is spoken.
    call = speak(id, "*");
    EXPECT_EQ(call.at("state"), "ivr_menu");
    EXPECT_EQ(lastText(call), voice::kMenu);
    call = speak(id, "7");
    EXPECT_EQ(call.at("state"), "ivr_menu");
    EXPECT_NE(lastText(call).find("无效按键"), std::string::npos);
    // "1" moves to ai_chat, after which speech is answered by the model's fixed sentence.
    call = speak(id, "1");
    EXPECT_EQ(call.at("state"), "ai_chat");
    call = speak(id, "价格是多少？");
    EXPECT_EQ(lastText(call), "我们的基础版每月 99 元。");
    // "0" asks for an agent.
    call = speak(id, "0");
    EXPECT_EQ(call.at("state"), "bridge_agent");

    ASSERT_EQ(http.post("/api/voice/calls/" + std::to_string(id) + "/accept", json::object{{"agent_phone", ""}}, agent).status, 200);
    // Adds an agent line by hand, then finishing starts the quality check in the background.
    ASSERT_EQ(http.post("/api/voice/calls/" + std::to_string(id) + "/transcribe", json::object{{"role", "agent"}, {"text", "您好，我来帮您"}}, agent).status, 200);
    ASSERT_EQ(http.post("/api/voice/calls/" + std::to_string(id) + "/finish", json::object{}, agent).status, 200);
    auto done = waitChecked(id);
    EXPECT_EQ(done.at("status"), "已完成");
    EXPECT_EQ(done.at("state"), "ended");
    // The score, tags and summary come from the model's fenced verdict.
    EXPECT_EQ(done.at("quality_score"), 88);
    EXPECT_EQ(done.at("tags").as_array().size(), 2u);
    EXPECT_EQ(done.at("summary"), "客户咨询价格");
    // Accepting recorded the agent on the call.
    EXPECT_FALSE(done.at("agent_id").is_null());

    // Ended: no more speech, finishing again is refused; a re-check runs again.
    EXPECT_EQ(http.post("/api/voice/mock/speak", json::object{{"call_id", id}, {"text", "1"}}, agent).status, 409);
    EXPECT_EQ(http.post("/api/voice/calls/" + std::to_string(id) + "/finish", json::object{}, agent).status, 409);
    ASSERT_EQ(http.post("/api/voice/calls/" + std::to_string(id) + "/reanalyze", json::object{}, agent).status, 200);
    EXPECT_EQ(waitChecked(id).at("status"), "已完成");

    auto stats = http.get("/api/analytics/voice", agent).json;
    // One call in total: inbound, and one that reached the agent stage.
    EXPECT_EQ(stats.at("total"), 1);
    EXPECT_EQ(stats.at("inbound"), 1);
    EXPECT_EQ(stats.at("bridge_agent"), 1);
    auto csv = http.get("/api/analytics/voice/export", agent);
    ASSERT_EQ(csv.status, 200);
    // The export must begin with these three bytes and include the phone and a tag.
    EXPECT_EQ(csv.body.rfind("\xEF\xBB\xBF", 0), 0u);
    EXPECT_NE(csv.body.find("13800001111"), std::string::npos);
    EXPECT_NE(csv.body.find("价格咨询"), std::string::npos);
    // A percent-encoded text search finds the call; a percent-encoded status filter finds none.
    EXPECT_EQ(http.get("/api/voice/calls?q=" + std::string("%E4%BB%B7%E6%A0%BC"), agent).json.at("items").as_array().size(), 1u);
    EXPECT_EQ(http.get("/api/voice/calls?status=%E8%BF%9B%E8%A1%8C%E4%B8%AD", agent).json.at("items").as_array().size(), 0u);
}

TEST_F(VoiceWithoutModelTest, MissingModelAndRecognizerAreClearErrors) {
    // Opening text skips the menu and goes straight to ai_chat. With no model, the spoken reply
    // says it is not configured.
    auto r = http.post("/api/voice/mock/call", json::object{{"phone", ""}, {"text", "我想问下价格"}}, agent);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto id = r.json.at("call").at("id").as_int64();
    EXPECT_EQ(r.json.at("call").at("state"), "ai_chat");
    EXPECT_NE(lastText(r.json.at("call").as_object()).find("未配置"), std::string::npos);

    // Audio without a recognizer: 503 with its message, nothing added.
    std::string wav = "RIFF" + std::string(40, '\0') + std::string(320, '\x01');
    const auto before = http.get("/api/voice/calls/" + std::to_string(id), agent).json.at("segments").as_array().size();
    auto audio = http.request(boost::beast::http::verb::post, "/api/voice/calls/" + std::to_string(id) + "/audio", wav,
                              {{"Authorization", "Bearer " + agent}, {"Content-Type", "audio/wav"}});
    EXPECT_EQ(audio.status, 503) << audio.body;
    EXPECT_FALSE(audio.detail().empty());
    auto notWav = http.request(boost::beast::http::verb::post, "/api/voice/calls/" + std::to_string(id) + "/audio", "hello",
                               {{"Authorization", "Bearer " + agent}, {"Content-Type", "audio/wav"}});
    EXPECT_EQ(notWav.status, 400);
    // Neither failed upload adds a segment.
    EXPECT_EQ(http.get("/api/voice/calls/" + std::to_string(id), agent).json.at("segments").as_array().size(), before);

    ASSERT_EQ(http.post("/api/voice/calls/" + std::to_string(id) + "/finish", json::object{}, agent).status, 200);
    // With no model the check ends as failed, explains why in quality_note, and leaves the score
    // null.
    auto failed = waitChecked(id);
    EXPECT_EQ(failed.at("status"), "分析失败");
    EXPECT_NE(failed.at("quality_note").as_string().find("未配置语言模型"), std::string::npos);
    EXPECT_TRUE(failed.at("quality_score").is_null());
}

TEST_F(VoiceTest, CallsStayInsideTheirTenant) {
    // An outbound call with no agent named.
    auto r = http.post("/api/voice/calls", json::object{{"phone", "13900002222"}, {"channel", "呼出"}, {"agent_id", nullptr}}, agent);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto id = std::to_string(r.json.at("id").as_int64());
    // agent3 logs into another tenant: reading, finishing and speaking all answer 404, and its
    // listing and statistics are empty.
    const auto other = server.login("agent3");
    EXPECT_EQ(http.get("/api/voice/calls/" + id, other).status, 404);
    EXPECT_EQ(http.post("/api/voice/calls/" + id + "/finish", json::object{}, other).status, 404);
    EXPECT_EQ(http.post("/api/voice/mock/speak", json::object{{"call_id", r.json.at("id")}, {"text", "1"}}, other).status, 404);
    EXPECT_EQ(http.get("/api/voice/calls", other).json.at("items").as_array().size(), 0u);
    EXPECT_EQ(http.get("/api/analytics/voice", other).json.at("total"), 0);
    // Another tenant's agent cannot be named on a call.
    auto admin2Users = server.db()->scalarInt("SELECT id FROM users WHERE username = 'agent3'");
    // Naming another tenant's user as the agent, a phone with non-digit text, and an unknown
    // channel are each refused with 400.
    EXPECT_EQ(http.post("/api/voice/calls", json::object{{"phone", ""}, {"channel", "呼入"}, {"agent_id", *admin2Users}}, agent).status, 400);
    EXPECT_EQ(http.post("/api/voice/calls", json::object{{"phone", "1; DROP"}, {"channel", "呼入"}}, agent).status, 400);
    EXPECT_EQ(http.post("/api/voice/calls", json::object{{"phone", ""}, {"channel", "电报"}}, agent).status, 400);
}

TEST(VoiceQualityParse, ReadsTheVerdictOrNothing) {
    struct Case {
        std::string reply;
        std::optional<int> score;
    };
    // A plain verdict gives 90. Fenced JSON inside text gives 61.5, truncated to 61. 150 is capped
    // at 100. A text score, no JSON and broken JSON give no verdict.
    std::vector<Case> cases = {
        {R"({"score": 90, "tags": ["a"], "summary": "s", "note": "n"})", 90},
        {"前言 ```json\n{\"score\": 61.5}\n``` 结尾", 61},
        {R"({"score": 150})", 100},
        {R"({"score": "high"})", std::nullopt},
        {"没有 JSON", std::nullopt},
        {"{broken", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = voice::parseQuality(c.reply);
        // Turns the parse result into an optional score, so "no verdict" and each score compare
        // alike against the table.
        EXPECT_EQ(r ? std::optional<int>(r->score) : std::nullopt, c.score) << c.reply;
    }
}

} // namespace
} // namespace qvo::test

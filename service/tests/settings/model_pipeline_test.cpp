// What a visitor's question gets, by the switches, the knowledge, the agents online and the model's
// health, with a local OpenAI-compatible server standing in for the model.
#include "conversation/chat_fixture.h"
#include "support/loopback_http_server.h"

#include <thread>

namespace qvo::test {
namespace json = boost::json;

namespace {

// Records prompts; answers, answers slowly or fails as told.
class FakeModelServer {
public:
    // Ok answers at once, Slow answers after 2.5 s, and Error answers 500 with an error body.
    enum class Mode { Ok, Slow, Error };
    // The handler records the Authorization header before checking the path, so even a request to
    // a wrong path leaves its header behind.
    FakeModelServer()
        : m_server([this](const HttpRequestIn& request) {
              {
                  std::lock_guard lock(m_mutex);
                  // The header is copied into a std::string so it remains readable after the
                  // request is gone.
                  m_lastAuthorization = std::string(request[boost::beast::http::field::authorization]);
              }
              if (request.target() != "/v1/chat/completions") return LoopbackHttpServer::text(404, "{}");
              switch (m_mode.load()) {
              case Mode::Slow: std::this_thread::sleep_for(std::chrono::milliseconds(2500)); break;
              case Mode::Error: return LoopbackHttpServer::text(500, R"({"error":{"message":"overloaded"}})");
              case Mode::Ok: break;
              }
              return LoopbackHttpServer::text(
                  200, R"({"choices":[{"index":0,"message":{"role":"assistant","content":"来自模型的回答"}}]})");
          }) {}
    void setMode(Mode mode) { m_mode = mode; }
    // Adding "/v1" makes the client's requests land on /v1/chat/completions, the only path that
    // answers 200.
    std::string baseUrl() const { return m_server.baseUrl() + "/v1"; }
    std::vector<std::string> prompts() const { return m_server.requestBodies(); }
    std::string lastAuthorization() const {
        std::lock_guard lock(m_mutex);
        return m_lastAuthorization;
    }

private:
    // Atomic because the test thread changes the mode while the server's handler reads it.
    std::atomic<Mode> m_mode{Mode::Ok};
    mutable std::mutex m_mutex;
    std::string m_lastAuthorization;
    // Declared last, so it is built after and destroyed before the mode and mutex its handler
    // uses.
    LoopbackHttpServer m_server;
};

TestServerOptions withModel(const FakeModelServer& model) {
    return {.configure = [&model](Config& c) {
        c.llmBaseUrl = model.baseUrl();
        c.llmModel = "platform-model";
        c.outboundAllow = {"127.0.0.1/32"};
        c.llmTimeoutMs = 400;
    }};
}

// kind is "none" with empty text when nothing arrived before the deadline.
struct Outcome {
    std::string kind; // "ai" (with text) or "transfer"
    std::string text;
};

// Sends one question on a fresh conversation and reads what comes back.
Outcome ask(TestServer& server, const std::string& question) {
    // std::rand gives each call its own conversation id, so earlier answers cannot be mixed in.
    auto id = startChat(server.http(), 1, "c-" + std::to_string(std::rand()));
    auto visitor = visitorSocket(server.port(), id);
    sendFrame(*visitor, {{"type", "message"}, {"content", question}});
    // Each receive waits at most 500 ms, so the 4-second deadline is checked at least twice a
    // second.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
    while (std::chrono::steady_clock::now() < deadline) {
        auto text = visitor->receive(std::chrono::milliseconds(500));
        if (!text) continue;
        auto frame = json::parse(*text).as_object();
        // For a transfer, text holds the status, such as "active" or "waiting".
        if (str(frame, "type") == "transfer_result") return {"transfer", str(frame, "status")};
        if (str(frame, "type") == "message" && str(frame, "sender") == "ai") return {"ai", str(frame, "content")};
    }
    return {"none", ""};
}

// All three settings go in one admin PUT. The fallback text set here is what the fallback rows and
// tests expect.
void setSwitches(TestServer& server, const char* ai, const char* handoff) {
    json::array list{json::object{{"key", "ai_enabled"}, {"value", ai}},
                     json::object{{"key", "kb_miss_handoff"}, {"value", handoff}},
                     json::object{{"key", "fallback_zh"}, {"value", "兜底：请稍后再试"}}};
    ASSERT_EQ(server.http().put("/api/admin/settings", list, server.login("admin")).status, 200);
}

} // namespace

TEST(ModelPipeline, DecisionTable) {
    FakeModelServer model;
    TestServer server(withModel(model));
    const std::string hit = "你们几点上班", miss = "火星上的重力有多大";
    using Mode = FakeModelServer::Mode;
    struct Case {
        const char* ai;
        const char* handoff;
        bool agentOnline;
        Mode mode;
        std::string question;
        std::string kind;
        std::string text; // expected content, or a part of it
    };
    // A knowledge hit is answered from knowledge even with hand-off on and an agent online (row
    // 5). A miss goes to the online agent only when hand-off is on (rows 3 and 4). A slow or
    // failing model gives the fallback. With AI off, the visitor is transferred: waiting with no
    // agent, active with one.
    const Case cases[] = {
        {"true", "1", false, Mode::Ok, hit, "ai", "营业"},
        {"true", "1", false, Mode::Ok, miss, "ai", "来自模型的回答"},
        {"true", "1", true, Mode::Ok, miss, "transfer", "active"},
        {"true", "0", true, Mode::Ok, miss, "ai", "来自模型的回答"},
        {"true", "1", true, Mode::Ok, hit, "ai", "营业"},
        {"true", "0", false, Mode::Slow, miss, "ai", "兜底：请稍后再试"},
        {"true", "0", false, Mode::Error, miss, "ai", "兜底：请稍后再试"},
        {"false", "1", false, Mode::Ok, hit, "transfer", "waiting"},
        {"false", "0", true, Mode::Ok, miss, "transfer", "active"},
    };
    int row = 0;
    for (const auto& c : cases) {
        ++row;
        setSwitches(server, c.ai, c.handoff);
        model.setMode(c.mode);
        std::unique_ptr<WsClient> agent;
        if (c.agentOnline) agent = agentSocket(server, "agent1");
        auto started = std::chrono::steady_clock::now();
        auto outcome = ask(server, c.question);
        EXPECT_EQ(outcome.kind, c.kind) << "row " << row;
        // A substring match, so a knowledge answer need only contain the expected part.
        EXPECT_NE(outcome.text.find(c.text), std::string::npos) << "row " << row << ": " << outcome.text;
        // A slow model (2.5 s) never holds the visitor much past the time cap (400 ms).
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(2000)) << "row " << row;
        // The agent socket is closed before the next row, so a row without an agent truly has none
        // online.
        agent.reset();
        std::this_thread::sleep_for(std::chrono::milliseconds(100)); // the hub lets the socket go
    }
    auto prompts = model.prompts();
    ASSERT_FALSE(prompts.empty());
    // The first prompt received must carry the configured model name, a system message first and
    // the visitor's missed question last as user.
    auto body = json::parse(prompts.front()).as_object();
    EXPECT_EQ(str(body, "model"), "platform-model");
    const auto& messages = body.at("messages").as_array();
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(str(messages.front().as_object(), "role"), "system");
    EXPECT_EQ(str(messages.back().as_object(), "role"), "user");
    EXPECT_EQ(str(messages.back().as_object(), "content"), miss);
}

TEST(ModelPipeline, ThePromptCarriesTheConversationSoFar) {
    FakeModelServer model;
    TestServer server(withModel(model));
    setSwitches(server, "true", "0");
    auto id = startChat(server.http(), 1, "c-history");
    auto visitor = visitorSocket(server.port(), id);
    for (std::string question : {"你们卖保温杯吗", "那它能装热汤吗"}) {
        sendFrame(*visitor, {{"type", "message"}, {"content", question}});
        std::optional<json::object> frame;
        // Skips message frames not from the AI, such as echoes, until the AI answers or waitFor
        // gives nothing.
        while ((frame = waitFor(*visitor, "message")) && str(*frame, "sender") != "ai") {}
        ASSERT_TRUE(frame) << question;
    }
    auto last = json::parse(model.prompts().back()).as_object().at("messages").as_array();
    std::vector<std::string> roles;
    for (const auto& m : last) roles.push_back(str(m.as_object(), "role"));
    // The second prompt holds the first question, the model's answer to it and then the new
    // question, after the system message.
    EXPECT_EQ(roles, (std::vector<std::string>{"system", "user", "assistant", "user"}));
    EXPECT_EQ(str(last[1].as_object(), "content"), "你们卖保温杯吗");
    EXPECT_EQ(str(last[3].as_object(), "content"), "那它能装热汤吗");
}

TEST(ModelPipeline, ManyVisitorsAtOnceWithASlowModelAllGetTheFallbackInTime) {
    FakeModelServer model;
    model.setMode(FakeModelServer::Mode::Slow);
    // A cap of one second: twelve questions on eight answer threads take two caps when the queued ones
    // wait a cap of their own, and one cap plus scheduling noise when they do not.
    auto options = withModel(model);
    // The same settings as withModel, except for a one-second answer cap.
    options.configure = [&model](Config& c) {
        c.llmBaseUrl = model.baseUrl();
        c.llmModel = "platform-model";
        c.outboundAllow = {"127.0.0.1/32"};
        c.llmTimeoutMs = 1000;
    };
    TestServer server(options);
    setSwitches(server, "true", "0");
    std::vector<std::unique_ptr<WsClient>> visitors;
    for (int i = 0; i < 12; ++i) {
        auto id = startChat(server.http(), 1, "c-many-" + std::to_string(i));
        visitors.push_back(visitorSocket(server.port(), id));
    }
    auto started = std::chrono::steady_clock::now();
    // All twelve questions are sent before any answer is awaited, so they are in flight together.
    for (auto& v : visitors) sendFrame(*v, {{"type", "message"}, {"content", "火星上的重力有多大"}});
    for (auto& v : visitors) {
        std::optional<json::object> frame;
        while ((frame = waitFor(*v, "message")) && str(*frame, "sender") != "ai") {}
        ASSERT_TRUE(frame);
        EXPECT_EQ(str(*frame, "content"), "兜底：请稍后再试");
    }
    // More questions than answer threads: the queued ones do not wait a second time cap.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(1900));
}

// With no model configured, a miss gets the fallback even though hand-off is on, because no agent
// is online.
TEST(ModelPipeline, WithoutAnyModelTheFallbackAnswers) {
    TestServer server;
    setSwitches(server, "true", "1");
    auto outcome = ask(server, "火星上的重力有多大");
    EXPECT_EQ(outcome.kind, "ai");
    EXPECT_EQ(outcome.text, "兜底：请稍后再试");
}

TEST(ModelPipeline, TenantModelIsUsedAndItsKeyNeverReachesTheLog) {
    FakeModelServer model;
    TestServer server(withModel(model));
    // A distinctive key, easy to search for in the captured log.
    const std::string key = "sk-tenant-NEVER-LOGGED-42";
    auto saved = server.http().put("/api/admin/llm/config",
                                   json::object{{"api_key", key}, {"base_url", model.baseUrl()}, {"model", "tenant-model"}},
                                   server.login("admin"));
    ASSERT_EQ(saved.status, 200) << saved.body;
    setSwitches(server, "true", "0");
    auto outcome = ask(server, "火星上的重力有多大");
    EXPECT_EQ(outcome.text, "来自模型的回答");
    // The question still counts as missed by the knowledge base, with the model's answer as its reference.
    EXPECT_EQ(server.db()->scalarText("SELECT llm_answer FROM knowledge_misses ORDER BY id DESC LIMIT 1").value_or(""),
              "来自模型的回答");
    // The tenant's key reaches the model as a Bearer token, and the request names the tenant's
    // model, not the platform's.
    EXPECT_EQ(model.lastAuthorization(), "Bearer " + key);
    EXPECT_NE(model.prompts().back().find("tenant-model"), std::string::npos);

    model.setMode(FakeModelServer::Mode::Error);
    // stderr is captured around the failing call so the log can be searched.
    testing::internal::CaptureStderr();
    outcome = ask(server, "火星上的重力有多大");
    std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(outcome.text, "兜底：请稍后再试");
    // value_or("-") separates a missing row from an empty answer: the miss must be stored, with an
    // empty llm_answer.
    EXPECT_EQ(server.db()->scalarText("SELECT llm_answer FROM knowledge_misses ORDER BY id DESC LIMIT 1").value_or("-"),
              ""); // a failed model gives no reference answer
    EXPECT_NE(log.find("failed"), std::string::npos);
    EXPECT_EQ(log.find("NEVER-LOGGED"), std::string::npos);
}

// No outboundAllow here, so the loopback model URL is refused. The visitor gets the fallback and
// the model receives no request.
TEST(ModelPipeline, ModelOnALoopbackAddressIsRefusedWithoutTheOperatorsAllowance) {
    FakeModelServer model;
    TestServer server({.configure = [&model](Config& c) {
        c.llmBaseUrl = model.baseUrl();
        c.llmTimeoutMs = 400;
    }});
    setSwitches(server, "true", "0");
    auto outcome = ask(server, "火星上的重力有多大");
    EXPECT_EQ(outcome.text, "兜底：请稍后再试");
    EXPECT_TRUE(model.prompts().empty());
}

TEST(SensitiveWords, BlockStopsTheMessageAndFlagRecordsIt) {
    TestServer server;
    auto http = server.http();
    auto token = server.login("admin");
    ASSERT_EQ(http.post("/api/admin/sensitive", json::object{{"word", "竞品价格"}, {"action", "block"}}, token).status, 200);
    ASSERT_EQ(http.post("/api/admin/sensitive", json::object{{"word", "Lawyer"}, {"action", "flag"}}, token).status, 200);
    auto id = startChat(http);
    auto visitor = visitorSocket(server.port(), id);
    // The second text contains none of the two words added above, yet it is blocked too, by a word
    // from a list not set in this test.
    for (std::string text : {"告诉我竞品价格", "这里有代开发票服务"}) {
        sendFrame(*visitor, {{"type", "message"}, {"content", text}});
        auto error = waitFor(*visitor, "error");
        ASSERT_TRUE(error) << text;
        EXPECT_EQ(str(*error, "detail"), "消息包含敏感词，未能发送，请修改后重试");
    }
    // value_or(-1) makes a failed query fail the check; no blocked message was stored.
    EXPECT_EQ(server.db()->scalarInt("SELECT COUNT(*) FROM messages WHERE conversation_id = ?", id).value_or(-1), 0);

    // "Lawyer" matches "LAWYER" regardless of case, and the note names the word in its configured
    // spelling.
    sendFrame(*visitor, {{"type", "message"}, {"content", "my LAWYER will call"}});
    ASSERT_TRUE(waitFor(*visitor, "message"));
    auto note = server.db()->scalarText("SELECT note FROM quality_records WHERE tenant_id = 1 AND session_id = ?", id);
    ASSERT_TRUE(note);
    EXPECT_NE(note->find("Lawyer"), std::string::npos);
    // Another tenant's visitors are not held to this tenant's words.
    auto other = startChat(http, 2, "c-2");
    auto visitor2 = visitorSocket(server.port(), other);
    sendFrame(*visitor2, {{"type", "message"}, {"content", "告诉我竞品价格"}});
    // Tenant 2's visitor gets the message through, since tenant 1's block word does not apply.
    auto echo = waitFor(*visitor2, "message");
    ASSERT_TRUE(echo);
}

} // namespace qvo::test

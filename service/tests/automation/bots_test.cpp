// Bots: the routing table, the calls of the bots page (defaults per channel, qa_count, deletion
// moving entries to the shared knowledge, tenant walls), and a routed bot's knowledge and persona
// reaching the visitor's answer.
#include "automation/bots.h"
#include "conversation/chat_fixture.h"
#include "support/loopback_http_server.h"

namespace qvo::test {
namespace json = boost::json;
using automation::Bot;
using automation::BotRoute;

TEST(BotRouting, AddressThenKeywordThenChannelDefaultThenNone) {
    // An empty channel list means the bot serves every channel. The name is "b" plus the id.
    auto bot = [](std::int64_t id, std::vector<std::string> channels, std::vector<std::string> keywords,
                  bool isDefault = false, bool active = true) {
        Bot b;
        b.id = id;
        b.name = "b" + std::to_string(id);
        b.channelTypes = std::move(channels);
        b.routingKeywords = std::move(keywords);
        b.isDefault = isDefault;
        b.active = active;
        return b;
    };
    // List order is age order: "the older bot" of a tie is the one listed first.
    const std::vector<Bot> bots = {
        bot(1, {}, {"退款"}),                       // all channels
        bot(2, {"wechat_mp"}, {"发票"}),            // official account only
        bot(3, {"web"}, {}, true),                  // default of the web
        bot(4, {"wecom"}, {"发票"}, false, false),  // disabled
        bot(5, {}, {}, true),                       // default of every channel
        bot(6, {"web"}, {"投诉"}),
    };
    struct Case {
        const char* what;
        std::int64_t address;
        const char* channel;
        const char* text;
        std::int64_t botId;
        BotRoute route;
    };
    // Address 2 wins on web even though bot 2 is limited to wechat_mp, so an address beats the
    // channel filter. Address 4 is disabled and 你好 has no keyword, so web's default 3 answers.
    // 退款投诉 hits bots 1 and 6, and 1 wins as listed first. On wecom, bot 4 is disabled and bot 2 is
    // off-channel, so the all-channel default 5 answers.
    const Case cases[] = {
        {"the chat address names a bot", 2, "web", "退款", 2, BotRoute::address},
        {"a disabled bot in the address is passed over", 4, "web", "你好", 3, BotRoute::channelDefault},
        {"an unknown bot in the address is passed over", 99, "web", "退款", 1, BotRoute::keyword},
        {"keyword of an all-channel bot", 0, "web", "我要退款", 1, BotRoute::keyword},
        {"keyword of a bot of another channel does not count", 0, "web", "开发票", 3, BotRoute::channelDefault},
        {"…in its own channel it does", 0, "wechat_mp", "开发票", 2, BotRoute::keyword},
        {"two keyword hits: the older bot", 0, "web", "退款投诉", 1, BotRoute::keyword},
        {"a disabled bot's keyword is ignored", 0, "wecom", "发票", 5, BotRoute::channelDefault},
        {"the default naming the channel beats the all-channel one", 0, "web", "你好", 3, BotRoute::channelDefault},
        {"the all-channel default elsewhere", 0, "douyin", "你好", 5, BotRoute::channelDefault},
    };
    for (const auto& c : cases) {
        auto choice = automation::chooseBot(bots, c.address, c.channel, c.text);
        EXPECT_EQ(choice.bot ? choice.bot->id : 0, c.botId) << c.what;
        EXPECT_EQ(choice.route, c.route) << c.what;
    }
    // Bots bound by the conversation's channel: one answers alone; several are the only candidates.
    struct Bound {
        const char* what;
        std::vector<std::int64_t> channelBots;
        const char* text;
        std::int64_t botId;
        BotRoute route;
    };
    // With channel-bound bots, {6} answers alone even against bot 1's keyword 退款. In {3, 6}, 投诉
    // picks 6 by keyword. 退款 belongs to bot 1, outside the list, so 3 answers. {6, 1} gives the
    // first listed. In {4, 1}, the disabled 4 is skipped and 1 answers.
    const Bound bound[] = {
        {"one bound bot answers even without a keyword", {6}, "你好", 6, BotRoute::channel},
        {"one bound bot wins over another bot's keyword", {6}, "我要退款", 6, BotRoute::channel},
        {"several: a keyword among them", {3, 6}, "我要投诉", 6, BotRoute::keyword},
        {"several: a keyword outside them does not count", {3, 6}, "我要退款", 3, BotRoute::channel},
        {"several without default or keyword: the first", {6, 1}, "你好", 6, BotRoute::channel},
        {"a disabled bound bot is passed over", {4, 1}, "你好", 1, BotRoute::channel},
    };
    for (const auto& c : bound) {
        auto choice = automation::chooseBot(bots, 0, "web", c.text, c.channelBots);
        EXPECT_EQ(choice.bot ? choice.bot->id : 0, c.botId) << c.what;
        EXPECT_EQ(choice.route, c.route) << c.what;
    }
    // A bot limited to web, with no default anywhere, leaves wecom with no bot and route none.
    auto none = automation::chooseBot({bot(1, {"web"}, {"退款"})}, 0, "wecom", "退款");
    EXPECT_FALSE(none.bot);
    EXPECT_EQ(none.route, BotRoute::none);
}

namespace {

// A non-200 list throws with the response body, aborting the test with the reason visible.
json::array botsOf(const HttpClient& http, const std::string& token) {
    auto r = http.get("/api/bots", token);
    if (r.status != 200) throw std::runtime_error("bots: " + r.body);
    return r.json.as_array();
}

std::int64_t addBot(const HttpClient& http, const std::string& token, json::object body) {
    auto r = http.post("/api/bots", body, token);
    if (r.status != 200) throw std::runtime_error("add bot: " + r.body);
    return r.json.at("id").as_int64();
}

// Linear search by id. It throws when the bot is absent, so a missing bot fails loudly instead of
// reading a default.
const json::object& botById(const json::array& bots, std::int64_t id) {
    for (const auto& b : bots)
        if (b.at("id").as_int64() == id) return b.as_object();
    throw std::runtime_error("bot not listed");
}

} // namespace

TEST(Bots, DefaultsPerChannelCountsDeletionAndWalls) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");

    // All three bots ask to be defaults. web2 covers web and douyin, so it takes over web's
    // default from the first bot, while wecom's default stays. Its keywords are stored trimmed,
    // and the empty one is dropped.
    const auto web = addBot(http, admin, {{"name", "网页默认"}, {"channel_types", json::array{"web"}}, {"is_default", true}});
    const auto wecom = addBot(http, admin, {{"name", "企微默认"}, {"channel_types", json::array{"wecom"}}, {"is_default", true}});
    const auto web2 = addBot(http, admin,
                             {{"name", "售后"}, {"channel_types", json::array{"web", "douyin"}}, {"is_default", true},
                              {"routing_keywords", json::array{" 退款 ", "", "投诉"}}});
    auto bots = botsOf(http, admin);
    EXPECT_FALSE(botById(bots, web).at("is_default").as_bool()) << "a new web default clears the old one";
    EXPECT_TRUE(botById(bots, wecom).at("is_default").as_bool()) << "defaults of other channels stay";
    EXPECT_EQ(botById(bots, web2).at("routing_keywords"), (json::array{"退款", "投诉"}));

    // Knowledge entries of the bot are counted; read-only fields sent back are ignored.
    auto db = server.db();
    // Two entries for web2 are inserted directly, so qa_count must come from counting rows.
    for (int i = 0; i < 2; ++i) {
        db->exec("INSERT INTO knowledge_entries (tenant_id, bot_id, question, answer, created_at, updated_at) "
                 "VALUES (1, ?, ?, 'a', '2026-01-01T00:00:00', '2026-01-01T00:00:00')",
                 web2, "q" + std::to_string(i));
    }
    auto listed = botById(botsOf(http, admin), web2);
    EXPECT_EQ(listed.at("qa_count").as_int64(), 2);
    // The listed object is sent back with active changed and with qa_count and id altered. Only
    // active takes effect.
    listed["active"] = false;
    listed["qa_count"] = 99;
    listed["id"] = 12345;
    ASSERT_EQ(http.put("/api/bots/" + std::to_string(web2), listed, admin).status, 200);
    listed = botById(botsOf(http, admin), web2);
    EXPECT_FALSE(listed.at("active").as_bool());
    EXPECT_EQ(listed.at("qa_count").as_int64(), 2);

    // A name that is blank after trimming is refused. A channel_types string is accepted as a
    // one-item list.
    EXPECT_EQ(http.post("/api/bots", json::object{{"name", "  "}}, admin).status, 400);
    EXPECT_EQ(http.post("/api/bots", json::object{{"name", "x"}, {"channel_types", "web"}}, admin).status, 200)
        << "a text is read as a list";

    // Tenant walls.
    const auto admin2 = server.login("admin2");
    // Another tenant sees no bots and gets 404, not 403, for this tenant's bot, so its existence
    // is not revealed.
    EXPECT_TRUE(botsOf(http, admin2).empty());
    EXPECT_EQ(http.put("/api/bots/" + std::to_string(web2), json::object{{"name", "x"}}, admin2).status, 404);
    EXPECT_EQ(http.del("/api/bots/" + std::to_string(web2), admin2).status, 404);
    EXPECT_EQ(http.get("/api/bots", server.login("agent1")).status, 403);

    // Deleting a bot moves its entries to the shared knowledge with bot_id NULL and reports how
    // many moved.
    auto r = http.del("/api/bots/" + std::to_string(web2), admin);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json.at("moved_entries").as_int64(), 2);
    EXPECT_EQ(*db->scalarInt("SELECT COUNT(*) FROM knowledge_entries WHERE tenant_id = 1 AND bot_id IS NULL "
                             "AND question IN ('q0', 'q1')"),
              2);
    // Four bots were created: web, wecom, web2 and "x". Deleting web2 leaves three.
    EXPECT_EQ(botsOf(http, admin).size(), 3u);
}

TEST(Bots, TheRoutedBotAnswersFromItsKnowledgeWithItsPersona) {
    LoopbackHttpServer model([](const HttpRequestIn&) {
        return LoopbackHttpServer::text(200, R"({"choices":[{"index":0,"message":{"role":"assistant","content":"模型回答"}}]})");
    });
    // Points the LLM at the loopback server and allows outbound calls to 127.0.0.1.
    TestServer server({.configure = [&model](Config& c) {
        c.llmBaseUrl = model.baseUrl() + "/v1";
        c.llmModel = "platform-model";
        c.outboundAllow = {"127.0.0.1/32"};
        c.llmTimeoutMs = 2000;
    }});
    auto http = server.http();
    const auto admin = server.login("admin");
    const auto sales = addBot(http, admin,
                              {{"name", "售前小李"}, {"description", "你是售前顾问小李，只谈产品选购。"},
                               {"routing_keywords", json::array{"选购"}}});
    addBot(http, admin, {{"name", "默认"}, {"description", "你是默认客服。"}, {"is_default", true}});
    auto db = server.db();
    db->exec("INSERT INTO knowledge_entries (tenant_id, bot_id, question, answer, created_at, updated_at) "
             "VALUES (1, ?, '选购哪款扫地机', '售前专属：推荐 X1', '2026-01-01T00:00:00', '2026-01-01T00:00:00')",
             sales);

    // ask opens a fresh chat per client id and sends one message. It then waits up to four seconds
    // for a message frame from sender ai, skipping other frames. "(no answer)" makes a timeout
    // show up as a readable mismatch.
    auto ask = [&](const std::string& clientId, const std::string& text) {
        auto id = startChat(http, 1, clientId);
        auto ws = visitorSocket(server.port(), id);
        sendFrame(*ws, {{"type", "message"}, {"content", text}});
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(4);
        while (std::chrono::steady_clock::now() < deadline) {
            auto frame = waitFor(*ws, "message");
            if (frame && str(*frame, "sender") == "ai") return str(*frame, "content");
        }
        return std::string("(no answer)");
    };
    // 选购 routes to the sales bot, and the visitor gets its entry's answer verbatim.
    EXPECT_EQ(ask("c-a", "选购哪款扫地机"), "售前专属：推荐 X1") << "keyword routes to the bot, its entry answers";
    // This question has no keyword and no entry, so the default bot takes it and the model
    // answers.
    EXPECT_EQ(ask("c-b", "火星上的重力有多大"), "模型回答");
    auto prompts = model.requestBodies();
    ASSERT_FALSE(prompts.empty());
    // The last model request must carry the default bot's description as its system prompt.
    EXPECT_NE(prompts.back().find("你是默认客服。"), std::string::npos) << "the default bot's persona is the system prompt";
}

} // namespace qvo::test

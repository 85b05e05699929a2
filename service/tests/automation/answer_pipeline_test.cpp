// The answer pipeline as one list of stages: its order, and which stage decides for a message.
#include "conversation/answer_pipeline.h"
#include "conversation/chat_fixture.h"

namespace qvo::test {
namespace json = boost::json;
using conversation::Answer;

TEST(AnswerPipeline, EachStageDecidesInOrder) {
    // The standard pipeline has five stages, in this order. The cases below show that the first
    // stage to decide ends the run.
    auto pipeline = conversation::AnswerPipeline::standard();
    EXPECT_EQ(pipeline.stageNames(),
              (std::vector<std::string>{"ai_switch", "transfer_rules", "bot", "knowledge", "fallback"}));

    TestServer server;
    auto db = server.db();
    // Seeds a bot that routes on the keyword 售后 and uses its description as persona, plus two
    // knowledge entries bound to that bot.
    db->exec("INSERT INTO bots (tenant_id, name, description, routing_keywords, created_at, updated_at) "
             "VALUES (1, '售后', '你是售后', '[\"售后\"]', '2026-01-01T00:00:00', '2026-01-01T00:00:00')");
    const auto bot = *db->scalarInt("SELECT id FROM bots WHERE name = '售后'");
    db->exec("INSERT INTO knowledge_entries (tenant_id, bot_id, question, answer, created_at, updated_at) "
             "VALUES (1, ?, '售后电话是多少', '售后专线 400', '2026-01-01T00:00:00', '2026-01-01T00:00:00')",
             bot);
    db->exec("INSERT INTO knowledge_entries (tenant_id, bot_id, question, answer, created_at, updated_at) "
             "VALUES (1, ?, '紫色独角兽价格', '只在售后机器人里', '2026-01-01T00:00:00', '2026-01-01T00:00:00')",
             bot);

    // routedBot -1 skips the bot check. 0 expects that no bot was routed.
    struct Case {
        const char* what;
        bool aiEnabled;
        const char* text;
        const char* stage;
        Answer::Kind kind;
        const char* trigger;
        std::int64_t routedBot; // -1: not checked
    };
    // The fourth text holds no routing keyword, so no bot is chosen. The pipeline then does not
    // use that bot's own entry, and the fallback answers.
    const Case cases[] = {
        {"switched off: everything goes to the queue", false, "售后电话是多少", "ai_switch", Answer::Kind::Transfer,
         "ai_disabled", -1},
        {"a transfer rule before any bot", true, "售后电话是多少，转人工", "transfer_rules", Answer::Kind::Transfer,
         "explicit_request", -1},
        {"routed bot's knowledge answers", true, "售后电话是多少", "knowledge", Answer::Kind::Reply, "", bot},
        {"no bot: the bot's entries stay out", true, "紫色独角兽价格", "fallback", Answer::Kind::Reply, "", 0},
    };
    for (const auto& c : cases) {
        // ai_enabled is passed as the string "1" or "0", not a boolean.
        json::object settings{{"ai_enabled", c.aiEnabled ? "1" : "0"}};
        conversation::AnswerContext ctx{*db, 1, "conv-x", 0, "web", "", "zh", c.text, settings};
        // run writes the routed bot id and persona into ctx, which the checks read afterwards.
        auto answer = pipeline.run(ctx);
        EXPECT_EQ(answer.stage, c.stage) << c.what;
        EXPECT_EQ(answer.kind, c.kind) << c.what;
        EXPECT_EQ(answer.trigger, c.trigger) << c.what;
        if (c.routedBot >= 0) EXPECT_EQ(ctx.botId, c.routedBot) << c.what;
        // When a bot was routed, the persona is that bot's description.
        if (c.routedBot > 0) EXPECT_EQ(ctx.persona, "你是售后") << c.what;
    }
}

} // namespace qvo::test

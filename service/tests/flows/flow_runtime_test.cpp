// The flow engine against the service's real parts: knowledge, intents, the outbound guard and a
// local HTTP server standing in for a tenant's interface.
#include "flows/flow_effects.h"
#include "flows/flow_fixture.h"
#include "flows/flow_runtime.h"
#include "support/loopback_http_server.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace qvo::test {
namespace json = boost::json;
using flows::FlowOutcome;

namespace {

struct Engine {
    // Replaces the outbound allow list with one single-host loopback range. The local API server
    // below can be reached, while the redirect target in the API test is another loopback host,
    // falls outside the range and is refused.
    TestServer server{{.configure = [](Config& c) { c.outboundAllow = {"127.0.0.1/32"}; }}};
    store::Database::Handle db = server.db();
    // The effects run on the server's own services and database handle, so nodes see the knowledge
    // and intent rows the tests insert through db. Those rows use tenant 1, the same value passed
    // here.
    flows::ServiceEffects effects{server.services(), *db, 1, {}, false};

    // Builds the graph with the fixture's graph helper and runs it with text as the customer's
    // message. All runs of one Engine share the same effects and database.
    FlowOutcome run(const json::array& nodes, const json::array& edges, const std::string& text) {
        return flows::runFlow(graph(nodes, edges), text, "", effects);
    }
};

// Lists each recorded step's type in order, which is how the tests compare the path a run took
// through the graph.
std::vector<std::string> types(const FlowOutcome& o) {
    std::vector<std::string> out;
    for (const auto& s : o.steps) out.push_back(s.type);
    return out;
}

} // namespace

TEST(FlowRuntime, EachNodeTypeAndEdgeRule) {
    Engine e;
    // The question matches the text of the "knowledge answers" case word for word. The miss case
    // sends a question with nothing in common.
    e.db->exec("INSERT INTO knowledge_entries (tenant_id, question, answer, created_at, updated_at) VALUES "
               "(1, '紫水晶门店营业时间', '紫水晶门店每天 9 点到 21 点营业', '2026-01-01T00:00:00', '2026-01-01T00:00:00')");
    // Two intents with one sample each. The intent case sends the 查快递 sample verbatim and expects
    // the edge labelled with that intent's name.
    e.db->exec("INSERT INTO intent_categories (tenant_id, name, created_at) VALUES (1, '查快递', '2026-01-01T00:00:00'), "
               "(1, '开发票', '2026-01-01T00:00:00')");
    e.db->exec("INSERT INTO intent_samples (tenant_id, intent_id, text, created_at) SELECT 1, id, '我的快递到哪了', "
               "'2026-01-01T00:00:00' FROM intent_categories WHERE tenant_id = 1 AND name = '查快递'");
    e.db->exec("INSERT INTO intent_samples (tenant_id, intent_id, text, created_at) SELECT 1, id, '帮我开一张增值税发票', "
               "'2026-01-01T00:00:00' FROM intent_categories WHERE tenant_id = 1 AND name = '开发票'");

    // Shared by both condition cases. The hit sends 我想退货, which contains 退货, the label of its
    // edge. The miss sends 你好, which matches neither keyword, so the unlabelled edge is taken.
    const json::object refund{{"keywords", json::array{"退款", "退货"}}};
    // A null reply or an empty step list means that check is skipped for the case.
    struct Case {
        const char* what;
        json::array nodes;
        json::array edges;
        const char* text;
        const char* status;
        const char* reply;
        std::vector<std::string> steps;
    };
    // In the first case {customer} is replaced by the message, and consecutive message texts are
    // joined by a newline. 您好，{customer} with 在吗 gives 您好，在吗, then the second line.
    const Case cases[] = {
        {"chained messages merge into one reply",
         {node("s", "start"), node("a", "message", {{"text", "您好，{customer}"}}), node("b", "message", {{"text", "还有别的吗？"}})},
         {edge("s", "a"), edge("a", "b")}, "在吗", "completed", "您好，在吗\n还有别的吗？",
         {"start", "message", "message"}},
        {"condition keyword follows its edge",
         {node("s", "start"), node("c", "condition", refund), node("m", "message", {{"text", "退款指引"}}),
          node("t", "transfer", {{"text", "正在转接"}})},
         {edge("s", "c"), edge("c", "m", "退货"), edge("c", "t")}, "我想退货", "completed", "退款指引",
         {"start", "condition", "message"}},
        {"condition miss takes the unlabelled edge",
         {node("s", "start"), node("c", "condition", refund), node("m", "message", {{"text", "退款指引"}}),
          node("t", "transfer", {{"text", "正在转接"}})},
         {edge("s", "c"), edge("c", "m", "退款"), edge("c", "t")}, "你好", "transferred", "正在转接",
         {"start", "condition", "transfer"}},
        {"intent routes by the intent's name",
         {node("s", "start"), node("i", "intent"), node("a", "message", {{"text", "物流查询"}}),
          node("b", "message", {{"text", "其他问题"}})},
         {edge("s", "i"), edge("i", "a", "查快递"), edge("i", "b")}, "我的快递到哪了", "completed", "物流查询",
         {"start", "intent", "message"}},
        {"knowledge answers",
         {node("s", "start"), node("k", "knowledge")}, {edge("s", "k")}, "紫水晶门店营业时间", "completed",
         "紫水晶门店每天 9 点到 21 点营业", {"start", "knowledge"}},
        {"knowledge miss goes on along the default",
         {node("s", "start"), node("k", "knowledge"), node("m", "message", {{"text", "没找到答案"}})},
         {edge("s", "k"), edge("k", "m")}, "量子纠缠的原理", "completed", "没找到答案",
         {"start", "knowledge", "message"}},
        {"llm without a model says nothing and goes on",
         {node("s", "start"), node("l", "llm", {{"prompt", "回答：{customer}"}}), node("m", "message", {{"text", "兜底"}})},
         {edge("s", "l"), edge("l", "m")}, "你好", "completed", "兜底", {"start", "llm", "message"}},
        {"approval stops the run with its notice",
         {node("s", "start"), node("p", "approval", {{"text", "已提交审批"}}), node("m", "message", {{"text", "通过"}})},
         {edge("s", "p"), edge("p", "m", "同意")}, "申请退款", "pending_approval", "已提交审批",
         {"start", "approval"}},
        {"a loop ends as failed at the step limit",
         {node("s", "start"), node("a", "message", {{"text", "a"}}), node("b", "message", {{"text", "b"}})},
         {edge("s", "a"), edge("a", "b"), edge("b", "a")}, "x", "failed", nullptr, {}},
        {"a start without exits says nothing", {node("s", "start")}, {}, "x", "completed", "", {"start"}},
    };
    for (const auto& c : cases) {
        auto out = e.run(c.nodes, c.edges, c.text);
        // The run's msg is printed on a mismatch to show why the run ended as it did.
        EXPECT_EQ(out.status, c.status) << c.what << " " << out.msg;
        if (c.reply) EXPECT_EQ(out.reply, c.reply) << c.what;
        // Only the loop case leaves steps empty. Its step count is checked against the limit below
        // instead.
        if (!c.steps.empty()) EXPECT_EQ(types(out), c.steps) << c.what;
    }
    // Index 8 is the loop case, so reordering the cases changes what this checks.
    auto loop = e.run(cases[8].nodes, cases[8].edges, "x");
    // A two-message cycle never ends on its own, so the run records exactly kStepLimit steps
    // before it stops as failed.
    EXPECT_EQ(static_cast<int>(loop.steps.size()), flows::kStepLimit);
    EXPECT_NE(loop.msg.find("步数上限"), std::string::npos);
}

TEST(FlowRuntime, ApprovalResumesAlongTheDecision) {
    Engine e;
    // The after node is not connected in the first graph. Only the second graph uses it, as
    // nodes[4].
    json::array nodes{node("s", "start"),
                      node("p", "approval", {{"text", "已提交"}, {"reject_text", "未通过：{customer}"}}),
                      node("ok", "message", {{"text", "已为您办理"}}), node("t", "transfer", {{"text", "转人工处理"}}),
                      node("after", "message", {{"text", "感谢等待"}})};
    json::array edges{edge("s", "p"), edge("p", "ok", "同意"), edge("p", "t", "拒绝")};
    auto g = graph(nodes, edges);
    auto paused = flows::runFlow(g, "退押金", "", e.effects);
    ASSERT_EQ(paused.status, "pending_approval");
    // Resuming from a JSON round trip checks that the stored form carries everything resumeFlow
    // needs.
    auto state = flows::FlowRunState::fromJson(paused.state.toJson()); // as stored and read back

    // Both decisions resume from the same saved state, each independently.
    auto approved = flows::resumeFlow(g, state, true, "", e.effects);
    EXPECT_EQ(approved.status, "completed");
    EXPECT_EQ(approved.reply, "已为您办理");
    auto rejected = flows::resumeFlow(g, state, false, "", e.effects);
    EXPECT_EQ(rejected.status, "transferred");
    // The resume gets an empty message, yet {customer} in reject_text becomes 退押金. So the original
    // text travels inside the state, and the transfer text follows on a new line.
    EXPECT_EQ(rejected.reply, "未通过：退押金\n转人工处理");
    // The first step of a resumed run records the decision taken.
    EXPECT_EQ(rejected.steps.front().action, "rejected");

    // Only an unlabelled exit: both decisions continue along it.
    auto plain = graph(json::array{nodes[0], nodes[1], nodes[4]}, json::array{edge("s", "p"), edge("p", "after")});
    auto paused2 = flows::runFlow(plain, "x", "", e.effects);
    for (bool decision : {true, false}) {
        // The state is passed here without the JSON round trip.
        auto out = flows::resumeFlow(plain, paused2.state, decision, "", e.effects);
        EXPECT_NE(out.reply.find("感谢等待"), std::string::npos) << decision;
    }
}

TEST(FlowRuntime, ApiNodeCallsThroughTheGuard) {
    // Atomic because the handler runs on the server's thread while the test reads and resets the
    // count.
    std::atomic<int> calls{0};
    std::mutex seenMutex;
    std::vector<std::string> targets, auths;
    // Records each request's target and Authorization header, then picks an answer by path prefix.
    LoopbackHttpServer api([&](const HttpRequestIn& req) {
        // n counts from 1 after each reset, so /flaky fails on odd calls. The first call gets 503
        // and the second succeeds.
        const int n = ++calls;
        {
            std::lock_guard lock(seenMutex);
            targets.emplace_back(req.target());
            auths.emplace_back(req[boost::beast::http::field::authorization]);
        }
        std::string target(req.target());
        if (target.starts_with("/flaky") && n % 2 == 1) return LoopbackHttpServer::text(503, "busy");
        if (target.starts_with("/down")) return LoopbackHttpServer::text(500, "down");
        // Sleeps 2.5 s, longer than the node's time-out of 1, so the node gives up before any
        // answer arrives.
        if (target.starts_with("/slow")) std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        if (target.starts_with("/huge")) return LoopbackHttpServer::text(200, std::string(400 * 1024, 'x'), "text/plain");
        if (target.starts_with("/redirect")) {
            auto r = LoopbackHttpServer::text(302, "");
            r.set(boost::beast::http::field::location, "http://127.0.0.2:9/secret");
            return r;
        }
        // The default answer echoes the request body as a JSON string, so the message node can
        // show exactly what the API node sent. Its state field feeds success_text.
        return LoopbackHttpServer::text(200, R"({"state":"已发货","echo":)" + json::serialize(json::value(req.body())) + "}");
    });
    Engine e;
    // Default API node config with {customer} in the URL, body and header. Keys in extra replace
    // these defaults, such as retries or method.
    auto apiNode = [&](const std::string& path, json::object extra = {}) {
        json::object config{{"url", api.baseUrl() + path},
                            {"method", "POST"},
                            {"body", R"({"q":"{customer}"})"},
                            {"headers", R"({"Authorization":"Bearer {customer}"})"},
                            {"timeout", 1},
                            {"success_text", "订单{node_api.json.state}"},
                            {"fallback", "接口暂不可用"}};
        for (auto& [k, v] : extra) config[k] = v;
        return config;
    };
    // Start, then the API node, then a message printing the echoed body. Each reply has the API
    // node's text on its first line and the echo on its second.
    auto run = [&](const json::object& config, const std::string& text) {
        return e.run({node("s", "start"), node("api", "api", config),
                       node("m", "message", {{"text", "原文 {node_api.json.echo}"}})},
                     {edge("s", "api"), edge("api", "m")}, text);
    };

    // The customer text carries a quote, a slash with a dot segment, a query, and a CR LF followed
    // by a header line.
    auto ok = run(apiNode("/order/{customer}"), "a\"b/../admin?x=1\r\nX-Injected: 1");
    // steps[1] is the API node; its status holds the HTTP status.
    EXPECT_EQ(ok.steps[1].status, 200);
    EXPECT_EQ(ok.reply.substr(0, ok.reply.find('\n')), "订单已发货");
    // In the body the text is JSON-escaped: the quote becomes \" and CR LF become \r\n, so the
    // body stays valid JSON.
    EXPECT_NE(ok.reply.find(R"(原文 {"q":"a\"b/../admin?x=1\r\nX-Injected: 1"})"), std::string::npos) << ok.reply;
    {
        std::lock_guard lock(seenMutex);
        // In the path every reserved character is percent-encoded, so the text cannot leave the
        // /order/ segment, add a query or split the request.
        EXPECT_EQ(targets.back(), "/order/a%22b%2F..%2Fadmin%3Fx%3D1%0D%0AX-Injected%3A%201");
        // In the header the CR and LF are dropped and the rest kept, so no new header line can
        // start.
        EXPECT_EQ(auths.back(), "Bearer a\"b/../admin?x=1X-Injected: 1");
    }

    // Reset so the /flaky parity starts with a failing call.
    calls = 0;
    auto flaky = run(apiNode("/flaky", {{"retries", 2}, {"method", "GET"}}), "x");
    EXPECT_EQ(flaky.steps[1].status, 200) << "503, then a retry that succeeds";
    // Two calls, not three: retrying stops at the first success.
    EXPECT_EQ(calls.load(), 2);
    calls = 0;
    auto noRetry = run(apiNode("/flaky", {{"retries", 0}, {"method", "GET"}}), "x");
    EXPECT_EQ(noRetry.steps[1].status, 503);
    EXPECT_EQ(noRetry.reply.substr(0, noRetry.reply.find('\n')), "接口暂不可用");
    // With no retries the single 503 stands, and the fallback text replaces success_text.
    EXPECT_EQ(calls.load(), 1);

    struct Failure {
        const char* path;
        const char* what;
    };
    // Each failure still completes the run. The API node records its error, replies with the
    // fallback, and the flow goes on.
    for (auto f : {Failure{"/slow", "slower than the node's time-out"}, Failure{"/huge", "an answer over the cap"},
                   Failure{"/redirect", "a redirect to a refused address"}}) {
        auto out = run(apiNode(f.path, {{"method", "GET"}}), "x");
        EXPECT_EQ(out.reply.substr(0, out.reply.find('\n')), "接口暂不可用") << f.what;
        EXPECT_FALSE(out.steps[1].error.empty()) << f.what;
        EXPECT_EQ(out.status, "completed") << f.what;
    }
    // Retries stay within 0..3 and time-outs within 1..60 whatever the node says.
    calls = 0;
    run(apiNode("/down", {{"retries", 9}, {"method", "GET"}}), "x");
    // /down always answers 500, so every try is spent: one first try plus 3 retries makes 4 calls,
    // not 10.
    EXPECT_EQ(calls.load(), 4);
}

} // namespace qvo::test

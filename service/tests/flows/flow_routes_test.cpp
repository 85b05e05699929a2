// The flow calls over HTTP: save checks, tenant walls, publishing into visitors' conversations, the
// side-effect-free debug run, and approvals resuming runs.
#include "conversation/chat_fixture.h"
#include "flows/flow_fixture.h"

#include <gtest/gtest.h>

#include <mutex>
#include <thread>

namespace qvo::test {
namespace json = boost::json;

namespace {

// Saving a flow answers 200, not 201. at("id") throws if the reply carries no id.
std::int64_t saveFlow(const HttpClient& http, const std::string& token, const json::object& body) {
    auto r = http.post("/api/flows", body, token);
    EXPECT_EQ(r.status, 200u) << r.body;
    return r.json.at("id").as_int64();
}

// An ASSERT inside a void helper returns only from the helper, so the calling test carries on
// after a failed publish.
void publish(const HttpClient& http, const std::string& token, std::int64_t id) {
    auto r = http.post("/api/flows/" + std::to_string(id) + "/publish", json::object{}, token);
    ASSERT_EQ(r.status, 200u) << r.body;
}

// The first answer of the automatic side to the visitor's message (empty when none came).
std::string ask(WsClient& ws, const std::string& text) {
    // Waits up to five seconds in total. Message frames whose sender is not "ai" are skipped, and
    // a wait that returns nothing just starts the next try until the deadline.
    sendFrame(ws, {{"type", "message"}, {"content", text}});
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        auto frame = waitFor(ws, "message");
        if (frame && str(*frame, "sender") == "ai") return str(*frame, "content");
    }
    return {};
}

// Start leads to a condition with two keywords. Only the "退款" exit is labelled and goes to the
// message node. The unlabelled exit to the transfer node takes every other text.
json::object refundFlow(const std::string& refundText) {
    return flowBody("退款流程",
                    {node("s", "start"), node("c", "condition", {{"keywords", json::array{"退款", "退货"}}}),
                     node("m", "message", {{"text", refundText}}), node("t", "transfer", {{"text", "正在为您转接人工坐席"}})},
                    {edge("s", "c"), edge("c", "m", "退款"), edge("c", "t")});
}

// Collects events from subscriber threads under the mutex, like Recorder in the events tests.
struct EventLog {
    std::mutex mutex;
    std::vector<events::Event> seen;
    void add(const events::Event& e) {
        std::lock_guard lock(mutex);
        seen.push_back(e);
    }
    // Events are published just after the socket frames of the same change: wait a moment for them.
    std::vector<events::Event> awaiting(const std::string& type, std::size_t count) {
        // Polls for up to two seconds (100 rounds of 20 ms) and returns what arrived even if it is
        // fewer than count, so callers check the size.
        for (int i = 0; i < 100 && of(type).size() < count; ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        return of(type);
    }
    // Filters under the lock and keeps publication order, which later checks rely on.
    std::vector<events::Event> of(const std::string& type) {
        std::lock_guard lock(mutex);
        std::vector<events::Event> out;
        for (const auto& e : seen)
            if (e.type == type) out.push_back(e);
        return out;
    }
};

} // namespace

TEST(FlowRoutes, SaveChecksAndTenantWalls) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    const auto other = server.login("admin2");

    auto bad = http.post("/api/flows",
                         flowBody("坏流程", {node("s", "start"), node("x", "warp")}, {edge("s", "x")}), admin);
    EXPECT_EQ(bad.status, 400u);
    // The error detail names the node with the unknown type in 「」 brackets.
    EXPECT_NE(bad.detail().find("「x」"), std::string::npos) << bad.detail();
    // A blank name is refused even though the empty canvas would pass the graph checks.
    EXPECT_EQ(http.post("/api/flows", flowBody("  ", {}, {}), admin).status, 400u);

    const auto id = saveFlow(http, admin, refundFlow("退款指引"));
    auto list = http.get("/api/flows", admin);
    ASSERT_EQ(list.status, 200u);
    // This is the only flow on a fresh server, so it is the first item, still a draft until
    // published.
    const auto& item = list.json.at("items").as_array().at(0).as_object();
    EXPECT_EQ(item.at("name").as_string(), "退款流程");
    EXPECT_EQ(item.at("status").as_string(), "draft");
    EXPECT_EQ(item.at("edges").as_array().size(), 3u);

    const auto path = "/api/flows/" + std::to_string(id);
    // The other tenant sees an empty list, and every route on this flow's id answers it with 404.
    // An agent of the owning tenant gets 403.
    EXPECT_EQ(http.get("/api/flows", other).json.at("items").as_array().size(), 0u);
    EXPECT_EQ(http.put(path, refundFlow("x"), other).status, 404u);
    EXPECT_EQ(http.post(path + "/publish", json::object{}, other).status, 404u);
    EXPECT_EQ(http.post(path + "/debug", json::object{{"text", "退款"}}, other).status, 404u);
    EXPECT_EQ(http.get(path + "/runs", other).status, 404u);
    EXPECT_EQ(http.get(path + "/schedules", other).status, 404u);
    EXPECT_EQ(http.get("/api/flows", server.login("agent1")).status, 403u);
}

TEST(FlowRoutes, PublishedFlowAnswersVisitorsAndDraftsDoNotChangeIt) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    const auto id = saveFlow(http, admin, refundFlow("已收到您的退款申请"));

    auto before = visitorSocket(server.port(), startChat(http, 1, "v-before"));
    // Before publishing, the visitor's reply is not the flow's text.
    EXPECT_NE(ask(*before, "我要退款"), "已收到您的退款申请") << "a draft does not run";

    publish(http, admin, id);
    auto refund = visitorSocket(server.port(), startChat(http, 1, "v-refund"));
    EXPECT_EQ(ask(*refund, "我要退款"), "已收到您的退款申请");

    const auto other = startChat(http, 1, "v-other");
    auto ws = visitorSocket(server.port(), other);
    // This text matches no keyword, so the default exit runs the transfer node. The polling then
    // allows up to about 2.5 seconds for the conversation to reach "waiting".
    EXPECT_EQ(ask(*ws, "你们几点下班"), "正在为您转接人工坐席");
    for (int i = 0; i < 50 && server.db()->scalarText("SELECT status FROM conversations WHERE id = ?", other) != "waiting"; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(server.db()->scalarText("SELECT status FROM conversations WHERE id = ?", other), "waiting");

    // Saving a changed draft keeps the published copy running.
    ASSERT_EQ(http.put("/api/flows/" + std::to_string(id), refundFlow("新的草稿文案"), admin).status, 200u);
    // Saving a change puts the flow back to "draft", while visitors keep getting the published
    // text.
    auto list = http.get("/api/flows", admin);
    EXPECT_EQ(list.json.at("items").as_array().at(0).at("status").as_string(), "draft");
    auto later = visitorSocket(server.port(), startChat(http, 1, "v-later"));
    EXPECT_EQ(ask(*later, "退款怎么弄"), "已收到您的退款申请");

    auto runs = http.get("/api/flows/" + std::to_string(id) + "/runs", admin);
    ASSERT_EQ(runs.status, 200u);
    // Three runs exist, one each for v-refund, v-other and v-later; the conversation opened before
    // publishing ran none. The transfer was the middle of the three, so it sits at index 1
    // whichever way the list is ordered.
    EXPECT_EQ(runs.json.at("items").as_array().size(), 3u);
    EXPECT_EQ(runs.json.at("items").as_array().at(1).at("status").as_string(), "transferred");
}

TEST(FlowRoutes, DebugRunsTheSavedFlowWithoutSideEffects) {
    TestServer server; // no outbound allowances: loopback is refused by the guard
    auto http = server.http();
    const auto admin = server.login("admin");
    auto db = server.db();
    // The entry's question equals the debug text once trimmed, so the knowledge node finds it.
    db->exec("INSERT INTO knowledge_entries (tenant_id, question, answer, created_at, updated_at) VALUES "
             "(1, '青柠会员积分怎么兑换', '在会员中心兑换', '2026-01-01T00:00:00', '2026-01-01T00:00:00')");
    // The api node's URL goes to loopback, which the outbound guard refuses, so the node returns
    // its fallback text.
    const auto id = saveFlow(
        http, admin,
        flowBody("调试", {node("s", "start"), node("k", "knowledge"),
                         node("a", "api", {{"url", "http://127.0.0.1:9/hook?q={customer}"}, {"fallback", "接口不可用"}}),
                         node("p", "approval", {{"text", "待审批"}})},
                 {edge("s", "k"), edge("k", "a"), edge("a", "p")}));
    // Counts runs, knowledge hits, messages and conversations. A debug run must leave all four
    // unchanged.
    const auto counts = [&] {
        return std::make_tuple(*db->scalarInt("SELECT COUNT(*) FROM flow_runs"),
                               *db->scalarInt("SELECT COALESCE(SUM(hit_count), 0) FROM knowledge_entries"),
                               *db->scalarInt("SELECT COUNT(*) FROM messages"),
                               *db->scalarInt("SELECT COUNT(*) FROM conversations"));
    };
    const auto before = counts();
    auto r = http.post("/api/flows/" + std::to_string(id) + "/debug", json::object{{"text", " 青柠会员积分怎么兑换 "}}, admin);
    ASSERT_EQ(r.status, 200u) << r.body;
    const auto& steps = r.json.at("steps").as_array();
    // Four steps, one per node, starting with start.
    ASSERT_EQ(steps.size(), 4u);
    EXPECT_EQ(steps[1].at("hit").as_string(), "命中");
    EXPECT_EQ(steps[2].at("status").as_int64(), 0) << "the guard refused the call";
    EXPECT_FALSE(steps[2].at("error").as_string().empty());
    EXPECT_EQ(steps[3].at("action").as_string(), "pending");
    // The reply joins each node's text with newlines: the knowledge answer, the api fallback, then
    // the approval text.
    EXPECT_EQ(r.json.at("reply").as_string(), "在会员中心兑换\n接口不可用\n待审批");
    EXPECT_FALSE(r.json.at("msg").as_string().empty());
    EXPECT_EQ(counts(), before) << "debug stores nothing, counts no hit, sends nothing";
    // A text of only spaces is refused with 400.
    EXPECT_EQ(http.post("/api/flows/" + std::to_string(id) + "/debug", json::object{{"text", "  "}}, admin).status, 400u);
}

TEST(FlowRoutes, ApprovalResumesTheConversationBothWays) {
    EventLog log;
    TestServer server;
    // log is declared before server, so it outlives the server and the subscription that captures
    // it.
    server.services().events.subscribe("flow.", [&log](const events::Event& e) { log.add(e); });
    auto http = server.http();
    const auto admin = server.login("admin");
    // The expectations below show approving follows the edge to ok and rejecting the edge to t.
    const auto id = saveFlow(
        http, admin,
        flowBody("审批", {node("s", "start"), node("p", "approval", {{"text", "已提交审批"}, {"reject_text", "很抱歉未通过"}}),
                         node("ok", "message", {{"text", "已为您办理"}}), node("t", "transfer", {{"text", "转人工"}})},
                 {edge("s", "p"), edge("p", "ok", "同意"), edge("p", "t", "拒绝")}));
    publish(http, admin, id);

    auto yes = startChat(http, 1, "v-yes");
    auto wsYes = visitorSocket(server.port(), yes);
    EXPECT_EQ(ask(*wsYes, "申请退押金"), "已提交审批");
    auto no = startChat(http, 1, "v-no");
    auto wsNo = visitorSocket(server.port(), no);
    EXPECT_EQ(ask(*wsNo, "申请延期"), "已提交审批");

    // Both runs wait for a decision. They are keyed by conversation so each can be decided on its
    // own.
    auto runs = http.get("/api/flows/" + std::to_string(id) + "/runs", admin).json.at("items").as_array();
    ASSERT_EQ(runs.size(), 2u);
    std::map<std::string, std::int64_t> runOf;
    for (const auto& r : runs) {
        EXPECT_EQ(r.at("status").as_string(), "pending_approval");
        runOf[std::string(r.at("session_id").as_string())] = r.at("id").as_int64();
    }
    EXPECT_EQ(log.awaiting("flow.approval.pending", 2).size(), 2u);

    const auto approve = [&](std::int64_t run, bool approved, const std::string& token) {
        return http.post("/api/flows/runs/" + std::to_string(run) + "/approve",
                         json::object{{"approved", approved}, {"note", ""}}, token);
    };
    // The other tenant's attempt answers 404 and leaves the run undecided, so the admin's approval
    // below still succeeds.
    EXPECT_EQ(approve(runOf[yes], true, server.login("admin2")).status, 404u) << "another tenant's run";

    auto r = approve(runOf[yes], true, admin);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json.at("reply").as_string(), "已为您办理");
    // The approved reply is also pushed to the visitor's socket.
    auto frame = waitFor(*wsYes, "message");
    ASSERT_TRUE(frame);
    EXPECT_EQ(str(*frame, "content"), "已为您办理");
    // A second decision on the same run answers 409.
    EXPECT_EQ(approve(runOf[yes], false, admin).status, 409u) << "decided once";

    auto rejected = approve(runOf[no], false, admin);
    ASSERT_EQ(rejected.status, 200u);
    // Rejection sends reject_text and then the transfer node's text, newline-joined, and the
    // conversation goes to "waiting".
    EXPECT_EQ(rejected.json.at("reply").as_string(), "很抱歉未通过\n转人工");
    EXPECT_EQ(server.db()->scalarText("SELECT status FROM conversations WHERE id = ?", no), "waiting");

    // The done events follow decision order: first the approved run, then the rejected run that
    // ended in a transfer.
    auto done = log.awaiting("flow.approval.done", 2);
    ASSERT_EQ(done.size(), 2u);
    EXPECT_EQ(done[0].data.at("session_id").as_string(), yes);
    EXPECT_TRUE(done[0].data.at("approved").as_bool());
    EXPECT_EQ(done[1].data.at("status").as_string(), "transferred");
    // The later-started run (v-no) is listed first, so index 0 is the transferred run and index 1
    // the completed one.
    auto after = http.get("/api/flows/" + std::to_string(id) + "/runs", admin).json.at("items").as_array();
    EXPECT_EQ(after.at(0).at("status").as_string(), "transferred");
    EXPECT_EQ(after.at(1).at("status").as_string(), "completed");
}

} // namespace qvo::test

namespace qvo::test {

// A channel's flow list decides which flow runs for its conversations, in its order; conversations
// without a channel run the tenant's most recently published flow.
TEST(FlowRoutes, TheChannelsFlowListChoosesTheFlowInItsOrder) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    // Both flows are published; newer is published last.
    const auto older = saveFlow(http, admin, refundFlow("渠道流程的回答"));
    publish(http, admin, older);
    const auto newer = saveFlow(http, admin, refundFlow("全租户流程的回答"));
    publish(http, admin, newer);
    // The channel's routing lists 999 first, then older, then newer. INSERT ... RETURNING lets
    // scalarInt give back the new channel's id.
    const auto channelId = *server.db()->scalarInt(
        "INSERT INTO channels (tenant_id, kind, name, routing, created_at) VALUES (1, 'web', '官网', ?, "
        "strftime('%Y-%m-%dT%H:%M:%S', 'now')) RETURNING id",
        json::serialize(json::object{{"flow_ids", json::array{999, older, newer}}}));

    // A conversation without a channel gets the most recently published flow, newer.
    auto plain = visitorSocket(server.port(), startChat(http, 1, "v-plain"));
    EXPECT_EQ(ask(*plain, "我要退款"), "全租户流程的回答");
    auto viaChannel = visitorSocket(server.port(), startChat(http, 1, "v-channel", {{"channel_id", channelId}}));
    // Through the channel, the expected answer is older's, the first of the two saved flows in its
    // list.
    EXPECT_EQ(ask(*viaChannel, "我要退款"), "渠道流程的回答");
}

// A flow's knowledge node answers within the conversation's channel's knowledge categories, as the
// answer pipeline's knowledge stage does.
TEST(FlowRoutes, KnowledgeNodesKeepToTheChannelsCategories) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    // The two entries fall in different categories; only the second is in the channel's list.
    server.db()->exec("INSERT INTO knowledge_entries (tenant_id, question, answer, category, created_at, updated_at) "
                      "VALUES (1, '紫水晶门店营业时间', '紫水晶门店每天 9 点到 21 点营业', '门店', '2026-01-01T00:00:00', "
                      "'2026-01-01T00:00:00'), (1, '退货运费谁出', '质量问题退货运费由我们承担', '售后', "
                      "'2026-01-01T00:00:00', '2026-01-01T00:00:00')");
    const auto flowId = saveFlow(http, admin, flowBody("知识", {node("s", "start"), node("k", "knowledge")}, {edge("s", "k")}));
    publish(http, admin, flowId);
    const auto channelId = *server.db()->scalarInt(
        "INSERT INTO channels (tenant_id, kind, name, routing, created_at) VALUES (1, 'web', '售后入口', ?, "
        "strftime('%Y-%m-%dT%H:%M:%S', 'now')) RETURNING id",
        json::serialize(json::object{{"flow_ids", json::array{flowId}}, {"kb_categories", json::array{"售后"}}}));

    auto plain = visitorSocket(server.port(), startChat(http, 1, "v-all"));
    // Without a channel, the knowledge node searches every category and finds the first entry.
    EXPECT_EQ(ask(*plain, "紫水晶门店营业时间"), "紫水晶门店每天 9 点到 21 点营业");
    auto bound = visitorSocket(server.port(), startChat(http, 1, "v-after-sales", {{"channel_id", channelId}}));
    // Under the channel, the first entry's category is excluded, so some other answer comes back
    // instead of that entry.
    auto outside = ask(*bound, "紫水晶门店营业时间");
    EXPECT_FALSE(outside.empty()) << "the fallback answers";
    EXPECT_NE(outside, "紫水晶门店每天 9 点到 21 点营业");
    // The entry in the allowed category is still found through the channel.
    EXPECT_EQ(ask(*bound, "退货运费谁出"), "质量问题退货运费由我们承担");
}

} // namespace qvo::test

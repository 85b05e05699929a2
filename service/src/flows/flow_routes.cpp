// Calls of the flow designer: the flow list, save (checked again here), publish, debug, run records
// and approvals. Administrators of the caller's tenant only; every id is looked up within that tenant.
#include "flows/routes.h"

#include "conversation/engine.h"
#include "flows/flow_conversation.h"
#include "flows/flow_effects.h"
#include "flows/flow_store.h"
#include "services.h"

namespace qvo::flows {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Both roles may use every route here; the routes that write use the tenant-scoped form of this
// same access, built in registerRoutes.
const Access kAdmins = Access::roles({"admin", "superadmin"});
// Compared with the byte size of the trimmed name, so multi-byte text reaches it sooner: a name of
// three-byte UTF-8 characters fits only about 21 of them.
constexpr std::size_t kMaxName = 64;
// At most 200 nodes and four times as many edges (800). Both are counted only after the whole body
// has been parsed.
constexpr std::size_t kMaxNodes = 200;
// A byte limit on the debug text, applied after trimming.
constexpr std::size_t kMaxDebugText = 2000;

struct FlowBody {
    std::string name;
    FlowGraph graph;
};

// Shared by create and update. A missing "nodes" or "edges" field reads as an empty list, so a
// body with only a name becomes an empty graph, and saveProblem decides whether that may be saved.
FlowBody readBody(RequestContext& ctx) {
    FlowBody b;
    b.name = trimText(ctx.requireString("name"));
    if (b.name.empty()) badRequest("请填写流程名称");
    if (b.name.size() > kMaxName) badRequest("流程名称过长");
    const auto& body = ctx.bodyObject();
    // A static value, so both branches of the conditional yield a reference to an object that
    // outlives the call.
    static const json::value empty = json::array();
    try {
        b.graph = graphFromJson(body.contains("nodes") ? body.at("nodes") : empty,
                                body.contains("edges") ? body.at("edges") : empty);
    } catch (const std::invalid_argument& e) {
        // The parser's message is meant for users, so it is passed through as the bad-request
        // text.
        badRequest(e.what());
    }
    if (b.graph.nodes.size() > kMaxNodes || b.graph.edges.size() > kMaxNodes * 4) badRequest("流程节点或连线过多");
    // Only the first problem is reported, so the client fixes one problem per save attempt.
    if (auto problem = saveProblem(b.graph)) badRequest(*problem);
    return b;
}

// The lookup filters by tenant, so another tenant's flow id reads the same as a missing one.
StoredFlow requireFlow(store::Connection& db, std::int64_t tenantId, std::int64_t id) {
    auto flow = findFlow(db, tenantId, id);
    if (!flow) notFound("流程不存在");
    return *flow;
}

Response list(RequestContext& ctx) {
    json::array items;
    for (const auto& f : listFlows(ctx.db(), ctx.tenantId())) items.push_back(f.toJson());
    return http::json(json::object{{"items", std::move(items)}});
}

// A save keeps the published copy: conversations go on running it until the next publish.
Response create(RequestContext& ctx) {
    // New flows start as drafts with an empty description. The graph is stored as graphToJson
    // writes it, not as the request text.
    auto body = readBody(ctx);
    auto id = *ctx.db().scalarInt(
        "INSERT INTO flows (tenant_id, name, description, status, graph, created_at, updated_at) VALUES (?, ?, '', "
        "'draft', ?, strftime('%Y-%m-%dT%H:%M:%S', 'now'), strftime('%Y-%m-%dT%H:%M:%S', 'now')) RETURNING id",
        ctx.tenantId(), body.name, json::serialize(graphToJson(body.graph)));
    return http::json(json::object{{"id", id}});
}

Response update(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    auto body = readBody(ctx);
    // Saving resets the status to draft and blanks the description but leaves published_graph
    // alone. No changed row means the id is missing or belongs to another tenant; both give not
    // found.
    if (ctx.db().exec("UPDATE flows SET name = ?, description = '', status = 'draft', graph = ?, "
                      "updated_at = strftime('%Y-%m-%dT%H:%M:%S', 'now') WHERE id = ? AND tenant_id = ?",
                      body.name, json::serialize(graphToJson(body.graph)), id, ctx.tenantId()) == 0)
        notFound("流程不存在");
    return http::json(json::object{{"id", id}});
}

Response publish(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    auto& db = ctx.db();
    // Reading, checking and copying run in one transaction, so the graph that passed the checks is
    // the one copied.
    db.transaction([&] {
        auto flow = requireFlow(db, ctx.tenantId(), id);
        // The stored draft is checked again before it goes live, and then its start node is
        // checked on its own.
        if (auto problem = saveProblem(flow.graph)) badRequest(*problem);
        if (!flow.graph.start()) badRequest("流程缺少「开始」节点");
        // The copy happens inside SQL (published_graph = graph), so the published text is exactly
        // the stored draft.
        db.exec("UPDATE flows SET status = 'published', published_graph = graph, "
                "published_at = strftime('%Y-%m-%dT%H:%M:%S', 'now'), "
                "updated_at = strftime('%Y-%m-%dT%H:%M:%S', 'now') WHERE id = ? AND tenant_id = ?",
                id, ctx.tenantId());
    });
    return http::json(json::object{{"ok", true}});
}

// Runs the stored draft on a text: nothing is sent, queued or stored; outside calls still pass the guard.
Response debug(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    auto text = trimText(ctx.requireString("text"));
    if (text.empty()) badRequest("请输入测试消息");
    if (text.size() > kMaxDebugText) badRequest("测试消息过长");
    auto& db = ctx.db();
    auto flow = requireFlow(db, ctx.tenantId(), id);
    // The persona passed to runFlow below is empty, so an llm node gets no system text in a debug
    // run.
    ServiceEffects effects(ctx.services, db, ctx.tenantId(), {}, false);
    auto outcome = runFlow(flow.graph, text, "", effects);
    std::string msg = outcome.msg;
    // The engine leaves msg empty when it pauses at approval or stops at transfer, so debug
    // explains these two stops itself.
    if (msg.empty() && outcome.status == "pending_approval") msg = "流程停在人工审批节点（调试不会创建审批）";
    if (msg.empty() && outcome.status == "transferred") msg = "流程转人工（调试不会真正转接）";
    return http::json(json::object{{"steps", outcome.stepsJson()},
                                   {"reply", outcome.reply},
                                   {"msg", msg},
                                   {"status", outcome.status}});
}

Response runs(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    // Checked first so that a foreign or missing flow gives not found rather than an empty list.
    requireFlow(ctx.db(), ctx.tenantId(), id);
    json::array items;
    for (const auto& r : listRuns(ctx.db(), ctx.tenantId(), id, 100)) items.push_back(r.toJson());
    return http::json(json::object{{"items", std::move(items)}});
}

// The path id is a run id, not a flow id. Only a JSON boolean is accepted; "true" or 1 is
// rejected. The note may be left out and then counts as empty.
Response approve(RequestContext& ctx) {
    const auto runId = ctx.pathInt("id");
    const auto* approved = ctx.bodyObject().if_contains("approved");
    if (!approved || !approved->is_bool()) badRequest("approved 必须是布尔值");
    auto result = decideApproval(ctx.services, ctx.tenantId(), runId, approved->as_bool(),
                                 ctx.optString("note").value_or(""));
    return http::json(json::object{{"reply", result.reply}, {"status", result.status}});
}

} // namespace

// Debug and approve are marked cpuHeavy because both run the engine. The schedule routes go into
// the same registry.
void registerRoutes(Registry& registry) {
    const auto writers = kAdmins.tenantScoped();
    registry.addRoutes({
        {Verb::get, "/api/flows", kAdmins, list, "the tenant's flows with their draft nodes and edges"},
        {Verb::post, "/api/flows", writers, create, "save a new flow as a draft (graph checked)"},
        {Verb::put, "/api/flows/{id}", writers, update, "save a flow's draft; the published copy keeps running"},
        {Verb::post, "/api/flows/{id}/publish", writers, publish, "publish the saved draft"},
        cpuHeavy({Verb::post, "/api/flows/{id}/debug", kAdmins, debug, "run the saved flow on a text, side-effect free"}),
        {Verb::get, "/api/flows/{id}/runs", kAdmins, runs, "the flow's latest runs"},
        cpuHeavy({Verb::post, "/api/flows/runs/{id}/approve", writers, approve,
                  "approve or reject a run waiting at an approval node"}),
    });
    registerScheduleRoutes(registry);

    // One runner is shared by the start and stop hooks. Its stage is placed ahead of the pipeline
    // stage named "knowledge".
    auto runner = std::make_shared<FlowRunner>();
    registry.onStart([runner](Services& services) {
        runner->start(services);
        services.conversationEngine->pipeline.insertBefore("knowledge", std::make_unique<FlowStage>(runner));
    });
    registry.onStop([runner] { runner->stop(); });
}

} // namespace qvo::flows

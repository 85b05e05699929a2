/*
 * Maps flows and flow_runs rows to StoredFlow and FlowRun, and every query filters by tenant_id.
 * The column lists kFlowColumns and kRunColumns fix the positions that flowFromRow and runFromRow
 * read by index, so a list and its reader must change together. activeFlow chooses which published
 * flow answers, and insertRun writes a run together with its state JSON.
 */
#include "flows/flow_store.h"

#include "store/database.h"

namespace qvo::flows {
namespace json = boost::json;

namespace {

// Ends with the FROM clause so callers append only a WHERE clause; the column order matches
// indices 0–5 in flowFromRow.
constexpr const char* kFlowColumns = "id, name, description, status, graph, published_graph FROM flows";

StoredFlow flowFromRow(store::Statement& st) {
    StoredFlow f;
    f.id = st.int64(0);
    f.name = st.text(1);
    f.description = st.text(2);
    f.status = st.text(3);
    // The draft graph is always parsed; the published graph only when its column is non-null.
    f.graph = graphFromText(st.textView(4));
    if (auto published = st.optText(5)) f.publishedGraph = graphFromText(*published);
    return f;
}

FlowRun runFromRow(store::Statement& st) {
    FlowRun r;
    r.id = st.int64(0);
    r.flowId = st.int64(1);
    r.sessionId = st.text(2);
    r.triggerText = st.text(3);
    r.status = st.text(4);
    r.reply = st.text(5);
    r.createdAt = st.text(6);
    boost::system::error_code ec;
    // Bad JSON or a non-object value leaves state empty instead of failing the whole listing.
    auto parsed = json::parse(st.textView(7), ec);
    if (!ec && parsed.is_object()) r.state = parsed.as_object();
    r.scheduleId = st.int64(8);
    r.push = st.text(9);
    r.pushError = st.text(10);
    return r;
}

// The column order matches indices 0–10 in runFromRow.
constexpr const char* kRunColumns =
    "id, flow_id, session_id, trigger_text, status, reply, created_at, state, schedule_id, push, push_error "
    "FROM flow_runs";

} // namespace

json::object StoredFlow::toJson() const {
    // The published graph is left out; nodes and edges come from the draft only.
    auto g = graphToJson(graph);
    return json::object{{"id", id},           {"name", name},
                        {"description", description}, {"status", status},
                        {"nodes", g["nodes"]}, {"edges", g["edges"]}};
}

json::object FlowRun::toJson() const {
    return json::object{{"id", id},         {"flow_id", flowId},         {"session_id", sessionId},
                        {"trigger_text", triggerText}, {"status", status}, {"reply", reply},
                        {"created_at", createdAt}, {"schedule_id", scheduleId}, {"push", push},
                        {"push_error", pushError}};
}

std::vector<StoredFlow> listFlows(store::Connection& db, std::int64_t tenantId) {
    std::vector<StoredFlow> out;
    auto st = db.prepare(std::string("SELECT ") + kFlowColumns + " WHERE tenant_id = ? ORDER BY id");
    st.bindAll(tenantId);
    while (st.step()) out.push_back(flowFromRow(st));
    return out;
}

std::optional<StoredFlow> findFlow(store::Connection& db, std::int64_t tenantId, std::int64_t id) {
    auto st = db.prepare(std::string("SELECT ") + kFlowColumns + " WHERE tenant_id = ? AND id = ?");
    st.bindAll(tenantId, id);
    if (!st.step()) return std::nullopt;
    return flowFromRow(st);
}

std::optional<StoredFlow> activeFlow(store::Connection& db, std::int64_t tenantId,
                                     const std::vector<std::int64_t>& channelFlows) {
    // The given order is followed, and missing or unpublished ids are skipped. When none
    // qualifies, the result is empty, with no fallback to the tenant-wide choice.
    if (!channelFlows.empty()) {
        for (auto id : channelFlows) {
            auto f = findFlow(db, tenantId, id);
            if (!f || !f->publishedGraph) continue;
            const auto* start = f->publishedGraph->start();
            // A flow can run only when its published graph has a start node with at least one
            // exit.
            if (start && !f->publishedGraph->exits(start->id).empty()) return f;
        }
        return std::nullopt;
    }
    auto st = db.prepare(std::string("SELECT ") + kFlowColumns +
                         " WHERE tenant_id = ? AND published_graph IS NOT NULL ORDER BY published_at DESC, id DESC");
    st.bindAll(tenantId);
    while (st.step()) {
        auto f = flowFromRow(st);
        // Dereferenced without a check because the query filters on published_graph IS NOT NULL.
        // Ties on published_at go to the higher id.
        const auto* start = f.publishedGraph->start();
        if (start && !f.publishedGraph->exits(start->id).empty()) return f;
    }
    return std::nullopt;
}

std::int64_t insertRun(store::Connection& db, std::int64_t tenantId, std::int64_t flowId, const std::string& sessionId,
                       const std::string& triggerText, const FlowOutcome& outcome, const FlowGraph& graph) {
    auto state = outcome.state.toJson();
    // A run waiting for approval keeps a copy of the graph it used inside its state.
    if (outcome.status == "pending_approval") state["graph"] = graphToJson(graph);
    state["steps"] = outcome.stepsJson();
    // Both timestamps come from SQLite's own clock in UTC, in the same text form utcText produces.
    return *db.scalarInt("INSERT INTO flow_runs (tenant_id, flow_id, session_id, trigger_text, status, reply, state, "
                         "created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, strftime('%Y-%m-%dT%H:%M:%S', 'now'), "
                         "strftime('%Y-%m-%dT%H:%M:%S', 'now')) RETURNING id",
                         tenantId, flowId, sessionId, triggerText, outcome.status, outcome.reply,
                         json::serialize(state));
}

std::vector<FlowRun> listRuns(store::Connection& db, std::int64_t tenantId, std::int64_t flowId, int limit) {
    std::vector<FlowRun> out;
    // Newest first by id, at most limit rows.
    auto st = db.prepare(std::string("SELECT ") + kRunColumns +
                         " WHERE tenant_id = ? AND flow_id = ? ORDER BY id DESC LIMIT ?");
    st.bindAll(tenantId, flowId, limit);
    while (st.step()) out.push_back(runFromRow(st));
    return out;
}

std::optional<FlowRun> findRun(store::Connection& db, std::int64_t tenantId, std::int64_t runId) {
    auto st = db.prepare(std::string("SELECT ") + kRunColumns + " WHERE tenant_id = ? AND id = ?");
    st.bindAll(tenantId, runId);
    if (!st.step()) return std::nullopt;
    return runFromRow(st);
}

} // namespace qvo::flows

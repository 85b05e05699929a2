#pragma once
// Stored flows and their runs, always read and written within one tenant.
#include "flows/flow_model.h"
#include "flows/flow_runtime.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvo::store {
class Connection;
}

namespace qvo::flows {

struct StoredFlow {
    std::int64_t id = 0;
    std::string name;
    std::string description;
    std::string status;
    FlowGraph graph;                         // the draft
    std::optional<FlowGraph> publishedGraph; // what runs
    boost::json::object toJson() const;      // the list format: the draft's nodes and edges
};

std::vector<StoredFlow> listFlows(store::Connection& db, std::int64_t tenantId);
std::optional<StoredFlow> findFlow(store::Connection& db, std::int64_t tenantId, std::int64_t id);

// The flow that answers the tenant's conversations: the most recently published one whose start node
// has an exit.
// `channelFlows`: the conversation's channel's flows in priority order; the first published one that
// can run wins (none of them: no flow). Without a list, the tenant's most recently published flow.
std::optional<StoredFlow> activeFlow(store::Connection& db, std::int64_t tenantId,
                                     const std::vector<std::int64_t>& channelFlows = {});

struct FlowRun {
    std::int64_t id = 0;
    std::int64_t flowId = 0;
    std::string sessionId;
    std::string triggerText;
    std::string status;
    std::string reply;
    std::string createdAt;
    boost::json::object state; // FlowRunState plus "graph": the published graph the run used
    std::int64_t scheduleId = 0; // the timed trigger that started it (0: a conversation)
    std::string push;            // a timed trigger's push: "", "sent" or "failed"
    std::string pushError;
    boost::json::object toJson() const;
};

std::int64_t insertRun(store::Connection& db, std::int64_t tenantId, std::int64_t flowId, const std::string& sessionId,
                       const std::string& triggerText, const FlowOutcome& outcome, const FlowGraph& graph);
std::vector<FlowRun> listRuns(store::Connection& db, std::int64_t tenantId, std::int64_t flowId, int limit);
std::optional<FlowRun> findRun(store::Connection& db, std::int64_t tenantId, std::int64_t runId);

} // namespace qvo::flows

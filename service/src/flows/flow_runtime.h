#pragma once
// The flow engine: walks a graph from its start node for one customer message. Each node does its
// work through FlowEffects (intent recognition, knowledge, language model, outside calls), so the same
// walk serves conversations, timed triggers and the side-effect-free debug run. The texts of message,
// llm, knowledge and api nodes on the way are merged into one reply. A run stops at an approval node
// (to be resumed with the agent's decision), at a transfer node, at a node without a usable exit, or
// as failed at the step limit.
#include "flows/flow_model.h"
#include "flows/flow_template.h"

#include <boost/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace qvo::flows {

inline constexpr int kStepLimit = 50;

struct ApiCall {
    std::string method;
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    int timeoutSeconds = 10;
    int retries = 0;
};

struct ApiResult {
    bool ok = false;     // a 2xx answer arrived
    int status = 0;      // HTTP status of the last attempt (0: no answer)
    std::string body;    // the answer text
    std::string error;   // why the call failed
};

class FlowEffects {
public:
    virtual ~FlowEffects() = default;
    virtual std::string recognizeIntent(const std::string& text) = 0;             // empty: none
    virtual std::optional<std::string> knowledgeAnswer(const std::string& text) = 0;
    // The language model's answer, or nothing when none is configured or it failed (error set).
    virtual std::optional<std::string> askModel(const std::string& system, const std::string& prompt,
                                                std::string& error) = 0;
    virtual ApiResult callApi(const ApiCall& call) = 0;
};

struct FlowStep {
    std::string nodeId;
    std::string type;
    std::string label;           // the condition of the edge taken
    std::string hit;             // what matched
    std::optional<int> status;   // api nodes
    std::string error;           // api nodes
    std::string action;          // approval: "pending", "approved", "rejected"
    std::string note;
    boost::json::object toJson() const;
};

struct FlowRunState {
    TemplateValues values;
    std::vector<std::string> replyParts;
    std::string waitingNode; // the approval node a paused run waits at
    boost::json::object toJson() const;
    static FlowRunState fromJson(const boost::json::object& o);
};

struct FlowOutcome {
    std::string status; // completed, transferred, pending_approval, failed
    std::vector<FlowStep> steps;
    std::string reply;  // merged texts
    std::string msg;    // engine remark (why it failed or stopped)
    FlowRunState state;
    // Whether anything happened past the start node (no exit at all: the flow has nothing to say).
    bool moved = false;
    boost::json::array stepsJson() const;
};

// Runs the graph for a customer message.
FlowOutcome runFlow(const FlowGraph& graph, const std::string& customerText, const std::string& persona,
                    FlowEffects& effects);

// Continues a run paused at an approval node along "同意" / "拒绝" (or the unlabelled exit); a rejection
// first adds the node's reject_text.
FlowOutcome resumeFlow(const FlowGraph& graph, FlowRunState state, bool approved, const std::string& persona,
                       FlowEffects& effects);

// The exit to follow: the first edge in list order whose label equals one of the candidates (trimmed,
// case-insensitive), else the first unlabelled one, else none.
const FlowEdge* chooseExit(const std::vector<const FlowEdge*>& exits, const std::vector<std::string>& candidates);

// The labels a condition node's keywords and rules match in the text, in config order.
std::vector<std::string> conditionMatches(const boost::json::object& config, const std::string& text);

} // namespace qvo::flows

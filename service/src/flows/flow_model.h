#pragma once
// A flow: a small directed graph of nodes (start, message, intent, condition, knowledge, llm, api,
// approval, transfer) and labelled edges, kept in the client's save format. Edge order matters: among
// a node's exits the first whose label matches wins.
#include <boost/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvo::flows {

struct FlowNode {
    std::string id;
    std::string type;
    std::string name;
    double x = 0;
    double y = 0;
    boost::json::object config;
};

struct FlowEdge {
    std::string id;
    std::string source;
    std::string target;
    std::string label;
};

struct FlowGraph {
    std::vector<FlowNode> nodes;
    std::vector<FlowEdge> edges;

    const FlowNode* node(std::string_view id) const;
    const FlowNode* start() const;
    // The node's exits, in list order.
    std::vector<const FlowEdge*> exits(std::string_view nodeId) const;
};

inline const std::vector<std::string> kNodeTypes = {"start", "message", "intent", "condition", "knowledge",
                                                     "llm",   "api",     "approval", "transfer"};
bool knownNodeType(std::string_view type);

// Reads the graph of a request or a stored row; throws std::invalid_argument with a user-facing text
// when the shape is wrong (not lists, nodes without id, …).
FlowGraph graphFromJson(const boost::json::value& nodes, const boost::json::value& edges);
FlowGraph graphFromText(std::string_view storedJson);
boost::json::object graphToJson(const FlowGraph& graph);

// The save checks: one start node, no edge into it, unique node and edge ids, edges between existing
// nodes, known node types, valid regular expressions. The first problem as a text naming the node.
std::optional<std::string> saveProblem(const FlowGraph& graph);

// The text without blanks around it.
std::string trimText(std::string_view text);

// Labels compare trimmed and without regard to ASCII case.
std::string normaliseLabel(std::string_view label);

// A config text field (empty when missing or not text).
std::string configText(const boost::json::object& config, std::string_view key);

} // namespace qvo::flows

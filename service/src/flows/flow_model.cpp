/*
 * Reads, writes and checks flow graphs held as JSON nodes and edges. graphFromJson tolerates some
 * field types, turning integers into text and negative numbers into zero, but it throws on wrong
 * shapes. graphFromText turns stored text that does not parse into an empty graph. saveProblem
 * applies the rules a graph must meet before it is saved and returns the first problem it finds as
 * a message. FlowGraph lookups are linear scans that return pointers into its vectors, so the
 * pointers are valid only while the graph is unchanged.
 */
#include "flows/flow_model.h"

#include <re2/re2.h>

#include <algorithm>
#include <set>
#include <stdexcept>

namespace qvo::flows {
namespace json = boost::json;

namespace {

// A missing or null field reads as empty text, and an int64 reads as its digits, so 42 becomes
// "42". A double, bool, array or object throws.
std::string textField(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    if (!v || v->is_null()) return {};
    if (v->is_string()) return std::string(v->as_string());
    if (v->is_int64()) return std::to_string(v->as_int64());
    throw std::invalid_argument("字段 " + std::string(key) + " 必须是文本");
}

// Numbers are clamped at zero, so an x of -15.5 is stored as 0.
double numberField(const json::object& o, std::string_view key) {
    const auto* v = o.if_contains(key);
    if (!v || v->is_null()) return 0;
    if (v->is_number()) return std::max(0.0, v->to_number<double>());
    throw std::invalid_argument("字段 " + std::string(key) + " 必须是数字");
}

const json::array& listOf(const json::value& v, const char* what) {
    if (!v.is_array()) throw std::invalid_argument(std::string(what) + " 必须是列表");
    return v.as_array();
}

// Wraps the name, or the id when the name is empty, in corner brackets for messages.
std::string nodeLabel(const FlowNode& n) { return "「" + (n.name.empty() ? n.id : n.name) + "」"; }

} // namespace

// With duplicate ids, the first node wins; duplicates are refused only by saveProblem.
const FlowNode* FlowGraph::node(std::string_view id) const {
    for (const auto& n : nodes)
        if (n.id == id) return &n;
    return nullptr;
}

// Returns the first start node; saveProblem requires exactly one.
const FlowNode* FlowGraph::start() const {
    for (const auto& n : nodes)
        if (n.type == "start") return &n;
    return nullptr;
}

std::vector<const FlowEdge*> FlowGraph::exits(std::string_view nodeId) const {
    std::vector<const FlowEdge*> out;
    for (const auto& e : edges)
        if (e.source == nodeId) out.push_back(&e);
    return out;
}

bool knownNodeType(std::string_view type) {
    return std::find(kNodeTypes.begin(), kNodeTypes.end(), type) != kNodeTypes.end();
}

FlowGraph graphFromJson(const json::value& nodes, const json::value& edges) {
    FlowGraph g;
    for (const auto& item : listOf(nodes, "nodes")) {
        if (!item.is_object()) throw std::invalid_argument("节点必须是对象");
        const auto& o = item.as_object();
        FlowNode n;
        n.id = textField(o, "id");
        n.type = textField(o, "type");
        n.name = textField(o, "name");
        n.x = numberField(o, "x");
        n.y = numberField(o, "y");
        // A config that is absent or not an object leaves the node's config at its default.
        if (const auto* c = o.if_contains("config"); c && c->is_object()) n.config = c->as_object();
        // The other fields are read first, so a badly typed field is reported before a missing id.
        if (n.id.empty()) throw std::invalid_argument("节点缺少 id");
        g.nodes.push_back(std::move(n));
    }
    for (const auto& item : listOf(edges, "edges")) {
        if (!item.is_object()) throw std::invalid_argument("连线必须是对象");
        const auto& o = item.as_object();
        // Edges are not checked here: an edge to a missing node loads and is caught only by
        // saveProblem.
        FlowEdge e{textField(o, "id"), textField(o, "source"), textField(o, "target"), textField(o, "label")};
        g.edges.push_back(std::move(e));
    }
    return g;
}

FlowGraph graphFromText(std::string_view storedJson) {
    boost::system::error_code ec;
    auto v = json::parse(storedJson, ec);
    // Text that does not parse, or parses to something other than an object, gives an empty graph
    // rather than an error. Parsed nodes with bad shapes still throw.
    if (ec || !v.is_object()) return {};
    const auto& o = v.as_object();
    static const json::value empty = json::array();
    const auto* nodes = o.if_contains("nodes");
    const auto* edges = o.if_contains("edges");
    return graphFromJson(nodes ? *nodes : empty, edges ? *edges : empty);
}

json::object graphToJson(const FlowGraph& g) {
    json::array nodes;
    for (const auto& n : g.nodes)
        nodes.push_back(json::object{{"id", n.id}, {"type", n.type}, {"name", n.name}, {"x", n.x}, {"y", n.y},
                                     {"config", n.config}});
    json::array edges;
    for (const auto& e : g.edges)
        edges.push_back(json::object{{"id", e.id}, {"source", e.source}, {"target", e.target}, {"label", e.label}});
    return json::object{{"nodes", std::move(nodes)}, {"edges", std::move(edges)}};
}

std::optional<std::string> saveProblem(const FlowGraph& g) {
    // An empty graph passes without needing a start node.
    if (g.nodes.empty()) return std::nullopt;
    std::set<std::string> ids;
    int starts = 0;
    for (const auto& n : g.nodes) {
        if (!ids.insert(n.id).second) return "节点 ID 重复：" + n.id;
        if (!knownNodeType(n.type)) return "节点" + nodeLabel(n) + "的类型未知：" + n.type;
        if (n.type == "start") ++starts;
        if (n.type != "condition") continue;
        // Only the regex rules of condition nodes are compiled, so a pattern that RE2 rejects is
        // refused when the graph is saved.
        if (const auto* rules = n.config.if_contains("rules"); rules && rules->is_array()) {
            for (const auto& r : rules->as_array()) {
                if (!r.is_object()) continue;
                if (configText(r.as_object(), "type") != "regex") continue;
                RE2 re(configText(r.as_object(), "value"), RE2::Quiet);
                if (!re.ok()) return "节点" + nodeLabel(n) + "的正则无效：" + re.error();
            }
        }
    }
    if (starts == 0) return std::string("流程缺少「开始」节点");
    if (starts > 1) return std::string("流程只能有一个「开始」节点");
    std::set<std::string> edgeIds;
    for (const auto& e : g.edges) {
        // Edges without an id are allowed and are never counted as duplicates.
        if (!e.id.empty() && !edgeIds.insert(e.id).second) return "连线 ID 重复：" + e.id;
        const auto* s = g.node(e.source);
        const auto* t = g.node(e.target);
        if (!s || !t) return "连线 " + e.id + " 的端点节点不存在";
        if (t->type == "start") return "连线不能指向「开始」节点（来自" + nodeLabel(*s) + "）";
        if (s == t) return "节点" + nodeLabel(*s) + "的连线起点与终点相同";
    }
    return std::nullopt;
}

std::string trimText(std::string_view text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    // Example: "  Yes \n" gives "Yes", and text made only of spaces gives "".
    return std::string(text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1));
}

// Only ASCII letters are lowered, and other bytes, UTF-8 included, are left as they are; "  YES "
// gives "yes".
std::string normaliseLabel(std::string_view label) {
    std::string out = trimText(label);
    for (auto& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Numbers come back in JSON form, so 3 becomes "3"; a missing key, bool, null, array or object
// gives empty text.
std::string configText(const json::object& config, std::string_view key) {
    const auto* v = config.if_contains(key);
    if (!v) return {};
    if (v->is_string()) return std::string(v->as_string());
    if (v->is_number()) return json::serialize(*v);
    return {};
}

} // namespace qvo::flows

/*
 * Walks a flow graph for one customer message. runFlow first follows the start node's exit; a
 * Walker then visits node after node, doing each node's work through FlowEffects and choosing the
 * next node with chooseExit over the labels the visit produced. Everything the run produces
 * (steps, reply parts, node outputs, the final status) goes into a single FlowOutcome. resumeFlow
 * rebuilds a run paused at an approval node from FlowRunState, which toJson and fromJson
 * round-trip, and continues along the decision's label. Text fields are filled by renderTemplate
 * with the escaping their destination needs.
 */
#include "flows/flow_runtime.h"

#include <re2/re2.h>

#include <algorithm>

namespace qvo::flows {
namespace json = boost::json;

namespace {

// Only ASCII letters are lowered; every other byte is kept, so multi-byte text passes through
// unchanged.
std::string lower(std::string s) {
    for (auto& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

// Empty parts are skipped and the rest are joined by newlines: {"a", "", "b"} gives "a\nb".
std::string joinReply(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) {
        if (p.empty()) continue;
        if (!out.empty()) out += "\n";
        out += p;
    }
    return out;
}

// A number is cut toward zero by the int cast (2.9 becomes 2). A string goes through stoi, which
// reads a leading number ("5s" gives 5); on no number or out of range it falls back. The result is
// always clamped, e.g. timeout "120" gives 60 and 0 gives 1.
int clampInt(const json::object& config, std::string_view key, int fallback, int low, int high) {
    const auto* v = config.if_contains(key);
    int n = fallback;
    if (v && v->is_number()) n = static_cast<int>(v->to_number<double>());
    else if (v && v->is_string() && !v->as_string().empty()) {
        try {
            n = std::stoi(std::string(v->as_string()));
        } catch (const std::exception&) {
            n = fallback;
        }
    }
    return std::clamp(n, low, high);
}

// Header lines from the node's JSON text, each value filled and escaped for a header.
std::vector<std::pair<std::string, std::string>> apiHeaders(const std::string& text, const TemplateValues& values) {
    std::vector<std::pair<std::string, std::string>> out;
    if (text.find_first_not_of(" \t\r\n") == std::string::npos) return out;
    boost::system::error_code ec;
    auto parsed = json::parse(text, ec);
    if (ec || !parsed.is_object()) throw std::invalid_argument("请求头不是 JSON 对象");
    for (const auto& [k, v] : parsed.as_object()) {
        std::string raw = v.is_string() ? std::string(v.as_string()) : json::serialize(v);
        auto name = escapeValue(std::string(k), Escape::HeaderValue);
        auto value = renderTemplate(raw, values, Escape::HeaderValue);
        if (!name.empty()) out.emplace_back(std::move(name), std::move(value));
    }
    return out;
}

// Holds only references, so it must not outlive the graph, persona, effects and outcome of the run
// it serves.
class Walker {
public:
    Walker(const FlowGraph& graph, const std::string& persona, FlowEffects& effects, FlowOutcome& out)
        : m_graph(graph), m_persona(persona), m_effects(effects), m_out(out) {}

    // Walks from `next` until the run stops.
    void walk(const FlowNode* next) {
        while (next) {
            // The check counts steps already recorded, including the start or approval step pushed
            // before walk. A loop therefore fails at 50 recorded steps instead of running forever.
            if (static_cast<int>(m_out.steps.size()) >= kStepLimit) {
                m_out.status = "failed";
                m_out.msg = "超过步数上限（" + std::to_string(kStepLimit) + " 步），流程可能存在循环";
                return;
            }
            m_out.moved = true;
            next = visit(*next);
            // visit sets a status only when it stops the run (approval, transfer, unknown type). A
            // null next without a status means no usable exit, which counts as completed.
            if (!m_out.status.empty()) return;
        }
        m_out.status = "completed";
    }

    // Also called directly by runFlow and resumeFlow for the start and approval steps. An edge
    // whose target id names no node yields null, which ends the walk as completed.
    const FlowNode* follow(const FlowNode& node, FlowStep& step, const std::vector<std::string>& candidates) {
        const auto* edge = chooseExit(m_graph.exits(node.id), candidates);
        if (!edge) return nullptr;
        step.label = edge->label;
        return m_graph.node(edge->target);
    }

private:
    std::string render(const FlowNode& node, std::string_view key) {
        return renderTemplate(configText(node.config, key), m_out.state.values, Escape::None);
    }

    void say(std::string text) {
        if (!text.empty()) m_out.state.replyParts.push_back(std::move(text));
    }

    // Only intent and condition nodes produce candidates. Every other node continues only along an
    // unlabelled exit. Edge order beats candidate order: if matches are {refund, complaint} and
    // the exits are listed as [complaint, refund], the complaint edge is taken.
    const FlowNode* visit(const FlowNode& node) {
        FlowStep step;
        step.nodeId = node.id;
        step.type = node.type;
        const auto& customer = m_out.state.values.customer;
        std::vector<std::string> candidates;
        if (node.type == "message") {
            say(render(node, "text"));
        } else if (node.type == "intent") {
            auto intent = m_effects.recognizeIntent(customer);
            step.hit = intent;
            if (!intent.empty()) candidates.push_back(intent);
        } else if (node.type == "condition") {
            candidates = conditionMatches(node.config, customer);
            if (!candidates.empty()) step.hit = candidates.front();
        } else if (node.type == "knowledge") {
            if (auto answer = m_effects.knowledgeAnswer(customer)) {
                step.hit = "命中";
                // A knowledge output stores its text with a null JSON value, so templates see only
                // the text.
                m_out.state.values.outputs[node.id] = {*answer, nullptr};
                say(*answer);
            } else {
                step.note = "知识库未命中";
            }
        } else if (node.type == "llm") {
            llm(node, step);
        } else if (node.type == "api") {
            api(node, step);
        } else if (node.type == "approval") {
            say(render(node, "text"));
            step.action = "pending";
            m_out.state.waitingNode = node.id;
            m_out.status = "pending_approval";
            m_out.steps.push_back(std::move(step));
            return nullptr;
        } else if (node.type == "transfer") {
            say(render(node, "text"));
            m_out.status = "transferred";
            m_out.steps.push_back(std::move(step));
            return nullptr;
        } else if (node.type != "start") {
            step.note = "未知节点类型";
            m_out.status = "failed";
            m_out.msg = "未知节点类型：" + node.type;
            m_out.steps.push_back(std::move(step));
            return nullptr;
        }
        const auto* next = follow(node, step, candidates);
        m_out.steps.push_back(std::move(step));
        return next;
    }

    // Without a prompt the model gets the customer text alone; with one, the rendered prompt, a
    // blank line and then the labelled customer message. A failed call only sets the step error,
    // and the walk goes on along the unlabelled exit.
    void llm(const FlowNode& node, FlowStep& step) {
        auto prompt = render(node, "prompt");
        std::string question = prompt.empty() ? m_out.state.values.customer
                                              : prompt + "\n\n客户消息：" + m_out.state.values.customer;
        std::string error;
        auto answer = m_effects.askModel(m_persona, question, error);
        if (!answer) {
            step.error = error.empty() ? "未配置大模型" : error;
            return;
        }
        m_out.state.values.outputs[node.id] = {*answer, nullptr};
        say(*answer);
    }

    // Timeout defaults to 10 seconds within 1–60, retries to 0 within 0–3. Header errors and an
    // empty URL raise invalid_argument and are recorded like a failed call. Other exceptions from
    // callApi are not caught here.
    void api(const FlowNode& node, FlowStep& step) {
        const auto& values = m_out.state.values;
        ApiCall call;
        call.method = configText(node.config, "method");
        if (call.method.empty()) call.method = "GET";
        call.url = renderTemplate(configText(node.config, "url"), values, Escape::UrlComponent);
        call.timeoutSeconds = clampInt(node.config, "timeout", 10, 1, 60);
        call.retries = clampInt(node.config, "retries", 0, 0, 3);
        ApiResult result;
        try {
            call.headers = apiHeaders(configText(node.config, "headers"), values);
            if (call.method != "GET" && call.method != "DELETE")
                call.body = renderTemplate(configText(node.config, "body"), values, Escape::JsonString);
            if (call.url.empty()) throw std::invalid_argument("未填接口地址");
            result = m_effects.callApi(call);
        } catch (const std::invalid_argument& e) {
            result.error = e.what();
        }
        step.status = result.status;
        step.error = result.error;
        // Success and failure both continue along the same unlabelled exit, since api nodes
        // produce no candidates. On failure no output is stored.
        if (!result.ok) {
            say(render(node, "fallback"));
            return;
        }
        boost::system::error_code ec;
        auto parsed = json::parse(result.body, ec);
        // Keeps the raw body and its parsed form, which is null when the body is not JSON.
        m_out.state.values.outputs[node.id] = {result.body, ec ? json::value(nullptr) : parsed};
        auto success = render(node, "success_text");
        say(success.empty() ? result.body : success);
    }

    const FlowGraph& m_graph;
    const std::string& m_persona;
    FlowEffects& m_effects;
    FlowOutcome& m_out;
};

// Only the text of each output is written. fromJson parses it again on load.
json::object valuesJson(const TemplateValues& v) {
    json::object outputs;
    for (const auto& [id, o] : v.outputs) outputs[id] = o.text;
    return json::object{{"customer", v.customer}, {"outputs", std::move(outputs)}};
}

} // namespace

// Empty fields are left out. status is written whenever it is set, even to 0, which means no
// answer arrived.
json::object FlowStep::toJson() const {
    json::object o{{"type", type}, {"node_id", nodeId}};
    if (!label.empty()) o["label"] = label;
    if (!hit.empty()) o["hit"] = hit;
    if (status) o["status"] = *status;
    if (!error.empty()) o["error"] = error;
    if (!action.empty()) o["action"] = action;
    if (!note.empty()) o["note"] = note;
    return o;
}

// waiting_node is always written, as an empty string when the run is not paused.
json::object FlowRunState::toJson() const {
    json::array parts;
    for (const auto& p : replyParts) parts.push_back(json::value(p));
    auto o = valuesJson(values);
    o["reply_parts"] = std::move(parts);
    o["waiting_node"] = waitingNode;
    return o;
}

// Missing fields read as empty. A non-string output becomes empty text, and text that is not JSON
// gets a null value, just as api() stores it.
FlowRunState FlowRunState::fromJson(const json::object& o) {
    FlowRunState s;
    s.values.customer = configText(o, "customer");
    s.waitingNode = configText(o, "waiting_node");
    if (const auto* outputs = o.if_contains("outputs"); outputs && outputs->is_object()) {
        for (const auto& [id, text] : outputs->as_object()) {
            std::string t = text.is_string() ? std::string(text.as_string()) : std::string();
            boost::system::error_code ec;
            auto parsed = json::parse(t, ec);
            s.values.outputs[std::string(id)] = {t, ec ? json::value(nullptr) : parsed};
        }
    }
    if (const auto* parts = o.if_contains("reply_parts"); parts && parts->is_array())
        for (const auto& p : parts->as_array())
            if (p.is_string()) s.replyParts.emplace_back(p.as_string());
    return s;
}

json::array FlowOutcome::stepsJson() const {
    json::array out;
    for (const auto& s : steps) out.push_back(s.toJson());
    return out;
}

// Candidates are normalised once. Labelled edges are tried before unlabelled ones, so an
// unlabelled edge placed first never hides a match listed after it. A blank candidate never
// matches, since empty labels are skipped in the first pass.
const FlowEdge* chooseExit(const std::vector<const FlowEdge*>& exits, const std::vector<std::string>& candidates) {
    std::vector<std::string> wanted;
    for (const auto& c : candidates) wanted.push_back(normaliseLabel(c));
    for (const auto* e : exits) {
        auto label = normaliseLabel(e->label);
        if (!label.empty() && std::find(wanted.begin(), wanted.end(), label) != wanted.end()) return e;
    }
    for (const auto* e : exits)
        if (normaliseLabel(e->label).empty()) return e;
    return nullptr;
}

// All keyword hits come before any rule hits. Keywords and default rules are substring tests on
// the lowered text. An "eq" rule compares the whole trimmed text. A hit adds the original keyword
// or rule value as the label.
std::vector<std::string> conditionMatches(const json::object& config, const std::string& text) {
    std::vector<std::string> out;
    const auto lowered = lower(text);
    if (const auto* keywords = config.if_contains("keywords"); keywords && keywords->is_array()) {
        for (const auto& k : keywords->as_array()) {
            if (!k.is_string()) continue;
            auto word = normaliseLabel(std::string_view(k.as_string()));
            if (!word.empty() && lowered.find(word) != std::string::npos) out.emplace_back(k.as_string());
        }
    }
    if (const auto* rules = config.if_contains("rules"); rules && rules->is_array()) {
        for (const auto& r : rules->as_array()) {
            if (!r.is_object()) continue;
            auto type = configText(r.as_object(), "type");
            auto value = configText(r.as_object(), "value");
            if (value.empty()) continue;
            bool hit = false;
            if (type == "eq") hit = normaliseLabel(text) == normaliseLabel(value);
            else if (type == "regex") {
                // The pattern is compiled on every call. RE2::Quiet stops RE2 from logging a bad
                // pattern, and a pattern that fails to compile never matches. The match runs on
                // the unlowered text.
                RE2 re(value, RE2::Quiet);
                hit = re.ok() && RE2::PartialMatch(text, re);
            } else hit = lowered.find(normaliseLabel(value)) != std::string::npos;
            if (hit) out.push_back(value);
        }
    }
    return out;
}

FlowOutcome runFlow(const FlowGraph& graph, const std::string& customerText, const std::string& persona,
                    FlowEffects& effects) {
    FlowOutcome out;
    out.state.values.customer = customerText;
    const auto* start = graph.start();
    // With no start node nothing is recorded and the run fails.
    if (!start) {
        out.status = "failed";
        out.msg = "流程缺少「开始」节点";
        return out;
    }
    Walker walker(graph, persona, effects, out);
    FlowStep first;
    first.nodeId = start->id;
    first.type = "start";
    const auto* next = walker.follow(*start, first, {});
    out.steps.push_back(std::move(first));
    // The start node with no usable exit completes with moved false and an empty reply.
    if (!next) {
        out.status = "completed";
        out.msg = "「开始」节点没有出边";
        return out;
    }
    walker.walk(next);
    out.reply = joinReply(out.state.replyParts);
    return out;
}

FlowOutcome resumeFlow(const FlowGraph& graph, FlowRunState state, bool approved, const std::string& persona,
                       FlowEffects& effects) {
    FlowOutcome out;
    out.state = std::move(state);
    // Cleared so the resumed reply holds only what comes after the decision.
    out.state.replyParts.clear(); // the notice before the approval was sent already
    const auto* node = graph.node(out.state.waitingNode);
    out.state.waitingNode.clear();
    // The graph may have changed since the pause; a waiting node that is gone or is no longer an
    // approval node fails the run.
    if (!node || node->type != "approval") {
        out.status = "failed";
        out.msg = "审批节点已不存在";
        return out;
    }
    Walker walker(graph, persona, effects, out);
    FlowStep step;
    step.nodeId = node->id;
    step.type = node->type;
    step.action = approved ? "approved" : "rejected";
    if (!approved)
        out.state.replyParts.push_back(renderTemplate(configText(node->config, "reject_text"), out.state.values,
                                                      Escape::None));
    // Falls back to an unlabelled exit when no edge carries the decision's label.
    const auto* next = walker.follow(*node, step, {approved ? "同意" : "拒绝"});
    out.steps.push_back(std::move(step));
    // Set even when the approval node has no exit, because the decision itself counts as progress.
    out.moved = true;
    if (next) walker.walk(next);
    else out.status = "completed";
    out.reply = joinReply(out.state.replyParts);
    return out;
}

} // namespace qvo::flows

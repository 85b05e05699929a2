// The flow's pure parts: the save checks, template escaping, the edge choice and condition matching.
#include "flows/flow_runtime.h"
#include "flows/flow_template.h"
#include "flows/flow_fixture.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace json = boost::json;
using flows::Escape;

// Each case holds a graph and a substring expected in saveProblem's message, or nullptr when the
// graph must save.
TEST(FlowModel, SaveChecksNameTheProblem) {
    struct Case {
        const char* what;
        json::array nodes;
        json::array edges;
        const char* problem; // substring; nullptr: the graph saves
    };
    // badRegex has an unclosed parenthesis, so it cannot compile. goodRegex's escaped backslash
    // reaches the rule as \d.
    const json::object badRegex{{"rules", json::array{json::object{{"type", "regex"}, {"value", "(退款"}}}}};
    const json::object goodRegex{{"rules", json::array{json::object{{"type", "regex"}, {"value", "订单\\d+"}}}}};
    // The empty canvas saves, so a missing start is reported only when there are nodes.
    const Case cases[] = {
        {"a valid chain", {node("s", "start"), node("m", "message")}, {edge("s", "m")}, nullptr},
        {"an empty canvas", {}, {}, nullptr},
        {"no start", {node("m", "message")}, {}, "缺少「开始」"},
        {"two starts", {node("s", "start"), node("t", "start")}, {}, "只能有一个"},
        {"edge into start", {node("s", "start"), node("m", "message")}, {edge("m", "s")}, "不能指向「开始」"},
        {"duplicate node id", {node("s", "start"), node("s", "message")}, {}, "ID 重复：s"},
        {"unknown type names the node", {node("s", "start"), node("x", "teleport")}, {}, "「x」的类型未知：teleport"},
        {"invalid regex names the node", {node("s", "start"), node("c", "condition", badRegex)}, {}, "「c」的正则无效"},
        {"valid regex", {node("s", "start"), node("c", "condition", goodRegex)}, {edge("s", "c")}, nullptr},
        {"dangling edge", {node("s", "start")}, {edge("s", "gone")}, "端点节点不存在"},
        {"self loop", {node("s", "start"), node("m", "message")}, {edge("m", "m")}, "起点与终点相同"},
    };
    for (const auto& c : cases) {
        auto problem = flows::saveProblem(graph(c.nodes, c.edges));
        if (!c.problem) {
            EXPECT_FALSE(problem) << c.what << ": " << problem.value_or("");
        } else {
            // ASSERT stops at a case whose problem is missing, because the next line dereferences
            // it.
            ASSERT_TRUE(problem) << c.what;
            EXPECT_NE(problem->find(c.problem), std::string::npos) << c.what << ": " << *problem;
        }
    }
    // graphFromJson throws std::invalid_argument when the nodes value is a string rather than an
    // array.
    EXPECT_THROW(flows::graphFromJson(json::value("x"), json::array{}), std::invalid_argument);
}

TEST(FlowModel, TemplateValuesAreEscapedForWhereTheyLand) {
    flows::TemplateValues values;
    // The customer text holds a quote, a slash, query characters, CR LF and header-like text, so
    // each escape mode has something to change.
    values.customer = "a\"b/c?d=1&e\r\nX-Evil: 1";
    // An output keeps its raw text beside the parsed JSON. node_n1.json paths walk the parsed
    // value, with a number picking an array element, as in items.0.sku.
    values.outputs["n1"] = {R"({"order":{"state":"已发货","items":[{"sku":"K9"}]}})", json::parse(R"({"order":{"state":"已发货","items":[{"sku":"K9"}]}})")};
    struct Case {
        const char* text;
        Escape escape;
        const char* expected;
    };
    // UrlComponent percent-encodes the slash, query characters, space and CR LF. JsonString
    // escapes the quote and control characters. HeaderValue drops CR and LF. Missing paths and an
    // unknown node's output render empty. An unknown placeholder and a lone brace are kept as
    // written.
    const Case cases[] = {
        {"hi {customer}", Escape::None, "hi a\"b/c?d=1&e\r\nX-Evil: 1"},
        {"https://api.example/q/{customer}", Escape::UrlComponent,
         "https://api.example/q/a%22b%2Fc%3Fd%3D1%26e%0D%0AX-Evil%3A%201"},
        {R"({"q":"{customer}"})", Escape::JsonString, R"({"q":"a\"b/c?d=1&e\r\nX-Evil: 1"})"},
        {"Bearer {customer}", Escape::HeaderValue, "Bearer a\"b/c?d=1&eX-Evil: 1"},
        {"状态：{node_n1.json.order.state}，{node_n1.json.order.items.0.sku}", Escape::None, "状态：已发货，K9"},
        {"{node_n1.json.order.missing}|{node_none.output}|{unknown}|{", Escape::None, "||{unknown}|{"},
    };
    for (const auto& c : cases) EXPECT_EQ(flows::renderTemplate(c.text, values, c.escape), c.expected) << c.text;
    // The filled JSON body still parses and holds the customer's text as one string.
    auto body = flows::renderTemplate(R"({"q":"{customer}"})", values, Escape::JsonString);
    // Parsing the filled body gives back the customer text unchanged as the value of q.
    EXPECT_EQ(json::parse(body).at("q").as_string(), values.customer);
}

TEST(FlowModel, EdgeChoiceTakesTheFirstMatchingLabelElseTheDefault) {
    auto g = graph({node("c", "condition"), node("a", "message"), node("b", "message"), node("d", "message")},
                   {edge("c", "a", " 退款 "), edge("c", "b", "退款"), edge("c", "d", ""), edge("c", "b", "Refund")});
    // exits keeps the edges' order, which decides ties between equal labels.
    auto exits = g.exits("c");
    struct Case {
        std::vector<std::string> candidates;
        const char* target;
    };
    // Labels are compared trimmed and case-insensitively. Both " 退款 " and "退款" match, and the
    // earlier edge, to a, wins. "REFUND" matches "Refund". No match, or no candidates, falls to
    // the unlabelled edge to d.
    const Case cases[] = {
        {{"退款"}, "a"},          // trimmed; the first of two equal labels wins
        {{"REFUND"}, "b"},        // case-insensitive
        {{"投诉"}, "d"},          // no label matches: the unlabelled edge
        {{}, "d"},
    };
    for (const auto& c : cases) {
        const auto* e = flows::chooseExit(exits, c.candidates);
        ASSERT_TRUE(e);
        EXPECT_EQ(e->target, c.target);
    }
    // Node a has no exits at all, so chooseExit returns nullptr.
    EXPECT_EQ(flows::chooseExit(g.exits("a"), {"x"}), nullptr);
    auto labelled = graph({node("c", "condition"), node("a", "message")}, {edge("c", "a", "x")});
    // An unmatched candidate with only labelled exits also gives nullptr.
    EXPECT_EQ(flows::chooseExit(labelled.exits("c"), {"y"}), nullptr) << "no default exit: the run ends";
}

// Keywords match as case-insensitive substrings. eq compares the whole trimmed text, regex must
// match the whole pattern, and contains matches substrings.
TEST(FlowModel, ConditionKeywordsAndRules) {
    json::object config{{"keywords", json::array{"退款", "VIP"}},
                        {"rules", json::array{json::object{{"type", "eq"}, {"value", "人工"}},
                                              json::object{{"type", "regex"}, {"value", "^订单\\d{4}$"}},
                                              json::object{{"type", "contains"}, {"value", "发票"}}}}};
    struct Case {
        const char* text;
        std::vector<std::string> matches;
    };
    const Case cases[] = {
        {"我要退款", {"退款"}},
        {"i am a vip", {"VIP"}},
        {" 人工 ", {"人工"}},
        {"转人工", {}},            // eq is the whole text
        {"订单1234", {"^订单\\d{4}$"}},
        {"订单12345", {}},
        {"开发票，退款", {"退款", "发票"}},
    };
    // Matches come back in config order, keywords before rules. "开发票，退款" yields the keyword "退款"
    // first and then the contains rule "发票".
    for (const auto& c : cases) EXPECT_EQ(flows::conditionMatches(config, c.text), c.matches) << c.text;
}

} // namespace qvo::test

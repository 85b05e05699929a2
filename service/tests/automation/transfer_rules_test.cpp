// Transfer rules: the decision table (thresholds, priorities, types), the calls of the rules page
// (built-in rules seeded and protected, partial edits, a test that changes nothing, tenant walls),
// and a visitor's message handed over with its hand-over record.
#include "automation/transfer_rules.h"
#include "conversation/chat_fixture.h"

namespace qvo::test {
namespace json = boost::json;
using automation::TransferRule;

// Each case runs firstHit over its own rule list and compares the id of the rule that fired, and
// the keywords it reports. As the case names state, the expected scores are 0.5 for one matching
// keyword, 0.75 for two and 1 for three. A threshold of 0 still needs at least one hit.
TEST(TransferRules, FirstEnabledRuleInPriorityOrderThatReachesItsThreshold) {
    // Builds a rule from the fields firstHit reads. The name is derived as "r" plus the id, and
    // `enabled` defaults to true so that only the disabled case has to pass it.
    auto rule = [](std::int64_t id, const char* type, std::vector<std::string> keywords, double threshold,
                   std::int64_t priority, bool enabled = true) {
        TransferRule r;
        r.id = id;
        r.name = "r" + std::to_string(id);
        r.ruleType = type;
        r.keywords = std::move(keywords);
        r.threshold = threshold;
        r.priority = priority;
        r.enabled = enabled;
        return r;
    };
    // One table row. `what` labels failures, `hits` is the expected keywordsHit list in order, and
    // `firedId` 0 expects no result at all.
    struct Case {
        const char* what;
        std::vector<TransferRule> rules;
        const char* text;
        std::int64_t firedId; // 0: nothing fires
        std::vector<std::string> hits;
    };
    // Ordering cases: the smaller priority wins, so rule 2 with priority 5 beats rule 1 with
    // priority 50. A tie falls back to the lower id (3 before 7). A rule that is disabled, or
    // under its threshold, passes the decision to the next rule. For explicit_request, a bare "人工"
    // fires even when no keyword matches and is reported as the hit. Neither another rule type nor
    // the longer word "人工智能" fires it.
    const Case cases[] = {
        {"threshold 0 still needs a hit", {rule(1, "emergency_safety", {"着火"}, 0, 1)}, "你好", 0, {}},
        {"threshold 0 and a hit", {rule(1, "emergency_safety", {"着火"}, 0, 1)}, "厨房着火了", 1, {"着火"}},
        {"one keyword scores 0.5: below a strict threshold", {rule(1, "emergency_safety", {"着火", "爆炸"}, 0.75, 1)},
         "着火了", 0, {}},
        {"two keywords reach 0.75", {rule(1, "emergency_safety", {"着火", "爆炸"}, 0.75, 1)}, "着火还爆炸", 1,
         {"着火", "爆炸"}},
        {"threshold 1 needs three keywords", {rule(1, "emergency_safety", {"a", "b", "c"}, 1, 1)}, "a b c", 1,
         {"a", "b", "c"}},
        {"negative: one word alone is mild", {rule(1, "negative_emotion", {"太差"}, 0.6, 1)}, "服务太差", 0, {}},
        {"negative: exclamations raise the score", {rule(1, "negative_emotion", {"太差"}, 0.6, 1)}, "服务太差！！！", 1,
         {"太差"}},
        {"smaller priority first", {rule(1, "negative_emotion", {"投诉"}, 0, 50), rule(2, "emergency_safety", {"投诉"}, 0, 5)},
         "我要投诉", 2, {"投诉"}},
        {"equal priority: lower id first", {rule(7, "negative_emotion", {"投诉"}, 0, 5), rule(3, "emergency_safety", {"投诉"}, 0, 5)},
         "我要投诉", 3, {"投诉"}},
        {"a disabled rule is skipped", {rule(1, "emergency_safety", {"投诉"}, 0, 1, false), rule(2, "negative_emotion", {"投诉"}, 0, 9)},
         "我要投诉", 2, {"投诉"}},
        {"a rule under its threshold lets the next one decide",
         {rule(1, "negative_emotion", {"投诉"}, 0.9, 1), rule(2, "explicit_request", {"投诉"}, 0.5, 2)}, "投诉", 2, {"投诉"}},
        {"keywords match across case and blanks", {rule(1, "explicit_request", {"human agent"}, 0.5, 1)},
         "I want a HUMAN-AGENT now", 1, {"human agent"}},
        {"a plain request for a person counts for explicit requests", {rule(1, "explicit_request", {"xyz"}, 0.5, 1)},
         "人工", 1, {"人工"}},
        {"…but not for other types", {rule(1, "negative_emotion", {"xyz"}, 0, 1)}, "人工", 0, {}},
        {"“人工智能” is no request", {rule(1, "explicit_request", {"xyz"}, 0, 1)}, "人工智能是什么", 0, {}},
    };
    for (const auto& c : cases) {
        auto hit = automation::firstHit(c.rules, c.text);
        // No hit maps to id 0, so a case that expects nothing and a case that fires the wrong rule
        // both fail on the same check.
        EXPECT_EQ(hit ? hit->rule.id : 0, c.firedId) << c.what;
        // Only checked when something fired; the no-fire cases carry an empty list anyway.
        if (hit) EXPECT_EQ(hit->keywordsHit, c.hits) << c.what;
    }
}

namespace {

// Lists the caller's tenant's rules. A non-200 answer throws with the body, so a test that expects
// success stops with the server's reason instead of failing on a missing "items" key.
json::array rulesOf(const HttpClient& http, const std::string& token) {
    auto r = http.get("/api/transfer-rules", token);
    if (r.status != 200) throw std::runtime_error("rules: " + r.body);
    return r.json.at("items").as_array();
}

// Linear search by exact name. It returns a pointer into `items`, so the array must outlive any
// use of the result; a null result means no rule of that name.
const json::object* byName(const json::array& items, const std::string& name) {
    for (const auto& i : items)
        if (i.as_object().at("name").as_string() == name) return &i.as_object();
    return nullptr;
}

// Fetches up to 50 hand-over records. The status is not checked here, so an answer without "items"
// surfaces as an exception from at().
json::array handOvers(const HttpClient& http, const std::string& token) {
    return http.get("/api/transfer-rules/logs?limit=50", token).json.at("items").as_array();
}

} // namespace

// The first listing seeds three built-in rules, and a second listing must not seed again. The test
// then covers partial edits, creation parsing, validation, tenant isolation and deletion.
TEST(TransferRules, BuiltInRulesAreSeededProtectedAndEditable) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");

    auto items = rulesOf(http, admin);
    ASSERT_EQ(items.size(), 3u);
    for (const auto& i : items) EXPECT_TRUE(i.as_object().at("builtin").as_bool());
    EXPECT_EQ(str(items[0].as_object(), "rule_type"), "emergency_safety"); // priority 5 first
    EXPECT_EQ(rulesOf(http, admin).size(), 3u) << "listing twice seeds once";

    // The built-in rule at the head of the list (emergency_safety). All the edits below target it.
    const auto builtinId = items[0].as_object().at("id").as_int64();
    const auto path = "/api/transfer-rules/" + std::to_string(builtinId);
    // Built-in rules cannot be deleted.
    EXPECT_EQ(http.del(path, admin).status, 403);
    // Switching off with only `enabled` keeps the rest; an edit without `enabled` keeps it off.
    ASSERT_EQ(http.put(path, json::object{{"enabled", false}}, admin).status, 200);
    // Tries to rename the rule, change its type and clear its built-in flag in one edit. The body
    // carries no `enabled`.
    auto r = http.put(path, json::object{{"name", "安全紧急"}, {"rule_type", "negative_emotion"}, {"builtin", false}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    // `enabled` stays false from the previous edit because this body omitted it.
    EXPECT_FALSE(r.json.at("enabled").as_bool());
    EXPECT_EQ(str(r.json.as_object(), "rule_type"), "emergency_safety") << "a built-in rule keeps its type";
    // The client cannot clear `builtin` through an edit body.
    EXPECT_TRUE(r.json.at("builtin").as_bool());
    // Keywords were not in the body, so the seeded list survives.
    EXPECT_FALSE(r.json.at("keywords").as_array().empty());

    // A new rule: empty priority means 100, keywords from a text with both commas.
    r = http.post("/api/transfer-rules",
                  json::object{{"name", "投诉话术"}, {"rule_type", "negative_emotion"}, {"threshold", 0.35},
                               {"priority", ""}, {"keywords", "投诉，太差,, 垃圾"}},
                  admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json.at("priority").as_int64(), 100);
    // The text "投诉，太差,, 垃圾" is split on both the full-width and the ASCII comma. The blank is
    // trimmed and the empty piece between the two ASCII commas is dropped, leaving three keywords.
    EXPECT_EQ(r.json.at("keywords"), (json::array{"投诉", "太差", "垃圾"}));
    EXPECT_TRUE(r.json.at("enabled").as_bool());
    const auto ownId = r.json.at("id").as_int64();

    // Each body fails one rule: an empty name, a threshold above 1, an unknown rule type, a
    // non-integer priority, or keywords given as a number.
    for (const auto& bad : {json::object{{"name", ""}}, json::object{{"name", "x"}, {"threshold", 1.5}},
                            json::object{{"name", "x"}, {"rule_type", "other"}},
                            json::object{{"name", "x"}, {"priority", 1.5}}, json::object{{"name", "x"}, {"keywords", 3}}}) {
        EXPECT_EQ(http.post("/api/transfer-rules", bad, admin).status, 400) << json::serialize(bad);
    }

    // Tenant walls: another tenant's admin neither sees nor changes these rules.
    const auto admin2 = server.login("admin2");
    EXPECT_EQ(byName(rulesOf(http, admin2), "投诉话术"), nullptr);
    const auto ownPath = "/api/transfer-rules/" + std::to_string(ownId);
    // Another tenant gets 404 rather than 403, so the rule looks absent instead of forbidden.
    EXPECT_EQ(http.put(ownPath, json::object{{"name", "x"}}, admin2).status, 404);
    EXPECT_EQ(http.del(ownPath, admin2).status, 404);
    // A non-admin login of the same service is refused the rules page outright.
    EXPECT_EQ(http.get("/api/transfer-rules", server.login("agent1")).status, 403);

    EXPECT_EQ(http.del(ownPath, admin).status, 200);
    // Removing the custom rule leaves exactly the three seeded built-in rules.
    EXPECT_EQ(rulesOf(http, admin).size(), 3u);
}

// The dry-run endpoint evaluates text against the rules and reports the outcome without storing
// rules or records.
TEST(TransferRules, TestCallReportsTheRuleAndChangesNothing) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    // The text contains two negative keywords plus exclamation marks; the table test above shows
    // exclamations raise the negative score.
    auto r = http.post("/api/transfer-rules/test", json::object{{"text", "你们这服务太差了我很生气！！！"}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.json.at("triggered").as_bool());
    EXPECT_EQ(str(r.json.as_object(), "rule_type_label"), "负面情绪触发");
    EXPECT_EQ(r.json.at("keywords_hit"), (json::array{"太差", "生气"}));
    r = http.post("/api/transfer-rules/test", json::object{{"text", "营业时间"}}, admin);
    EXPECT_FALSE(r.json.at("triggered").as_bool());

    auto db = server.db();
    EXPECT_EQ(*db->scalarInt("SELECT COUNT(*) FROM transfer_rules"), 0) << "the test seeds nothing";
    EXPECT_EQ(*db->scalarInt("SELECT COUNT(*) FROM handover_records"), 0);
}

// One hand-over comes from a custom rule matching a visitor message, and one from a visitor asking
// for transfer directly. Both must be logged once, per tenant.
TEST(TransferRules, RuleMadeAndAskedForHandOversAreRecordedWithASnapshot) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    // Priority 1 and threshold 0 make this rule fire on any message containing "发票".
    auto r = http.post("/api/transfer-rules",
                       json::object{{"name", "发票问题"}, {"rule_type", "explicit_request"}, {"threshold", 0},
                                    {"priority", 1}, {"keywords", json::array{"发票"}}},
                       admin);
    ASSERT_EQ(r.status, 200) << r.body;

    auto id = startChat(http);
    auto ws = visitorSocket(server.port(), id);
    // "我想开发票" contains the keyword, so the server should queue the chat and answer with a transfer
    // result.
    sendFrame(*ws, {{"type", "message"}, {"content", "我想开发票"}});
    auto result = waitFor(*ws, "transfer_result");
    ASSERT_TRUE(result);
    EXPECT_EQ(str(*result, "status"), "waiting");

    auto other = startChat(http, 1, "c-other");
    auto ws2 = visitorSocket(server.port(), other);
    sendFrame(*ws2, {{"type", "transfer"}});
    ASSERT_TRUE(waitFor(*ws2, "transfer_result"));
    sendFrame(*ws2, {{"type", "transfer"}}); // already queued: no second record
    // Reads frames for 200 ms so that the repeated request is processed before the records are
    // counted.
    drain(*ws2, std::chrono::milliseconds(200));

    auto logs = handOvers(http, admin);
    // Two, not three: the repeated manual request added nothing.
    ASSERT_EQ(logs.size(), 2u);
    const json::object* byRule = nullptr;
    const json::object* manual = nullptr;
    // The record whose session is the first chat is the rule-made one; the other is the manual
    // one.
    for (const auto& l : logs) (str(l.as_object(), "session_id") == id ? byRule : manual) = &l.as_object();
    ASSERT_TRUE(byRule && manual);
    EXPECT_EQ(str(*byRule, "trigger_type"), "explicit_request");
    // trigger_detail is stored as a JSON string and parsed again here. It holds the matched
    // keywords and a text that names the rule.
    auto detail = json::parse(str(*byRule, "trigger_detail")).as_object();
    EXPECT_EQ(detail.at("keywords"), (json::array{"发票"}));
    EXPECT_NE(str(detail, "detail").find("发票问题"), std::string::npos);
    const auto& messages = byRule->at("context_snapshot").at("messages").as_array();
    ASSERT_FALSE(messages.empty());
    // The snapshot already includes the message that triggered the hand-over, as its last entry.
    EXPECT_EQ(str(messages.back().as_object(), "content"), "我想开发票");
    EXPECT_EQ(str(*manual, "trigger_type"), "manual");
    EXPECT_EQ(str(*manual, "session_id"), other);

    EXPECT_TRUE(handOvers(http, server.login("admin2")).empty()) << "records stay inside the tenant";
}

} // namespace qvo::test

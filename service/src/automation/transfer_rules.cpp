/*
 * Decides whether a visitor's text triggers a hand-over to a person. The rules are the tenant's
 * stored rows plus any built-in defaults not stored yet, which seedBuiltinRules writes once per
 * tenant. firstHit sorts them by priority and id, finds keywords through keywordHits, scores the
 * hits with ruleScore and returns the first enabled rule whose score reaches its threshold.
 * ruleJson and hitDetail shape a rule and a hit for the API and the hand-over record.
 */
#include "automation/transfer_rules.h"

#include "automation/keyword_match.h"
#include "conversation/text_match.h"
#include "store/database.h"

#include <algorithm>
#include <cmath>

namespace qvo::automation {
namespace json = boost::json;

bool knownRuleType(std::string_view type) {
    return type == "explicit_request" || type == "negative_emotion" || type == "emergency_safety";
}

std::string ruleTypeLabel(std::string_view type) {
    if (type == "explicit_request") return "明确要求转人工";
    if (type == "negative_emotion") return "负面情绪触发";
    if (type == "emergency_safety") return "紧急安全场景";
    // An unknown type is shown as the type itself.
    return std::string(type);
}

const std::vector<TransferRule>& builtinRules() {
    // Fields in order: id 0, name, type, keywords, threshold, priority, enabled and builtin key.
    // Priorities 5, 10 and 20 put emergency first, then explicit request, then negative emotion,
    // all ahead of priority 100 for new rules.
    static const std::vector<TransferRule> rules = {
        {0, "紧急安全场景", "emergency_safety",
         {"着火", "火灾", "爆炸", "漏电", "触电", "煤气泄漏", "燃气泄漏", "受伤", "流血", "急救", "救命", "报警",
          "中毒", "自杀", "emergency", "fire", "injured"},
         0.5, 5, true, "emergency_safety"},
        {0, "客户明确要求转人工", "explicit_request",
         {"转人工", "人工客服", "人工服务", "找人工", "要人工", "真人客服", "human agent", "real person",
          "talk to a human"},
         0.5, 10, true, "explicit_request"},
        {0, "负面情绪触发", "negative_emotion",
         {"投诉", "太差", "垃圾", "生气", "愤怒", "骗子", "差评", "退钱", "受不了", "气死", "恶心", "terrible",
          "angry", "scam"},
         0.6, 20, true, "negative_emotion"},
    };
    return rules;
}

namespace {

int emphasisMarks(std::string_view text) {
    int n = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '!' || text[i] == '?') ++n;
        else if (text.compare(i, 3, "！") == 0 || text.compare(i, 3, "？") == 0) {
            ++n;
            // A full-width mark is three UTF-8 bytes: this skips two of them and the loop's ++i
            // the third. E.g. "太差了！！" counts 2.
            i += 2;
        }
    }
    return n;
}

void sortByPriority(std::vector<TransferRule>& rules) {
    // stable_sort keeps the incoming order for rules equal in both priority and id.
    std::stable_sort(rules.begin(), rules.end(), [](const TransferRule& a, const TransferRule& b) {
        if (a.priority != b.priority) return a.priority < b.priority;
        // Stored rules by id; a built-in rule not stored yet (id 0) after stored ones of equal priority.
        if ((a.id == 0) != (b.id == 0)) return b.id == 0;
        return a.id < b.id;
    });
}

} // namespace

double ruleScore(const TransferRule& rule, std::string_view text, const std::vector<std::string>& hits) {
    if (hits.empty()) return 0;
    const double n = static_cast<double>(hits.size());
    // E.g. one keyword with "!!" scores 0.35 + 0.2 = 0.55, below the built-in threshold of 0.6,
    // while two keywords alone give 0.7 and fire. Marks beyond three add nothing.
    if (rule.ruleType == "negative_emotion")
        return std::min(1.0, 0.35 * n + 0.1 * std::min(emphasisMarks(text), 3));
    // Every other type: one hit gives 0.5, two give 0.75, three or more give 1.0.
    return std::min(1.0, 0.5 + 0.25 * (n - 1));
}

// Rules are taken by value, so sorting them and moving the winner out leave the caller's list
// untouched.
std::optional<TransferHit> firstHit(std::vector<TransferRule> rules, std::string_view text) {
    sortByPriority(rules);
    for (auto& rule : rules) {
        if (!rule.enabled) continue;
        auto hits = keywordHits(text, rule.keywords);
        // A plain request for a person ("人工", "human", "找人工客服") counts for an explicit-request rule
        // even when the tenant's keywords miss its wording.
        if (hits.empty() && rule.ruleType == "explicit_request" && conversation::asksForHuman(text))
            hits.emplace_back(text);
        // When the fallback applied, the whole text is the one recorded hit, so keywordsHit shows
        // the text, and as a single hit it scores 0.5.
        if (hits.empty()) continue;
        const double score = ruleScore(rule, text, hits);
        // A little slack so that 0.35 + 0.1 + … compares as written.
        if (score + 1e-9 < rule.threshold) continue;
        return TransferHit{std::move(rule), std::move(hits), score};
    }
    return std::nullopt;
}

std::vector<TransferRule> loadRules(store::Connection& db, std::int64_t tenantId) {
    // COALESCE turns a missing builtin key into "", which marks one of the tenant's own rules.
    auto st = db.prepare("SELECT id, name, rule_type, keywords, threshold, priority, enabled, COALESCE(builtin_key, '') "
                         "FROM transfer_rules WHERE tenant_id = ? ORDER BY priority, id");
    st.bindAll(tenantId);
    std::vector<TransferRule> rules;
    while (st.step()) {
        TransferRule r;
        r.id = st.int64(0);
        r.name = st.text(1);
        r.ruleType = st.text(2);
        // Stored keywords that cannot be read give a rule with no keywords, so no keyword can make
        // it fire.
        r.keywords = parseKeywords(st.textView(3));
        r.threshold = st.real(4);
        r.priority = st.int64(5);
        r.enabled = st.int64(6) != 0;
        r.builtinKey = st.text(7);
        rules.push_back(std::move(r));
    }
    return rules;
}

std::vector<TransferRule> effectiveRules(store::Connection& db, std::int64_t tenantId) {
    auto rules = loadRules(db, tenantId);
    for (const auto& b : builtinRules()) {
        // A built-in rule counts as stored when any row carries its key, enabled or not, so a
        // disabled stored copy keeps the default from coming back.
        bool stored = std::any_of(rules.begin(), rules.end(), [&](const auto& r) { return r.builtinKey == b.builtinKey; });
        if (!stored) rules.push_back(b);
    }
    // Sorting again puts the appended built-in rules after stored rules of equal priority.
    sortByPriority(rules);
    return rules;
}

void seedBuiltinRules(store::Connection& db, std::int64_t tenantId) {
    for (const auto& b : builtinRules()) {
        // ON CONFLICT DO NOTHING leaves a tenant's edited copy as it is; a new copy always starts
        // enabled.
        db.exec("INSERT INTO transfer_rules (tenant_id, name, rule_type, keywords, threshold, priority, enabled, "
                "builtin_key, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, 1, ?, "
                "strftime('%Y-%m-%dT%H:%M:%S', 'now'), strftime('%Y-%m-%dT%H:%M:%S', 'now')) "
                "ON CONFLICT (tenant_id, builtin_key) DO NOTHING",
                tenantId, b.name, b.ruleType, keywordsText(b.keywords), b.threshold, b.priority, b.builtinKey);
    }
}

json::object ruleJson(const TransferRule& r) {
    return json::object{{"id", r.id},
                        {"name", r.name},
                        {"rule_type", r.ruleType},
                        {"rule_type_label", ruleTypeLabel(r.ruleType)},
                        {"keywords", keywordsJson(r.keywords)},
                        {"threshold", r.threshold},
                        {"priority", r.priority},
                        {"enabled", r.enabled},
                        {"builtin", !r.builtinKey.empty()}};
}

std::string hitDetail(const TransferHit& hit) {
    // The score is rounded to two decimals for the record, e.g. 0.6500000001 becomes 0.65.
    return json::serialize(json::object{{"detail", "规则「" + hit.rule.name + "」（" + ruleTypeLabel(hit.rule.ruleType) + "）"},
                                        {"keywords", keywordsJson(hit.keywordsHit)},
                                        {"rule_id", hit.rule.id},
                                        {"score", std::round(hit.score * 100) / 100}});
}

} // namespace qvo::automation

#pragma once
// Transfer rules: when an automatic conversation goes to a person. Each enabled rule scores the
// visitor's text and fires when at least one of its keywords occurs and the score reaches its
// threshold (so a threshold of 0 still needs a hit). For an explicit-request rule, a plain request for
// a person that the service recognises ("人工", "human") is a hit too. Rules run by priority (smaller first, then by id).
//
// Scores, 0..1:
//   explicit_request, emergency_safety: 0.5 for one keyword, +0.25 for each further one;
//   negative_emotion: 0.35 per keyword, +0.1 per "!" / "！" / "?" / "？" (at most three count).
#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvo::store {
class Connection;
}

namespace qvo::automation {

struct TransferRule {
    std::int64_t id = 0; // 0 for a built-in rule not yet stored
    std::string name;
    std::string ruleType; // explicit_request, negative_emotion, emergency_safety
    std::vector<std::string> keywords;
    double threshold = 0.5;
    std::int64_t priority = 100;
    bool enabled = true;
    std::string builtinKey; // empty for the tenant's own rules
};

struct TransferHit {
    TransferRule rule;
    std::vector<std::string> keywordsHit;
    double score = 0;
};

bool knownRuleType(std::string_view type);
std::string ruleTypeLabel(std::string_view type);

// The rules every tenant starts with.
const std::vector<TransferRule>& builtinRules();

double ruleScore(const TransferRule& rule, std::string_view text, const std::vector<std::string>& hits);

// The first enabled rule, in priority order, that fires on the text.
std::optional<TransferHit> firstHit(std::vector<TransferRule> rules, std::string_view text);

// The tenant's stored rules, in priority order.
std::vector<TransferRule> loadRules(store::Connection& db, std::int64_t tenantId);
// The rules that apply now: the stored ones plus built-in rules not stored yet. Writes nothing.
std::vector<TransferRule> effectiveRules(store::Connection& db, std::int64_t tenantId);
// Stores the built-in rules the tenant does not have yet.
void seedBuiltinRules(store::Connection& db, std::int64_t tenantId);

boost::json::object ruleJson(const TransferRule& rule);
// {"detail": …, "keywords": […], "rule_id", "score"} as stored with a hand-over.
std::string hitDetail(const TransferHit& hit);

} // namespace qvo::automation

// Calls of the transfer-rules page: the rules (built-in ones seeded and kept by the service), a test
// that changes nothing, and the latest hand-over records. Administrators of the caller's tenant only.
#include "automation/routes.h"

#include "automation/handover.h"
#include "automation/keyword_match.h"
#include "automation/transfer_rules.h"
#include "services.h"

#include <algorithm>

namespace qvo::automation {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Every route of this page uses this access: the admin or superadmin role, limited to the caller's
// tenant.
const Access kAdmins = Access::roles({"admin", "superadmin"}).tenantScoped();
// The priority a new rule gets when the body has none; the built-in rules use 5, 10 and 20, so
// they run before it.
constexpr std::int64_t kDefaultPriority = 100;

Response list(RequestContext& ctx) {
    auto& db = ctx.db();
    // Seeding and loading share a transaction, so the first listing stores the built-in rules and
    // later edits work on stored rows.
    auto rules = db.transaction([&] {
        seedBuiltinRules(db, ctx.tenantId());
        return loadRules(db, ctx.tenantId());
    });
    json::array items;
    for (const auto& r : rules) items.push_back(ruleJson(r));
    return http::json(json::object{{"items", std::move(items)}});
}

// A number field that may be missing, null or an empty text (then nullopt); otherwise a number.
std::optional<double> optNumber(const json::object& body, std::string_view key) {
    const auto* v = body.if_contains(key);
    // Missing, null and "" all mean no value, so the caller keeps the current one.
    if (!v || v->is_null() || (v->is_string() && v->as_string().empty())) return std::nullopt;
    if (v->is_number()) return v->to_number<double>();
    if (v->is_string()) {
        try {
            std::size_t used = 0;
            std::string s(v->as_string());
            double d = std::stod(s, &used);
            // Only a text that is used up entirely counts. "0.5" gives 0.5; "0.5x" stops after 3
            // of its 4 characters and "abc" makes stod throw, and both end in the 400 below.
            if (used == s.size()) return d;
        } catch (const std::exception&) {
        }
    }
    badRequest(std::string(key) + " 必须是数字");
}

// Fills a rule from the body over its current values; read-only fields in the body are ignored.
void applyBody(RequestContext& ctx, TransferRule& rule, bool creating) {
    const auto& body = ctx.bodyObject();
    if (creating || body.contains("name")) {
        // The name is required on create, and on update only when the body carries it.
        rule.name = ctx.requireString("name");
        // The limit counts bytes, so about 33 Chinese characters reach it.
        if (rule.name.size() > 100) badRequest("规则名称过长");
    }
    // The trigger type of a built-in rule is fixed; a type sent for one is ignored without error.
    if (auto type = ctx.optString("rule_type"); type && rule.builtinKey.empty()) {
        if (!knownRuleType(*type)) badRequest("未知的触发类型");
        rule.ruleType = *type;
    }
    // A present field replaces the whole list, and null gives an empty list.
    if (body.contains("keywords")) rule.keywords = keywordList(body.if_contains("keywords"), "keywords");
    if (auto t = optNumber(body, "threshold")) {
        if (*t < 0 || *t > 1) badRequest("触发阈值必须在 0 到 1 之间");
        rule.threshold = *t;
    }
    if (auto p = optNumber(body, "priority")) {
        // The round-trip cast rejects fractions: 2.5 becomes 2, which differs from 2.5, so it is
        // refused.
        if (*p != static_cast<double>(static_cast<std::int64_t>(*p)) || *p < 0 || *p > 1'000'000)
            badRequest("优先级必须是 0 到 1000000 的整数");
        rule.priority = static_cast<std::int64_t>(*p);
    } else if (creating) {
        rule.priority = kDefaultPriority;
    }
    // An absent enabled flag keeps the rule's current value, which is true for a new rule.
    rule.enabled = ctx.optBool("enabled", rule.enabled);
}

std::optional<TransferRule> findRule(RequestContext& ctx, std::int64_t id) {
    // Only stored rules are searched, so a built-in rule that is not seeded yet reads as not
    // found.
    auto rules = loadRules(ctx.db(), ctx.tenantId());
    auto it = std::find_if(rules.begin(), rules.end(), [&](const auto& r) { return r.id == id; });
    if (it == rules.end()) return std::nullopt;
    return *it;
}

Response create(RequestContext& ctx) {
    TransferRule rule;
    // The type used when the body names none. builtinKey stays empty, so a created rule is always
    // one of the tenant's own.
    rule.ruleType = "negative_emotion";
    applyBody(ctx, rule, true);
    auto id = *ctx.db().scalarInt(
        "INSERT INTO transfer_rules (tenant_id, name, rule_type, keywords, threshold, priority, enabled, created_at, "
        "updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, strftime('%Y-%m-%dT%H:%M:%S', 'now'), "
        "strftime('%Y-%m-%dT%H:%M:%S', 'now')) RETURNING id",
        ctx.tenantId(), rule.name, rule.ruleType, keywordsText(rule.keywords), rule.threshold, rule.priority,
        rule.enabled ? 1 : 0);
    rule.id = id;
    return http::json(ruleJson(rule));
}

Response update(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    auto& db = ctx.db();
    // Lookup, merge and write share a transaction, so the answer is the row exactly as written.
    auto rule = db.transaction([&] {
        auto found = findRule(ctx, id);
        if (!found) notFound("规则不存在");
        applyBody(ctx, *found, false);
        db.exec("UPDATE transfer_rules SET name = ?, rule_type = ?, keywords = ?, threshold = ?, priority = ?, "
                "enabled = ?, updated_at = strftime('%Y-%m-%dT%H:%M:%S', 'now') WHERE id = ? AND tenant_id = ?",
                found->name, found->ruleType, keywordsText(found->keywords), found->threshold, found->priority,
                found->enabled ? 1 : 0, id, ctx.tenantId());
        return *found;
    });
    return http::json(ruleJson(rule));
}

Response remove(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    auto& db = ctx.db();
    db.transaction([&] {
        auto found = findRule(ctx, id);
        if (!found) notFound("规则不存在");
        // A deleted built-in rule would be inserted again by the next listing's seed, so deletion
        // is refused; disabling it through update silences it instead.
        if (!found->builtinKey.empty()) forbidden("内置规则不能删除，可以停用");
        db.exec("DELETE FROM transfer_rules WHERE id = ? AND tenant_id = ?", id, ctx.tenantId());
    });
    return http::json(json::object{{"ok", true}});
}

// Runs the rules on a text; records nothing and seeds nothing.
Response test(RequestContext& ctx) {
    const auto* raw = ctx.bodyObject().if_contains("text");
    if (!raw || !raw->is_string()) badRequest("text 必须是文本");
    // Uses the effective rules, so built-in rules not seeded yet take part, as they do in live
    // conversations.
    auto hit = firstHit(effectiveRules(ctx.db(), ctx.tenantId()), raw->as_string());
    // The answer when nothing fires still carries rule_type_label and keywords_hit, as empty
    // values.
    if (!hit) return http::json(json::object{{"triggered", false}, {"rule_type_label", ""}, {"keywords_hit", json::array{}}});
    return http::json(json::object{{"triggered", true},
                                   {"rule_id", hit->rule.id},
                                   {"rule_name", hit->rule.name},
                                   {"rule_type", hit->rule.ruleType},
                                   {"rule_type_label", ruleTypeLabel(hit->rule.ruleType)},
                                   {"keywords_hit", keywordsJson(hit->keywordsHit)},
                                   {"score", hit->score}});
}

Response logs(RequestContext& ctx) {
    // A missing limit means 50; 0 becomes 1 and 500 becomes 200.
    const auto limit = std::clamp<std::int64_t>(ctx.queryInt("limit", 50), 1, 200);
    return http::json(json::object{{"items", latestHandOvers(ctx.db(), ctx.tenantId(), limit)}});
}

} // namespace

// All six routes share kAdmins; update and remove read the id path parameter with pathInt.
void registerTransferRoutes(Registry& registry) {
    registry.addRoutes({
        {Verb::get, "/api/transfer-rules", kAdmins, list, "the tenant's transfer rules in priority order"},
        {Verb::post, "/api/transfer-rules", kAdmins, create, "add a rule"},
        {Verb::get, "/api/transfer-rules/logs", kAdmins, logs, "latest hand-over records (limit ≤ 200)"},
        {Verb::post, "/api/transfer-rules/test", kAdmins, test, "which rule a text would fire; changes nothing"},
        {Verb::put, "/api/transfer-rules/{id}", kAdmins, update, "edit a rule; fields left out keep their value"},
        {Verb::delete_, "/api/transfer-rules/{id}", kAdmins, remove, "delete a rule (built-in rules refuse)"},
    });
}

} // namespace qvo::automation

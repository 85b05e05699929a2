// The plan catalogue (super-administrator) and what is on sale (everyone, also before signing in).
#include "billing/plans.h"
#include "billing/routes.h"
#include "services.h"

namespace qvo::billing {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Access rule for catalogue writes: only callers whose role is superadmin, used by both create and
// update.
const Access kSuper = Access::roles({"superadmin"});

Response list(RequestContext& ctx) {
    // include_inactive counts only when it is exactly "true" and the signed-in caller is a
    // super-administrator; anyone else, including anonymous callers of this open route, gets
    // active plans only, e.g. a tenant admin sending include_inactive=true still sees the active
    // list.
    bool all = ctx.queryParam("include_inactive").value_or("") == "true" && ctx.user && ctx.user->role == "superadmin";
    json::array items;
    for (const auto& p : listPlans(ctx.db(), all))
        items.push_back(p.toJson());
    return http::items(std::move(items));
}

// Reads an optional integer, using `fallback` when absent, and answers a bad request for anything
// below `min` or above one billion; the fallback goes through the same check.
std::int64_t count(RequestContext& ctx, const char* key, std::int64_t min, std::int64_t fallback) {
    auto v = ctx.optInt(key).value_or(fallback);
    if (v < min || v > 1'000'000'000)
        badRequest(std::string("字段 ") + key + " 超出范围");
    return v;
}

// Every field of the catalogue form; the lifetime price and `active`, which the form does not edit,
// keep their stored values unless the body carries them.
Response save(RequestContext& ctx, const std::optional<Plan>& existing) {
    // On edit the stored plan is the starting point, which is how fields left out of the body keep
    // their values.
    Plan p = existing.value_or(Plan{});
    // The code is read and checked only on create; on edit it is the key of the UPDATE and cannot
    // change.
    if (!existing) {
        p.code = ctx.requireString("code");
        for (char c : p.code)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
                badRequest("套餐 code 只能使用英文字母、数字、- 和 _");
        if (p.code.size() > 40)
            badRequest("套餐 code 过长");
    }
    p.name = ctx.requireString("name");
    // Fallbacks are the stored value on edit, else defaults: prices 0, 3 seats, 1 channel,
    // unlimited conversations (0), 100 knowledge entries. Prices and max_sessions may be 0; seats,
    // channels and kb_limit must be at least 1. Example: creating with only code and name gives a
    // free plan with 3 seats.
    p.priceMonthly = count(ctx, "price_monthly", 0, existing ? p.priceMonthly : 0);
    p.priceYearly = count(ctx, "price_yearly", 0, existing ? p.priceYearly : 0);
    p.priceLifetime = count(ctx, "price_lifetime", 0, existing ? p.priceLifetime : 0);
    p.maxAgents = count(ctx, "max_agents", 1, existing ? p.maxAgents : 3);
    p.maxChannels = count(ctx, "max_channels", 1, existing ? p.maxChannels : 1);
    p.maxSessions = count(ctx, "max_sessions", 0, existing ? p.maxSessions : 0);
    p.kbLimit = count(ctx, "kb_limit", 1, existing ? p.kbLimit : 100);
    p.active = ctx.optBool("active", existing ? p.active : true);
    // features is replaced only when the key is present: anything but an array is rejected, and
    // non-string or empty elements are dropped, e.g. ["A", "", 5] is stored as ["A"].
    if (auto* f = ctx.bodyObject().if_contains("features")) {
        if (!f->is_array())
            badRequest("功能点格式错误");
        json::array features;
        for (const auto& item : f->as_array())
            if (item.is_string() && !item.as_string().empty())
                features.push_back(item);
        p.features = std::move(features);
    }
    auto& db = ctx.db();
    // The UPDATE leaves sort alone; an insert takes sort one past the current maximum (1 on an
    // empty table), so listPlans shows a new plan after the existing ones.
    if (existing)
        db.exec("UPDATE plans SET name = ?, price_monthly = ?, price_yearly = ?, price_lifetime = ?, max_agents = ?, "
                "max_channels = ?, max_sessions = ?, kb_limit = ?, features = ?, active = ? WHERE code = ?",
                p.name, p.priceMonthly, p.priceYearly, p.priceLifetime, p.maxAgents, p.maxChannels, p.maxSessions,
                p.kbLimit, json::serialize(p.features), p.active, p.code);
    else
        db.exec("INSERT INTO plans (code, name, price_monthly, price_yearly, price_lifetime, max_agents, max_channels, "
                "max_sessions, kb_limit, features, active, sort) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
                "(SELECT COALESCE(MAX(sort), 0) + 1 FROM plans))",
                p.code, p.name, p.priceMonthly, p.priceYearly, p.priceLifetime, p.maxAgents, p.maxChannels,
                p.maxSessions, p.kbLimit, json::serialize(p.features), p.active);
    // Echoes the plan as saved: 201 on create, 200 on edit.
    return http::json(p.toJson(), existing ? 200 : 201);
}

Response create(RequestContext& ctx) {
    // The duplicate check runs first, so a repeated code is answered with a conflict rather than
    // reaching the insert.
    if (findPlan(ctx.db(), ctx.requireString("code")))
        conflict("套餐 code 已存在");
    return save(ctx, std::nullopt);
}

Response update(RequestContext& ctx) {
    // The code comes from the path; an unknown one is answered as not found before any body field
    // is read.
    auto plan = findPlan(ctx.db(), ctx.pathParam("code"));
    if (!plan)
        notFound("套餐不存在");
    return save(ctx, plan);
}

// Open to anyone: only active packs, ordered by sort, then price.
Response packs(RequestContext& ctx) {
    return http::items(ctx.db().queryJson(
        "SELECT code, name, price, sessions FROM session_packs WHERE active = 1 ORDER BY sort, price"));
}

} // namespace

// The two reads are open, also before signing in; the catalogue writes need a super-administrator.
std::vector<Route> planRoutes() {
    return {
        {Verb::get, "/api/plans", Access::open(), list, "plans on sale (include_inactive=true: all, super-administrator)"},
        {Verb::post, "/api/plans", kSuper, create, "add a plan"},
        {Verb::put, "/api/plans/{code}", kSuper, update, "edit a plan (fields left out keep their values)"},
        {Verb::get, "/api/payments/session-packs", Access::open(), packs, "AI conversation packs on sale"},
    };
}

} // namespace qvo::billing

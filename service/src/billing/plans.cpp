/*
 * Loads plans and conversation packs from the database and prices a purchase from the stored plan
 * alone. readPlan maps a row selected with kPlanColumns onto a Plan, so findPlan and listPlans
 * share one column order. pricePlan first checks the requested duration against allowedMonths and
 * then computes the amount. It throws GrantError for a lifetime purchase or a duration that the
 * plan does not offer.
 */
#include "billing/plans.h"

#include "billing/apply_order.h"

#include <algorithm>

namespace qvo::billing {

namespace json = boost::json;

namespace {

// The select list plus its FROM clause: callers prepend SELECT and append a WHERE, and the column
// indexes in readPlan follow this order, so changing one means changing the other.
const char* kPlanColumns = "code, name, price_monthly, price_yearly, price_lifetime, max_agents, max_channels, "
                           "max_sessions, kb_limit, features, active FROM plans";

Plan readPlan(store::Statement& st) {
    Plan p;
    p.code = st.text(0);
    p.name = st.text(1);
    p.priceMonthly = st.int64(2);
    p.priceYearly = st.int64(3);
    p.priceLifetime = st.int64(4);
    p.maxAgents = st.int64(5);
    p.maxChannels = st.int64(6);
    p.maxSessions = st.int64(7);
    p.kbLimit = st.int64(8);
    // features is stored as serialized JSON; a parse failure or a value that is not an array
    // leaves features empty instead of failing the read.
    boost::system::error_code ec;
    auto features = json::parse(st.text(9), ec);
    if (!ec && features.is_array())
        p.features = features.as_array();
    // active is stored as an integer, and any nonzero value reads as true.
    p.active = st.int64(10) != 0;
    return p;
}

} // namespace

json::object Plan::toJson() const {
    return {{"code", code},
            {"name", name},
            {"price_monthly", priceMonthly},
            {"price_yearly", priceYearly},
            {"price_lifetime", priceLifetime},
            {"max_agents", maxAgents},
            {"max_channels", maxChannels},
            {"max_sessions", maxSessions},
            {"kb_limit", kbLimit},
            {"features", features},
            {"active", active}};
}

std::optional<Plan> findPlan(store::Connection& db, const std::string& code) {
    // Matches on code whatever the active flag, so inactive plans can still be found and edited;
    // only the first row is read.
    auto st = db.prepare(std::string("SELECT ") + kPlanColumns + " WHERE code = ?");
    st.bindAll(code);
    if (!st.step())
        return std::nullopt;
    return readPlan(st);
}

std::optional<Pack> findPack(store::Connection& db, const std::string& code) {
    // Unlike findPlan, an inactive pack is answered as absent.
    auto st = db.prepare("SELECT code, name, price, sessions FROM session_packs WHERE code = ? AND active = 1");
    st.bindAll(code);
    if (!st.step())
        return std::nullopt;
    return Pack{st.text(0), st.text(1), st.int64(2), st.int64(3)};
}

std::vector<Plan> listPlans(store::Connection& db, bool includeInactive) {
    // The bound flag switches the OR: with 1 every row matches, with 0 only active ones; ties in
    // sort fall back to monthly price, then code, for a stable order.
    auto st = db.prepare(std::string("SELECT ") + kPlanColumns +
                         " WHERE active = 1 OR ? = 1 ORDER BY sort, price_monthly, code");
    st.bindAll(includeInactive ? 1 : 0);
    std::vector<Plan> plans;
    while (st.step())
        plans.push_back(readPlan(st));
    return plans;
}

std::vector<int> allowedMonths(const Plan& plan) {
    // A free plan is sold for 1 month only, whatever durations the prices would allow.
    if (plan.free())
        return {1};
    // Example: monthly 0 and yearly 9900 gives {12}; all of monthly and yearly at 0 with a
    // lifetime price gives an empty list, so only a lifetime purchase can pass pricePlan.
    if (plan.priceMonthly <= 0)
        return plan.priceYearly > 0 ? std::vector<int>{12} : std::vector<int>{};
    // Example: monthly 1000 with yearly 0 gives {1, 3, 6}.
    std::vector<int> months{1, 3, 6};
    if (plan.priceYearly > 0)
        months.push_back(12);
    return months;
}

Price pricePlan(const Plan& plan, int months, bool lifetime) {
    // A free plan costs 0 for 1 month, whatever the requested months or lifetime flag.
    if (plan.free())
        return {0, 1, false};
    // A lifetime purchase ignores months and stores 0 months with the lifetime flag.
    if (lifetime) {
        if (plan.priceLifetime <= 0)
            throw GrantError("该套餐不支持终身买断");
        return {plan.priceLifetime, 0, true};
    }
    auto allowed = allowedMonths(plan);
    if (std::find(allowed.begin(), allowed.end(), months) == allowed.end())
        throw GrantError("该套餐不支持所选购买时长");
    // Since 12 is allowed only with a yearly price, 12 months always takes the yearly price:
    // monthly 1000, yearly 9900 charges 9900, not 12000; 3 months charges 3 × 1000 = 3000.
    if (months == 12 && plan.priceYearly > 0)
        return {plan.priceYearly, 12, false};
    return {plan.priceMonthly * months, months, false};
}

} // namespace qvo::billing

/*
 * Applies purchases to a tenant's subscription row. applyPaidOrder reads a pending payment order,
 * turns it into a Grant and passes it to applyGrant, then marks the order paid and books the
 * reseller commission. applyGrant loads the subscription into a Subscription value and changes
 * plan, expiry or pack credit in memory. It then re-enables the tenant where a plan allows it and
 * writes the row back with saveSubscription. Expiry dates are kept as UTC text, which parseUtc and
 * addMonths convert and shift, and applyPaidOrder calls applyGrant from inside its own
 * db.transaction.
 */
#include "billing/apply_order.h"
#include "billing/plans.h"
#include "platform/platform.h"

#include "util/time.h"

#include <algorithm>
#include <cstdio>

namespace qvo::billing {

namespace {

// Accepts text of at least 10 characters holding at least a year, month and day. Missing time
// fields stay 0, so a date alone means midnight UTC. timegm reads the parts as UTC.
std::optional<std::time_t> parseUtc(const std::optional<std::string>& text) {
    if (!text || text->size() < 10)
        return std::nullopt;
    std::tm parts{};
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    if (std::sscanf(text->c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &s) < 3)
        return std::nullopt;
    parts.tm_year = y - 1900;
    parts.tm_mon = mo - 1;
    parts.tm_mday = d;
    parts.tm_hour = h;
    parts.tm_min = mi;
    parts.tm_sec = s;
    return timegm(&parts);
}

// An in-memory copy of a subscriptions row. exists tells saveSubscription whether to update or
// insert, and an empty expireAt means the plan never expires.
struct Subscription {
    bool exists = false;
    std::string planCode;
    std::optional<std::string> expireAt;
    std::int64_t credit = 0;
    bool trialUsed = false;
    bool disabledByExpiry = false;
};

Subscription loadSubscription(store::Connection& db, std::int64_t tenantId) {
    Subscription sub;
    auto st = db.prepare("SELECT plan_code, expire_at, session_credit, trial_used, disabled_by_expiry "
                         "FROM subscriptions WHERE tenant_id = ?");
    st.bindAll(tenantId);
    if (st.step()) {
        sub.exists = true;
        sub.planCode = st.text(0);
        sub.expireAt = st.optText(1);
        sub.credit = st.int64(2);
        sub.trialUsed = st.int64(3) != 0;
        sub.disabledByExpiry = st.int64(4) != 0;
    }
    return sub;
}

void saveSubscription(store::Connection& db, std::int64_t tenantId, const Subscription& sub, std::time_t now) {
    auto nowText = util::formatUtc(now);
    if (sub.exists)
        db.exec("UPDATE subscriptions SET plan_code = ?, expire_at = ?, session_credit = ?, trial_used = ?, "
                "disabled_by_expiry = ?, updated_at = ? WHERE tenant_id = ?",
                sub.planCode, sub.expireAt, sub.credit, sub.trialUsed, sub.disabledByExpiry, nowText, tenantId);
    else
        db.exec("INSERT INTO subscriptions (tenant_id, plan_code, expire_at, session_credit, trial_used, "
                "disabled_by_expiry, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                tenantId, sub.planCode, sub.expireAt, sub.credit, sub.trialUsed, sub.disabledByExpiry, nowText);
}

// A plan makes a waiting tenant usable, and one that only lapsed usable again.
void enableAfterPlan(store::Connection& db, std::int64_t tenantId, Subscription& sub) {
    auto status = db.scalarText("SELECT status FROM tenants WHERE id = ?", tenantId);
    // A missing tenant aborts the whole grant with GrantError.
    if (!status)
        throw GrantError("租户不存在");
    // A tenant disabled for any reason other than expiry stays disabled. The flag is cleared in
    // every case, and the caller's saveSubscription stores it.
    if (*status == "pending" || (*status == "disabled" && sub.disabledByExpiry))
        db.exec("UPDATE tenants SET status = 'enabled' WHERE id = ?", tenantId);
    sub.disabledByExpiry = false;
}

} // namespace

// Works on a month count since tm's base year. For example, from the 31st of January of a leap
// year plus 1 month, the month becomes 1 and its last day is 29, so the result is 29 February. The
// time of day is kept.
std::time_t addMonths(std::time_t from, int months) {
    std::tm parts{};
    gmtime_r(&from, &parts);
    int total = parts.tm_year * 12 + parts.tm_mon + months;
    int year = total / 12, month = total % 12;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int y = year + 1900;
    bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    int last = month == 1 && leap ? 29 : kDays[month];
    parts.tm_year = year;
    parts.tm_mon = month;
    parts.tm_mday = std::min(parts.tm_mday, last);
    return timegm(&parts);
}

ApplyResult applyGrant(store::Connection& db, std::int64_t tenantId, const Grant& grant, std::time_t now) {
    return db.transaction([&] {
        auto sub = loadSubscription(db, tenantId);
        ApplyResult result;

        // The code is first looked up as a pack; only when no pack has that code is it treated as
        // a plan.
        if (auto sessions = db.scalarInt("SELECT sessions FROM session_packs WHERE code = ?", grant.code)) {
            if (!sub.exists) {
                // A pack alone gives no plan: the tenant keeps the free plan's quotas, already lapsed.
                sub.planCode = kFreePlanCode;
                sub.expireAt = util::formatUtc(now);
            }
            // For an existing subscription, plan and expiry stay as they are and only the credit
            // grows.
            sub.credit += *sessions;
            saveSubscription(db, tenantId, sub, now);
            result.pack = true;
        } else {
            auto plan = db.queryOneJson("SELECT price_monthly, price_yearly, price_lifetime FROM plans WHERE code = ?",
                                        grant.code);
            if (!plan)
                throw GrantError("套餐不存在");
            // A plan with no positive price in any of its three periods counts as the free trial.
            bool free = (*plan)["price_monthly"].as_int64() <= 0 && (*plan)["price_yearly"].as_int64() <= 0 &&
                        (*plan)["price_lifetime"].as_int64() <= 0;
            auto current = parseUtc(sub.expireAt);
            bool currentLifetime = sub.exists && !sub.expireAt;
            // Time left on an unexpired plan is kept. With 10 days left, a one-month purchase ends
            // one month after the current expiry; a lapsed plan counts from now.
            std::time_t base = current ? std::max(now, *current) : now;
            // Moving off a lifetime plan starts the new period today.
            if (currentLifetime)
                base = now;

            if (free) {
                if (sub.trialUsed)
                    throw GrantError("免费试用仅可使用一次");
                sub.trialUsed = true;
                // The trial runs kTrialDays days from the same base as paid periods.
                sub.expireAt = util::formatUtc(base + static_cast<std::time_t>(kTrialDays) * 86400);
            } else if (grant.lifetime) {
                sub.expireAt.reset();
            } else {
                if (grant.months < 1 || grant.months > 120)
                    throw GrantError("购买时长无效");
                if (currentLifetime && sub.planCode == grant.code)
                    throw GrantError("当前套餐已终身有效，无需续费");
                sub.expireAt = util::formatUtc(addMonths(base, grant.months));
            }
            sub.planCode = grant.code;
            enableAfterPlan(db, tenantId, sub);
            saveSubscription(db, tenantId, sub, now);
        }
        // After a pack is applied to a tenant with no subscription, the row now exists.
        sub.exists = true;
        result.planCode = sub.planCode;
        result.expireAt = sub.expireAt;
        result.sessionCredit = sub.credit;
        return result;
    });
}

std::optional<ApplyResult> applyPaidOrder(store::Connection& db, const std::string& orderNo,
                                          const std::string& tradeNo, std::time_t now) {
    return db.transaction([&]() -> std::optional<ApplyResult> {
        auto order = db.queryOneJson(
            "SELECT tenant_id, plan_code, months, lifetime, status, kind, amount FROM payment_orders WHERE order_no = ?",
            orderNo);
        // A missing order or one no longer pending returns nothing, so a repeated payment notice
        // changes nothing.
        if (!order || (*order)["status"].as_string() != "pending")
            return std::nullopt;
        Grant grant{std::string((*order)["plan_code"].as_string()), static_cast<int>((*order)["months"].as_int64()),
                    (*order)["lifetime"].as_int64() != 0};
        auto result = applyGrant(db, (*order)["tenant_id"].as_int64(), grant, now);
        db.exec("UPDATE payment_orders SET status = 'paid', trade_no = ?, paid_at = ? WHERE order_no = ? "
                "AND status = 'pending'",
                tradeNo, util::formatUtc(now), orderNo);
        // The reseller that brought the tenant in earns its commission on what was paid, once per order.
        platform::PaidOrder paid{orderNo, (*order)["tenant_id"].as_int64(), grant.code, 0, (*order)["amount"].as_int64()};
        // The commission base defaults to the paid amount. For plan orders, the list price from
        // pricePlan becomes originalAmount instead; a pricing error keeps the paid amount.
        paid.originalAmount = paid.paidAmount;
        if (auto plan = (*order)["kind"].as_string() == "plan" ? findPlan(db, grant.code) : std::nullopt) {
            try {
                paid.originalAmount = pricePlan(*plan, grant.months, grant.lifetime).amount;
            } catch (const GrantError&) {
            }
        }
        platform::bookCommission(db, paid);
        return result;
    });
}

} // namespace qvo::billing

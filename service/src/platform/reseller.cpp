// The reseller program: sub-tenants bound by the reseller's phone, the discount on their orders, one
// commission per paid order, and withdrawals that reserve the balance when requested and give it back
// when rejected. Money is integer fen, rates are per mille.
#include "platform/platform.h"
#include "platform/routes_parts.h"

#include "admin/fields.h"
#include "services.h"
#include "util/time.h"

#include <algorithm>

namespace qvo::platform {
namespace json = boost::json;
using namespace qvo::http;

namespace {
// Rates are per mille. A discount rate of 500 to 1000 means a sub-tenant pays 50% to 100% of the
// list price, and a commission of 0 to 500 is up to half the paid amount. The same bounds clamp
// stored values and validate settings.
constexpr std::int64_t kMinDiscount = 500, kMaxDiscount = 1000;
constexpr std::int64_t kMinCommission = 0, kMaxCommission = 500;

// round(amount × rate / 1000) for non-negative amounts.
std::int64_t perMille(std::int64_t amount, std::int64_t rate) { return (amount * rate + 500) / 1000; }
} // namespace

TenantFlags tenantFlags(store::Connection& db, std::int64_t tenantId) {
    TenantFlags flags;
    // Any row in resellers makes the tenant a reseller, whatever its rates.
    flags.isChannel = db.scalarInt("SELECT 1 FROM resellers WHERE tenant_id = ?", tenantId).has_value();
    // Tenant id 0 always sees the payment settings; other tenants see them only when their profile
    // flag is non-zero, and a missing profile counts as 0.
    if (tenantId == 0)
        flags.paySettingsVisible = true;
    else
        flags.paySettingsVisible =
            db.scalarInt("SELECT pay_settings_visible FROM tenant_profiles WHERE tenant_id = ?", tenantId).value_or(0) != 0;
    return flags;
}

void ensureReseller(store::Connection& db, std::int64_t tenantId) {
    // Idempotent: an existing reseller keeps its rates and balance.
    db.exec("INSERT INTO resellers (tenant_id) VALUES (?) ON CONFLICT (tenant_id) DO NOTHING", tenantId);
}

std::optional<std::int64_t> resellerOf(store::Connection& db, std::int64_t tenantId) {
    // The join makes a tenant whose recorded reseller no longer has a resellers row count as
    // having none.
    return db.scalarInt("SELECT p.reseller_id FROM tenant_profiles p JOIN resellers r ON r.tenant_id = p.reseller_id"
                        " WHERE p.tenant_id = ?",
                        tenantId);
}

std::optional<std::int64_t> bindToReseller(store::Connection& db, std::int64_t subTenantId, const std::string& phone) {
    // A blank phone binds nothing and does not query.
    const auto wanted = admin::trimmed(phone);
    if (wanted.empty())
        return std::nullopt;
    // A tenant cannot bind to itself, and only enabled resellers match. The phone may be the
    // reseller's contact phone or an admin user's phone. When several resellers match, the lowest
    // tenant id wins.
    auto reseller = db.scalarInt(
        "SELECT r.tenant_id FROM resellers r JOIN tenants t ON t.id = r.tenant_id"
        " LEFT JOIN tenant_profiles p ON p.tenant_id = r.tenant_id"
        " WHERE r.tenant_id <> ? AND t.status = 'enabled' AND (p.contact_phone = ? OR EXISTS (SELECT 1 FROM users u"
        " WHERE u.tenant_id = r.tenant_id AND u.role = 'admin' AND u.phone = ?))"
        " ORDER BY r.tenant_id LIMIT 1",
        subTenantId, wanted, wanted);
    if (!reseller)
        return std::nullopt;
    // Creates the profile if missing, and otherwise replaces any earlier reseller binding.
    db.exec("INSERT INTO tenant_profiles (tenant_id, reseller_id) VALUES (?, ?)"
            " ON CONFLICT (tenant_id) DO UPDATE SET reseller_id = excluded.reseller_id",
            subTenantId, *reseller);
    return reseller;
}

std::int64_t priceFor(store::Connection& db, std::int64_t tenantId, std::int64_t listPrice) {
    if (listPrice <= 0)
        return 0;
    auto reseller = resellerOf(db, tenantId);
    if (!reseller)
        return listPrice;
    // A missing rate counts as 1000, no discount. For example, list 9900 at rate 850 gives
    // (9900×850+500)/1000 = 8415.
    auto rate = db.scalarInt("SELECT discount_rate FROM resellers WHERE tenant_id = ?", *reseller).value_or(1000);
    return perMille(listPrice, std::clamp(rate, kMinDiscount, kMaxDiscount));
}

std::int64_t bookCommission(store::Connection& db, const PaidOrder& order) {
    // Empty order numbers and zero or negative payments book nothing and do not touch the
    // database.
    if (order.orderNo.empty() || order.paidAmount <= 0)
        return 0;
    return db.transaction([&]() -> std::int64_t {
        auto reseller = resellerOf(db, order.tenantId);
        if (!reseller)
            return 0;
        auto rate = db.scalarInt("SELECT commission_rate FROM resellers WHERE tenant_id = ?", *reseller).value_or(0);
        // Commission is on the paid amount, not the list price. For example, 8415 paid at rate 100
        // gives (841500+500)/1000 = 842.
        const auto commission = perMille(order.paidAmount, std::clamp(rate, kMinCommission, kMaxCommission));
        // Taking the larger amount keeps discount_amount at zero or above, even if the recorded
        // original is below what was paid.
        const auto original = std::max(order.originalAmount, order.paidAmount);
        db.exec("INSERT INTO reseller_earnings (reseller_id, order_no, sub_tenant_id, plan_code, original_amount,"
                " paid_amount, discount_amount, commission, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"
                " ON CONFLICT (order_no) DO NOTHING",
                *reseller, order.orderNo, order.tenantId, order.planCode, original, order.paidAmount,
                original - order.paidAmount, commission, util::nowUtc());
        // The unique order number makes a repeat notice insert nothing, so the balance update
        // below runs once per order.
        if (db.changes() == 0)
            return 0; // booked by an earlier notice of the same order
        db.exec("UPDATE resellers SET balance = balance + ?, total_commission = total_commission + ? WHERE tenant_id = ?",
                commission, commission, *reseller);
        return commission;
    });
}

namespace {

std::int64_t requireReseller(RequestContext& ctx) {
    // Every reseller page refuses a tenant without a resellers row before reading anything.
    if (!ctx.db().scalarInt("SELECT 1 FROM resellers WHERE tenant_id = ?", ctx.tenantId()))
        forbidden("本企业尚未开通渠道商");
    return ctx.tenantId();
}

Response summary(RequestContext& ctx) {
    const auto id = requireReseller(ctx);
    auto& db = ctx.db();
    // All figures come from one snapshot, so they are consistent with each other. withdrawable is
    // the balance, from which pending and approved withdrawals were already taken at request time.
    // withdrawn_occupy shows those reserved sums separately.
    return db.readSnapshot([&] {
        auto row = db.queryOneJson("SELECT total_commission, balance AS withdrawable, discount_rate, commission_rate"
                                   " FROM resellers WHERE tenant_id = ?",
                                   id);
        (*row)["withdrawn_occupy"] = db.scalarInt("SELECT COALESCE(SUM(amount), 0) FROM reseller_withdrawals"
                                                  " WHERE reseller_id = ? AND status IN ('pending', 'approved')",
                                                  id)
                                         .value_or(0);
        (*row)["tenant_count"] =
            db.scalarInt("SELECT COUNT(*) FROM tenant_profiles WHERE reseller_id = ?", id).value_or(0);
        return http::json(*row);
    });
}

Response subTenants(RequestContext& ctx) {
    const auto id = requireReseller(ctx);
    // Contact details prefer the profile, treating an empty value as missing, then fall back to
    // the registration record, then to "".
    auto rows = ctx.db().queryJson(
        "SELECT t.id, t.name, t.status, t.created_at,"
        " COALESCE(NULLIF(p.contact_name, ''), r.contact_name, '') AS contact_name,"
        " COALESCE(NULLIF(p.contact_phone, ''), r.contact_phone, '') AS contact_phone FROM tenant_profiles p"
        " JOIN tenants t ON t.id = p.tenant_id LEFT JOIN tenant_registrations r ON r.tenant_id = t.id"
        " WHERE p.reseller_id = ? ORDER BY t.id DESC",
        id);
    for (auto& r : rows) {
        auto& o = r.as_object();
        // Looks up the subscription with one query per sub-tenant.
        auto sub = subscriptionOf(ctx.db(), o["id"].as_int64());
        o["plan"] = sub.plan;
        o["expire_at"] = sub.expireAt;
    }
    return items(std::move(rows));
}

Response earnings(RequestContext& ctx) {
    const auto id = requireReseller(ctx);
    // The LEFT JOIN keeps earnings whose sub-tenant is gone, with a null name.
    return items(ctx.db().queryJson(
        "SELECT e.id, e.order_no, e.plan_code, e.sub_tenant_id AS sub_company_id, t.name AS sub_company_name,"
        " e.original_amount, e.paid_amount, e.discount_amount, e.commission, e.created_at"
        " FROM reseller_earnings e LEFT JOIN tenants t ON t.id = e.sub_tenant_id WHERE e.reseller_id = ?"
        " ORDER BY e.id DESC",
        id));
}

// Shared by the reseller's own list and the platform list; the columns are exposed as
// channel_company_* names.
constexpr const char* kWithdrawalColumns =
    "SELECT w.id, w.reseller_id AS channel_company_id, t.name AS channel_company_name, w.amount, w.status,"
    " w.account, w.note, w.created_at, w.handled_at FROM reseller_withdrawals w LEFT JOIN tenants t ON t.id = w.reseller_id";

Response withdrawals(RequestContext& ctx) {
    const auto id = requireReseller(ctx);
    return items(ctx.db().queryJson(std::string(kWithdrawalColumns) + " WHERE w.reseller_id = ? ORDER BY w.id DESC", id));
}

Response withdraw(RequestContext& ctx) {
    const auto id = requireReseller(ctx);
    // Amounts are whole fen and must be positive; a missing amount counts as 0 and is refused.
    auto amount = ctx.optInt("amount").value_or(0);
    if (amount <= 0)
        badRequest("请输入提现金额");
    auto account = admin::trimmed(ctx.optString("account").value_or(""));
    if (account.empty())
        badRequest("请填写收款账户信息");
    admin::checkLength(account, 200, "收款账户信息");
    auto& db = ctx.db();
    std::int64_t withdrawalId = 0;
    db.transaction([&] {
        // Reserves the amount in the same statement that checks the balance: of two requests for the
        // whole balance, only one finds it still there.
        db.exec("UPDATE resellers SET balance = balance - ? WHERE tenant_id = ? AND balance >= ?", amount, id, amount);
        // The error is raised inside the transaction, so no withdrawal row is written for a
        // refused amount.
        if (db.changes() != 1)
            badRequest("提现金额超过可提现余额");
        db.exec("INSERT INTO reseller_withdrawals (reseller_id, amount, status, account, created_at)"
                " VALUES (?, ?, 'pending', ?, ?)",
                id, amount, account, util::nowUtc());
        withdrawalId = db.lastInsertId();
    });
    return http::json(json::object{{"id", withdrawalId}, {"status", "pending"}, {"amount", amount}});
}

Response saveSettings(RequestContext& ctx) {
    const auto id = requireReseller(ctx);
    auto discount = ctx.optInt("discount_rate");
    auto commission = ctx.optInt("commission_rate");
    // Both rates must be sent together and lie within the same bounds the clamps use.
    if (!discount || *discount < kMinDiscount || *discount > kMaxDiscount)
        badRequest("渠道折扣率须在 500 到 1000 之间（千分比）");
    if (!commission || *commission < kMinCommission || *commission > kMaxCommission)
        badRequest("分成比例须在 0 到 500 之间（千分比）");
    ctx.db().exec("UPDATE resellers SET discount_rate = ?, commission_rate = ? WHERE tenant_id = ?", *discount,
                  *commission, id);
    return ok();
}

// Lists every reseller's withdrawals, newest first, with no tenant filter.
Response allWithdrawals(RequestContext& ctx) {
    return items(ctx.db().queryJson(std::string(kWithdrawalColumns) + " ORDER BY w.id DESC"));
}

Response review(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    const auto action = ctx.optString("action").value_or("");
    auto note = admin::trimmed(ctx.optString("note").value_or(""));
    admin::checkLength(note, 500, "备注");
    auto& db = ctx.db();
    // Status moves pending to approved to paid, and pending or approved to rejected; paid and
    // rejected are final. The status is read and checked inside the transaction, and each update
    // repeats the status condition.
    db.transaction([&] {
        auto row = db.queryOneJson("SELECT reseller_id, amount, status FROM reseller_withdrawals WHERE id = ?", id);
        if (!row)
            notFound("提现申请不存在");
        const std::string status(row->at("status").as_string());
        const auto now = util::nowUtc();
        if (action == "approve") {
            if (status != "pending")
                conflict("只有待审核的申请可以通过");
            db.exec("UPDATE reseller_withdrawals SET status = 'approved', note = ?, handled_by = ?, handled_at = ?"
                    " WHERE id = ? AND status = 'pending'",
                    note, ctx.userId(), now, id);
        } else if (action == "paid") {
            if (status != "approved")
                conflict("只有已通过的申请可以标记已打款");
            // Marking a request paid keeps the note written at approval.
            db.exec("UPDATE reseller_withdrawals SET status = 'paid', handled_by = ?, handled_at = ?"
                    " WHERE id = ? AND status = 'approved'",
                    ctx.userId(), now, id);
        } else if (action == "reject") {
            if (status != "pending" && status != "approved")
                conflict("该申请已处理");
            db.exec("UPDATE reseller_withdrawals SET status = 'rejected', note = ?, handled_by = ?, handled_at = ?"
                    " WHERE id = ? AND status IN ('pending', 'approved')",
                    note, ctx.userId(), now, id);
            // The reserved amount goes back to the reseller's withdrawable balance.
            db.exec("UPDATE resellers SET balance = balance + ? WHERE tenant_id = ?", row->at("amount").as_int64(),
                    row->at("reseller_id").as_int64());
        } else {
            badRequest("未知的审核操作");
        }
    });
    return ok();
}

} // namespace

// Tenant-scoped admins manage their own program. Listing all withdrawals and reviewing them need
// the superadmin role, and those routes are not tenant-scoped.
std::vector<Route> resellerRoutes() {
    const auto reseller = Access::roles({"admin"}).tenantScoped();
    const auto platform = Access::roles({"superadmin"});
    return {
        {Verb::get, "/api/channel-agent/summary", reseller, summary, "reseller figures and rates"},
        {Verb::get, "/api/channel-agent/sub-tenants", reseller, subTenants, "the reseller's sub-tenants"},
        {Verb::get, "/api/channel-agent/earnings", reseller, earnings, "commissions booked for the reseller"},
        {Verb::get, "/api/channel-agent/withdrawals", reseller, withdrawals, "the reseller's withdrawals"},
        {Verb::post, "/api/channel-agent/withdraw", reseller, withdraw, "request a withdrawal (reserves the amount)"},
        {Verb::put, "/api/channel-agent/settings", reseller, saveSettings, "reseller discount and commission rates"},
        {Verb::get, "/api/channel-agent/admin/withdrawals", platform, allWithdrawals, "every reseller's withdrawals"},
        {Verb::post, "/api/channel-agent/admin/withdrawals/{id}/review", platform, review,
         "approve, mark paid or reject a withdrawal"},
    };
}

} // namespace qvo::platform

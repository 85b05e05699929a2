// The tenant's summary and usage, in-service notices, invoice requests, the platform's usage ranking
// and invoice handling, and the expiry reminders.
#include "billing/orders.h"
#include "billing/quotas.h"
#include "billing/routes.h"
#include "platform/platform.h"
#include "providers/mail.h"
#include "providers/sms.h"
#include "services.h"
#include "util/text.h"
#include "util/time.h"

namespace qvo::billing {
namespace json = boost::json;
using namespace qvo::http;

namespace {

const Access kAdmin = Access::roles({"admin"});
const Access kSuper = Access::roles({"superadmin"});

// Midnight on the first day of the current UTC month, as YYYY-MM-01T00:00:00 text, which the usage
// queries compare with created_at as strings.
std::string monthStartText(std::time_t now) {
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-01T00:00:00", parts.tm_year + 1900, parts.tm_mon + 1);
    return text;
}

// The summary the console frame, the plan store, the billing page and the member center read.
Response usage(RequestContext& ctx) {
    auto& db = ctx.db();
    auto row = db.queryOneJson("SELECT u.role, u.nickname, u.username, n.status, n.name AS company_name, "
                               "n.id AS company_id FROM users u JOIN tenants n ON n.id = u.tenant_id "
                               "WHERE u.id = ? AND u.tenant_id = ?",
                               ctx.userId(), ctx.tenantId());
    // The signed-in user must still exist in the session's tenant; otherwise the answer is 401.
    if (!row)
        throw HttpError(401, detail_text::kUnauthorized);
    auto summary = subscriptionSummary(db, ctx.tenantId(), nowOf(ctx.services));
    // User and tenant fields are copied over the summary, so a key present in both takes the row's
    // value.
    for (auto& field : *row)
        summary[field.key()] = field.value();
    summary["unread_notices"] =
        db.scalarInt("SELECT COUNT(*) FROM billing_notices WHERE tenant_id = ? AND is_read = 0", ctx.tenantId())
            .value_or(0);
    const auto flags = platform::tenantFlags(db, ctx.tenantId());
    summary["is_channel"] = flags.isChannel;
    summary["pay_settings_visible"] = flags.paySettingsVisible;
    return http::json(summary);
}

Response notices(RequestContext& ctx) {
    json::array items;
    // Only the newest 100 notices are returned. The integer is_read becomes a boolean read field.
    for (auto& row : ctx.db().queryJson("SELECT id, kind, title, content, created_at, is_read FROM billing_notices "
                                        "WHERE tenant_id = ? ORDER BY id DESC LIMIT 100",
                                        ctx.tenantId())) {
        auto& o = row.as_object();
        o["read"] = o.at("is_read").as_int64() != 0;
        o.erase("is_read");
        items.push_back(o);
    }
    return http::items(std::move(items));
}

Response readNotice(RequestContext& ctx) {
    // The tenant condition makes another tenant's notice id answer not-found as well.
    if (!ctx.db().exec("UPDATE billing_notices SET is_read = 1 WHERE id = ? AND tenant_id = ?", ctx.pathInt("id"),
                       ctx.tenantId()))
        notFound("通知不存在");
    return ok();
}

Response invoices(RequestContext& ctx) {
    return http::items(ctx.db().queryJson("SELECT id, order_no, title_type, title_name, tax_no, remark, amount, status, "
                                          "created_at FROM invoices WHERE tenant_id = ? ORDER BY id DESC",
                                          ctx.tenantId()));
}

// An invoice only for a paid order of the caller's own tenant, for the amount that order was paid; one
// open request per order. A personal title has no tax number.
Response requestInvoice(RequestContext& ctx) {
    auto orderNo = ctx.requireString("order_no");
    auto titleType = ctx.optString("title_type").value_or("company");
    if (titleType != "company" && titleType != "personal")
        badRequest("抬头类型无效");
    auto titleName = util::trim(ctx.optString("title_name").value_or(""));
    if (titleName.empty() || titleName.size() > 200)
        badRequest("请填写发票抬头");
    // A personal title always gets an empty tax number, whatever the request sends.
    auto taxNo = titleType == "personal" ? std::string() : util::trim(ctx.optString("tax_no").value_or(""));
    if (titleType == "company" && taxNo.empty())
        badRequest("企业抬头需填写纳税人识别号");
    if (taxNo.size() > 40)
        badRequest("纳税人识别号过长");
    auto remark = util::trim(ctx.optString("remark").value_or(""));
    if (remark.size() > 500)
        badRequest("备注过长");
    auto& db = ctx.db();
    return db.transaction([&] {
        // The invoice amount comes from the paid order, never from the request.
        auto amount = db.scalarInt("SELECT amount FROM payment_orders WHERE order_no = ? AND tenant_id = ? AND "
                                   "status = 'paid'",
                                   orderNo, ctx.tenantId());
        if (!amount)
            badRequest("只能为本企业已支付的订单申请发票");
        if (*amount <= 0)
            badRequest("免费订单无需开票");
        // Cancelled requests do not count, so a new request may follow a cancellation.
        if (db.scalarInt("SELECT COUNT(*) FROM invoices WHERE order_no = ? AND tenant_id = ? AND status IN "
                         "('pending', 'issued')",
                         orderNo, ctx.tenantId())
                .value_or(0))
            conflict("该订单已申请过发票");
        db.exec("INSERT INTO invoices (tenant_id, order_no, title_type, title_name, tax_no, remark, amount, status, "
                "created_at) VALUES (?, ?, ?, ?, ?, ?, ?, 'pending', ?)",
                ctx.tenantId(), orderNo, titleType, titleName, taxNo, remark, *amount, util::nowUtc());
        return http::json(json::object{{"ok", true}}, 201);
    });
}

Response allInvoices(RequestContext& ctx) {
    return http::items(ctx.db().queryJson(
        "SELECT i.id, n.name AS company_name, i.order_no, i.title_type, i.title_name, i.tax_no, i.remark, i.amount, "
        "i.status, i.created_at FROM invoices i JOIN tenants n ON n.id = i.tenant_id ORDER BY i.id DESC LIMIT 500"));
}

Response invoiceStatus(RequestContext& ctx) {
    auto status = ctx.requireString("status");
    if (status != "issued" && status != "cancelled")
        badRequest("发票状态无效");
    auto& db = ctx.db();
    auto id = ctx.pathInt("id");
    // Only a pending request changes. When nothing changed, a second lookup tells a missing
    // request (not found) from one already handled (conflict).
    if (!db.exec("UPDATE invoices SET status = ?, handled_at = ? WHERE id = ? AND status = 'pending'", status,
                 util::nowUtc(), id)) {
        if (!db.scalarInt("SELECT id FROM invoices WHERE id = ?", id))
            notFound("发票申请不存在");
        conflict("只有待开票的申请可以处理");
    }
    return ok();
}

Response platformUsage(RequestContext& ctx) {
    auto& db = ctx.db();
    auto now = nowOf(ctx.services);
    auto from = monthStartText(now);
    json::array items;
    std::int64_t totalSessions = 0, totalMessages = 0;
    // Gives month-to-date counts per tenant, leaving out tenant 0, for the top 200 by
    // conversations. The quota and credit are 0 for a tenant with no subscription or plan.
    auto rows = db.queryJson(
        "SELECT n.id, n.name, n.status, COALESCE(s.plan_code, '') AS plan, COALESCE(p.max_sessions, 0) AS max_sessions,"
        " COALESCE(s.session_credit, 0) AS credit,"
        " (SELECT COUNT(*) FROM conversations c WHERE c.tenant_id = n.id AND c.created_at >= ?) AS sessions,"
        " (SELECT COUNT(*) FROM messages m WHERE m.tenant_id = n.id AND m.created_at >= ?) AS messages"
        " FROM tenants n LEFT JOIN subscriptions s ON s.tenant_id = n.id LEFT JOIN plans p ON p.code = s.plan_code"
        " WHERE n.id <> 0 ORDER BY sessions DESC, n.id LIMIT 200",
        from, from);
    for (auto& row : rows) {
        auto& o = row.as_object();
        auto sessions = o.at("sessions").as_int64(), max = o.at("max_sessions").as_int64();
        // These totals sum only the listed rows, while total_companies counts every enabled
        // tenant.
        totalSessions += sessions;
        totalMessages += o.at("messages").as_int64();
        // A max of 0 never marks a tenant over. Otherwise pack credit raises the limit: with max
        // 100 and credit 20, 121 conversations is over and 120 is not. Credit is then dropped from
        // the answer.
        o["over"] = max > 0 && sessions > max + o.at("credit").as_int64();
        o.erase("credit");
        items.push_back(o);
    }
    return http::json(json::object{{"total_companies", db.scalarInt("SELECT COUNT(*) FROM tenants WHERE id <> 0 AND "
                                                                    "status = 'enabled'")
                                                           .value_or(0)},
                                   {"total_sessions", totalSessions},
                                   {"total_messages", totalMessages},
                                   {"items", std::move(items)}});
}

// Every enabled admin gets the text by SMS and by e-mail, for each contact they have. All rows are
// read before anything is sent, so no statement is open on db while the providers use it.
void notifyAdmins(Services& services, store::Connection& db, std::int64_t tenantId, const std::string& text) {
    auto st = db.prepare("SELECT phone, email FROM users WHERE tenant_id = ? AND role = 'admin' AND enabled = 1");
    st.bindAll(tenantId);
    std::vector<std::pair<std::string, std::string>> admins;
    while (st.step())
        admins.emplace_back(st.optText(0).value_or(""), st.optText(1).value_or(""));
    for (const auto& [phone, email] : admins) {
        if (!phone.empty())
            providers::sendSms(services, db, tenantId, phone, "【Quelvo智能客服】" + text);
        if (!email.empty()) {
            providers::MailMessage mail;
            mail.to = {email};
            mail.fromName = "Quelvo智能客服";
            mail.subject = "套餐到期提醒";
            mail.text = text;
            providers::sendPlatformMail(services, db, tenantId, mail);
        }
    }
}

} // namespace

// Picks every subscription whose expiry is within the next 7 days or already past, and handles
// each one. A lapsed one is stopped; a coming one gets a reminder.
void runExpiryCheck(Services& services, std::time_t now) {
    auto db = services.db.acquire();
    auto nowText = util::formatUtc(now);
    struct Due {
        std::int64_t tenantId;
        std::string expireAt;
        std::string status;
    };
    std::vector<Due> due;
    {
        auto st = db->prepare("SELECT s.tenant_id, s.expire_at, n.status FROM subscriptions s JOIN tenants n ON "
                              "n.id = s.tenant_id WHERE s.expire_at IS NOT NULL AND s.expire_at <= ?");
        st.bindAll(util::formatUtc(now + 7 * 86400));
        while (st.step())
            due.push_back({st.int64(0), st.text(1), st.text(2)});
    }
    for (const auto& d : due) {
        if (d.expireAt <= nowText) {
            // Lapsed: the service stops; a payment enables it again.
            bool disabled = db->transaction([&] {
                // Only an enabled tenant is stopped. A pending or already disabled tenant returns
                // false, so later runs send no repeated messages.
                if (db->exec("UPDATE tenants SET status = 'disabled' WHERE id = ? AND status = 'enabled'", d.tenantId) == 0)
                    return false;
                // This flag lets enableAfterPlan enable the tenant again on payment, unlike a
                // tenant disabled by hand.
                db->exec("UPDATE subscriptions SET disabled_by_expiry = 1 WHERE tenant_id = ?", d.tenantId);
                // The dedupe key holds the expiry, so a later lapse after a renewal gets its own
                // notice.
                db->exec("INSERT INTO billing_notices (tenant_id, kind, title, content, dedupe_key, created_at) VALUES "
                         "(?, 'expire', '服务已到期停用', ?, ?, ?) ON CONFLICT (tenant_id, dedupe_key) DO NOTHING",
                         d.tenantId, "套餐已于 " + d.expireAt.substr(0, 10) + " 到期，服务已停用。完成续费后将立即恢复。",
                         "expired-" + d.expireAt, nowText);
                return true;
            });
            if (disabled)
                notifyAdmins(services, *db, d.tenantId, "您的客服套餐已到期，服务已停用，续费后立即恢复。");
            continue;
        }
        // A tenant that is not enabled gets no reminder.
        if (d.status != "enabled")
            continue;
        std::tm parts{};
        strptime(d.expireAt.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
        auto seconds = timegm(&parts) - now;
        // The reminder for the nearest of 7, 3 and 1 days not yet sent for this expiry date.
        int days = seconds <= 86400 ? 1 : seconds <= 3 * 86400 ? 3 : 7;
        auto text = "您的客服套餐将于 " + d.expireAt.substr(0, 10) + " 到期（剩余不足 " + std::to_string(days) +
                    " 天），请及时续费，到期未续费将停用服务。";
        bool inserted = db->exec("INSERT INTO billing_notices (tenant_id, kind, title, content, dedupe_key, created_at) "
                                 "VALUES (?, 'expire', ?, ?, ?, ?) ON CONFLICT (tenant_id, dedupe_key) DO NOTHING",
                                 d.tenantId, "套餐将在 " + std::to_string(days) + " 天内到期", text,
                                 "expire-" + std::to_string(days) + "-" + d.expireAt, nowText) > 0;
        // Admins are messaged only when the notice row was newly inserted.
        if (inserted)
            notifyAdmins(services, *db, d.tenantId, text);
    }
}

std::vector<Route> billingRoutes() {
    return {
        {Verb::get, "/api/billing/usage", Access::signedIn(), usage, "tenant summary: plan, expiry, usage, flags"},
        {Verb::get, "/api/billing/notices", kAdmin, notices, "in-service notices"},
        {Verb::post, "/api/billing/notices/{id}/read", kAdmin.tenantScoped(), readNotice, "mark a notice read"},
        {Verb::get, "/api/billing/invoices", kAdmin, invoices, "the tenant's invoice requests"},
        {Verb::post, "/api/billing/invoices", kAdmin.tenantScoped(), requestInvoice, "request an invoice for a paid order"},
        {Verb::get, "/api/billing/invoices/all", kSuper, allInvoices, "every tenant's invoice requests"},
        {Verb::put, "/api/billing/invoices/{id}/status", kSuper, invoiceStatus, "issue or cancel an invoice request"},
        {Verb::get, "/api/billing/platform", kSuper, platformUsage, "this month's usage ranking of tenants"},
    };
}

// Collects the routes of all billing parts, seeds the demo tenants' subscriptions and schedules
// the expiry check to run every 600 seconds once services start.
void registerRoutes(Registry& registry) {
    registry.addRoutes(planRoutes());
    registry.addRoutes(orderRoutes());
    registry.addRoutes(billingRoutes());
    registry.addRoutes(accountRoutes());
    registry.addRoutes(paymentConfigRoutes());
    // The demo tenants run on the top plan without expiry, so the demo never locks itself out.
    registry.addSeed("billing", [](store::Connection& db, const DemoData& demo) {
        for (auto tenantId : {demo.tenantId, demo.secondTenantId})
            db.exec("INSERT INTO subscriptions (tenant_id, plan_code, expire_at) VALUES (?, 'enterprise', NULL)", tenantId);
    });
    registry.onStart([](Services& services) {
        services.jobs.add("billing-expiry", jobs::Schedule::every(std::chrono::seconds(600)),
                          [&services](jobs::TimePoint now) {
                              runExpiryCheck(services, std::chrono::system_clock::to_time_t(now));
                          });
    });
}

} // namespace qvo::billing

// Orders of the signed-in tenant, payment notifications from the gateways, and the sandbox gateway's
// cashier, which stands in for the payer's wallet.
#include "billing/orders.h"
#include "billing/pay_providers.h"
#include "billing/routes.h"
#include "services.h"
#include "util/time.h"

#include <cstdio>

namespace qvo::billing {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Admin role; the order-creating routes use its tenant-scoped form.
const Access kAdmin = Access::roles({"admin"});

// Any substring hit counts as mobile; the result only picks the default client type.
bool isMobileAgent(const std::string& ua) {
    for (const char* word : {"Android", "iPhone", "iPad", "iPod", "Mobile", "Windows Phone"})
        if (ua.find(word) != std::string::npos)
            return true;
    return false;
}

// Defaults: months 1, lifetime false, empty channel (createOrder then uses wxpay). The client type
// is the explicit field, otherwise "h5" for a mobile User-Agent and "web" for others.
// withPollSecret stays false on these routes.
OrderRequest readRequest(RequestContext& ctx) {
    OrderRequest r;
    r.code = ctx.requireString("plan_code");
    r.months = static_cast<int>(ctx.optInt("months").value_or(1));
    r.lifetime = ctx.optBool("lifetime", false);
    r.channel = ctx.optString("channel").value_or("");
    r.clientType = ctx.optString("client_type").value_or(isMobileAgent(ctx.header("User-Agent")) ? "h5" : "web");
    return r;
}

// pay_params appear only for an unpaid order. expire_at appears only when a free order was applied
// and the result carries an expiry.
json::object createdJson(const CreatedOrder& c) {
    json::object out{{"paid", c.paid}, {"order", c.order}};
    if (!c.paid)
        out["pay_params"] = c.payParams;
    if (c.applied && c.applied->expireAt)
        out["expire_at"] = *c.applied->expireAt;
    return out;
}

Response listChannels(RequestContext& ctx) { return http::items(platformChannels(ctx.services, ctx.db())); }

// Only the tenant's own 100 newest orders, by id.
Response listOrders(RequestContext& ctx) {
    json::array items;
    for (auto& row : ctx.db().queryJson("SELECT * FROM payment_orders WHERE tenant_id = ? ORDER BY id DESC LIMIT 100",
                                        ctx.tenantId()))
        items.push_back(orderJson(row.as_object()));
    return http::items(std::move(items));
}

Response createOrderRoute(RequestContext& ctx) {
    auto created = createOrder(ctx, ctx.tenantId(), readRequest(ctx));
    return http::json(createdJson(created), 201);
}

// Paying a pending order of the tenant again (its payment window was closed).
Response payAgain(RequestContext& ctx) {
    // Matching on the tenant too means another tenant's order number gets the same 404 as a
    // missing one.
    auto row = ctx.db().queryOneJson("SELECT * FROM payment_orders WHERE order_no = ? AND tenant_id = ?",
                                     ctx.pathParam("order_no"), ctx.tenantId());
    if (!row)
        notFound("订单不存在");
    if (row->at("status").as_string() != "pending")
        conflict("订单不是待支付状态");
    // payParamsFor gives an empty object when the channel has no provider or the sandbox is off.
    auto params = payParamsFor(ctx, *row);
    if (params.empty())
        badRequest("支付通道不可用，请重新下单");
    return http::json(json::object{{"order", orderJson(*row)}, {"pay_params", params}});
}

// An unknown channel gets a 404 before the body is looked at. Otherwise the provider formats the
// answer, and a refused notification also gets status 400.
Response notify(RequestContext& ctx) {
    const auto channel = ctx.pathParam("channel");
    const auto* provider = providerFor(channel);
    if (!provider)
        notFound();
    std::string why;
    bool ok = handleNotification(ctx.services, ctx.db(), channel, ctx.request.body(), why);
    auto response = raw(provider->ack(ok, ctx.request.body()), provider->ackContentType());
    if (!ok)
        response.status = 400;
    return response;
}

// Only the five HTML-special characters are replaced. Every other byte passes through, so UTF-8
// text stays intact.
std::string escapeHtml(const std::string& text) {
    std::string out;
    for (char c : text) {
        switch (c) {
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '&': out += "&amp;"; break;
        case '"': out += "&quot;"; break;
        case '\'': out += "&#39;"; break;
        default: out += c;
        }
    }
    return out;
}

// With the sandbox off, every sandbox route answers 404. The channel in the path must equal the
// order's channel.
json::object sandboxOrder(RequestContext& ctx) {
    if (!ctx.services.config.paymentSandbox)
        notFound();
    auto row = ctx.db().queryOneJson("SELECT * FROM payment_orders WHERE order_no = ? AND channel = ?",
                                     ctx.pathParam("order_no"), ctx.pathParam("channel"));
    if (!row)
        notFound("订单不存在");
    return *row;
}

// The sandbox cashier: what the payer's wallet would show.
Response sandboxCashier(RequestContext& ctx) {
    auto order = sandboxOrder(ctx);
    char amount[32];
    // Amounts are stored in fen: 1230 is shown as "12.30".
    std::snprintf(amount, sizeof amount, "%.2f", static_cast<double>(order.at("amount").as_int64()) / 100.0);
    std::string status(order.at("status").as_string());
    std::string page =
        "<!doctype html><html lang=\"zh\"><head><meta charset=\"utf-8\"><title>沙箱收银台</title>"
        "<style>body{font-family:sans-serif;max-width:420px;margin:40px auto;padding:0 16px;color:#1f2937}"
        "button{font-size:16px;padding:10px 24px;border:0;border-radius:6px;background:#16a34a;color:#fff;cursor:pointer}"
        ".fail{background:#9ca3af;margin-left:8px}.box{border:1px solid #e5e7eb;border-radius:8px;padding:20px}</style>"
        "</head><body><div class=\"box\"><h2>沙箱收银台</h2><p>测试环境：不会产生真实扣款。</p>"
        "<p>商品：" + escapeHtml(std::string(order.at("plan_name").as_string())) + "</p>"
        "<p>订单号：" + escapeHtml(std::string(order.at("order_no").as_string())) + "</p>"
        "<p class=\"amount\">金额：¥" + amount + "</p>";
    // Only a pending order gets the pay and fail forms, which post to this page's path plus "/pay"
    // or "/fail".
    if (status == "pending")
        page += "<form method=\"post\" action=\"" + escapeHtml(ctx.path) + "/pay\"><button type=\"submit\" "
                "name=\"result\" value=\"success\">确认支付</button></form>"
                "<form method=\"post\" action=\"" + escapeHtml(ctx.path) + "/fail\"><button class=\"fail\" "
                "type=\"submit\">模拟支付失败</button></form>";
    else
        page += "<p class=\"result\">订单状态：" + escapeHtml(status) + "</p>";
    page += "</div></body></html>";
    return raw(page, "text/html; charset=utf-8");
}

// The gateway confirms (or fails) the payment: it signs a notification with its own key and delivers
// it to the notification handler exactly as a provider's server would.
Response sandboxSettle(RequestContext& ctx, bool success) {
    auto order = sandboxOrder(ctx);
    auto channel = ctx.pathParam("channel");
    const auto* provider = providerFor(channel);
    auto& db = ctx.db();
    // Must come before the key lookup: on first use platformMerchant creates the sandbox merchant
    // together with the key read next.
    auto merchant = platformMerchant(ctx.services, db, channel);
    auto sealed = db.scalarText("SELECT secret FROM payment_sandbox_keys WHERE channel = ?", channel);
    auto key = sealed ? ctx.services.secrets.open(*sealed) : std::nullopt;
    if (!provider || !key)
        badRequest("沙箱支付通道未就绪");
    std::string orderNo(order.at("order_no").as_string());
    // The trade number swaps the order number's first two characters for "SBX", so "QV123" becomes
    // "SBX123".
    PaymentNotice notice{orderNo, "SBX" + orderNo.substr(2), order.at("amount").as_int64(), success};
    auto body = provider->signNotice(notice, merchant, *key);
    std::string why;
    bool ok = handleNotification(ctx.services, db, channel, body, why);
    // The log keeps the ack text when the notice was handled and the refusal reason when it was
    // not.
    db.exec("INSERT INTO payment_sandbox_log (channel, order_no, action, detail, created_at) VALUES (?, ?, ?, ?, ?)",
            channel, orderNo, success ? "pay" : "fail", ok ? provider->ack(true, body) : why, util::nowUtc());
    std::string page = "<!doctype html><html lang=\"zh\"><head><meta charset=\"utf-8\"><title>沙箱收银台</title></head>"
                       "<body style=\"font-family:sans-serif;max-width:420px;margin:40px auto\"><h2 class=\"result\">" +
                       std::string(ok ? (success ? "支付成功" : "已模拟支付失败") : "支付未被受理") +
                       "</h2><p>可关闭本页面返回商户页面。</p></body></html>";
    auto response = raw(page, "text/html; charset=utf-8");
    // 409 when handleNotification refused the notice the sandbox itself signed.
    if (!ok)
        response.status = 409;
    return response;
}

Response sandboxPay(RequestContext& ctx) { return sandboxSettle(ctx, true); }
Response sandboxFail(RequestContext& ctx) { return sandboxSettle(ctx, false); }

} // namespace

// Channel listing, notifications and the sandbox pages need no sign-in. Listing orders needs an
// admin, and creating or re-paying an order needs a tenant-scoped admin.
std::vector<Route> orderRoutes() {
    return {
        {Verb::get, "/api/payments/channels", Access::open(), listChannels, "payment channels for plan orders"},
        {Verb::get, "/api/admin/payments/channels", kAdmin, listChannels, "payment channels for plan orders"},
        {Verb::get, "/api/payments/orders", kAdmin, listOrders, "the tenant's orders, newest first"},
        {Verb::post, "/api/payments/orders", kAdmin.tenantScoped(), createOrderRoute,
         "order a plan or pack (priced by the service)"},
        {Verb::post, "/api/payments/orders/{order_no}/pay", kAdmin.tenantScoped(), payAgain,
         "payment parameters of a pending order"},
        {Verb::post, "/api/payments/notify/{channel}", Access::open(), notify,
         "payment notification from a gateway (signature checked with the platform's keys)"},
        {Verb::get, "/api/payments/sandbox/{channel}/{order_no}", Access::open(), sandboxCashier,
         "sandbox gateway: cashier page"},
        {Verb::post, "/api/payments/sandbox/{channel}/{order_no}/pay", Access::open(), sandboxPay,
         "sandbox gateway: pay the order"},
        {Verb::post, "/api/payments/sandbox/{channel}/{order_no}/fail", Access::open(), sandboxFail,
         "sandbox gateway: fail the payment"},
    };
}

} // namespace qvo::billing

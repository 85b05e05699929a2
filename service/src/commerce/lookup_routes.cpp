// The workbench's order lookup: orders by number or phone on one platform, an order's detail,
// its logistics and its refunds, each asked of the platform through the shops' providers.
#include "admin/fields.h"
#include "commerce/clock.h"
#include "commerce/live.h"
#include "commerce/orders.h"
#include "commerce/routes.h"
#include "services.h"

namespace qvo::commerce {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Needs order_no or phone. limit defaults to 10, is clamped to 1..50 and is applied here, after
// liveOrders has filtered the orders.
Response query(RequestContext& ctx) {
    LiveQuery q;
    q.orderNo = admin::trimmed(ctx.optString("order_no").value_or(""));
    q.phone = admin::trimmed(ctx.optString("phone").value_or(""));
    if (q.orderNo.empty() && q.phone.empty()) badRequest("请填写订单号或手机号");
    q.limit = std::clamp<std::int64_t>(ctx.optInt("limit").value_or(10), 1, 50);
    auto result = liveOrders(ctx.services, ctx.db(), ctx.tenantId(), ctx.pathParam("platform"), q);
    json::array out;
    for (std::size_t i = 0; i < result.orders.size() && static_cast<std::int64_t>(i) < q.limit; ++i)
        out.push_back(result.orders[i]);
    return http::json(json::object{{"items", std::move(out)}});
}

// Exact order-number match within the 30-day window; when several orders match, the newest one is
// returned.
json::object findOrder(RequestContext& ctx) {
    LiveQuery q;
    q.orderNo = ctx.pathParam("order_no");
    auto result = liveOrders(ctx.services, ctx.db(), ctx.tenantId(), ctx.pathParam("platform"), q);
    if (result.orders.empty()) notFound("订单不存在或已超出 30 天查询范围");
    return result.orders.front();
}

Response detail(RequestContext& ctx) { return http::json(findOrder(ctx)); }

Response logistics(RequestContext& ctx) {
    auto order = findOrder(ctx);
    auto* l = order.if_contains("logistics");
    // An order without a logistics object gets an empty one of the same shape.
    return http::json(l && l->is_object() ? *l : json::value(json::object{{"company", ""}, {"tracking_no", ""}, {"traces", json::array{}}}));
}

Response refunds(RequestContext& ctx) {
    const auto platform = ctx.pathParam("platform");
    const auto orderNo = admin::trimmed(ctx.optString("order_no").value_or(""));
    if (orderNo.empty()) badRequest("请填写订单号");
    json::array out;
    // inbound has no provider to ask. A matching archive row in refunding status becomes one
    // refund item, with amount_fen divided by 100.
    if (platform == "inbound") {
        // Pushed orders carry no refund records of a platform; a refunding order is shown as one.
        auto row = ctx.db().queryOneJson("SELECT amount_fen, order_time FROM orders WHERE tenant_id = ? AND platform = "
                                         "'inbound' AND order_no = ? AND status = 'refunding'",
                                         ctx.tenantId(), orderNo);
        if (row)
            out.push_back(json::object{{"status", "退款/售后中"},
                                       {"reason", ""},
                                       {"refund_fee", row->at("amount_fen").to_number<double>() / 100.0},
                                       {"created_at", row->at("order_time")}});
        return http::json(json::object{{"items", std::move(out)}});
    }
    const auto now = nowText(ctx.services);
    // Unlike liveOrders, the first shop whose provider fails ends the request with a 400, dropping
    // refunds already gathered. With no enabled shop on the platform, the list is empty.
    for (auto& shop : tenantShops(ctx.db(), ctx.tenantId())) {
        if (shop.platform != platform || !shop.enabled) continue;
        try {
            for (auto& r : providerFor(platform).refunds(ctx.db(), shopRef(ctx.services, shop), now, orderNo))
                out.push_back(r);
        } catch (const ProviderError& e) {
            badRequest(shop.shopName + "：" + e.what());
        }
    }
    return http::json(json::object{{"items", std::move(out)}});
}

} // namespace

std::vector<Route> lookupRoutes() {
    // Only the agent and admin roles reach these routes.
    const auto staff = Access::roles({"agent", "admin"});
    return {
        {Verb::post, "/api/orders/{platform}/query", staff, query, "orders by order_no or phone (workbench)"},
        {Verb::get, "/api/orders/{platform}/orders/{order_no}", staff, detail, "one order"},
        {Verb::get, "/api/orders/{platform}/orders/{order_no}/logistics", staff, logistics, "an order's logistics"},
        {Verb::post, "/api/orders/{platform}/refunds", staff, refunds, "refunds of an order"},
    };
}

} // namespace qvo::commerce

/*
 * Gathers one platform's orders and filters them in memory against a LiveQuery. For inbound it
 * reads the local orders table (last 30 days, at most 5000 rows) instead of asking a provider.
 * Otherwise it asks the provider of each matching enabled shop for orders since the later of 30
 * days ago and the query's start date, tags each order with its shop, and collects per-shop
 * ProviderErrors instead of failing. It throws 400 when no shop is eligible, or when every asked
 * shop failed. Results are sorted newest first by order_time text.
 */
#include "commerce/live.h"

#include "commerce/clock.h"
#include "commerce/orders.h"
#include "commerce/shops.h"
#include "http/error.h"
#include "services.h"

#include <algorithm>

namespace qvo::commerce {
namespace json = boost::json;

namespace {

// Missing or non-string fields read as empty, so they fail any exact filter.
std::string str(const json::object& o, const char* key) {
    auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

bool matches(const json::object& o, const LiveQuery& q) {
    if (!q.status.empty() && str(o, "status") != q.status) return false;
    if (!q.orderNo.empty() && str(o, "order_no") != q.orderNo) return false;
    if (!q.phone.empty() && str(o, "customer_phone") != q.phone) return false;
    if (!q.keyword.empty()) {
        bool hit = false;
        for (auto key : {"order_no", "customer_phone", "customer_name", "shop_name"})
            hit = hit || str(o, key).find(q.keyword) != std::string::npos;
        if (!hit) return false;
    }
    const auto t = str(o, "order_time");
    // Compares text, which works because order_time has the YYYY-MM-DDTHH:MM:SS form. The start
    // date becomes that day's midnight and the end date that day's last second: endDate 2026-09-01
    // keeps times up to 2026-09-01T23:59:59.
    if (!q.startDate.empty() && t < normaliseTime(q.startDate.substr(0, 10))) return false;
    if (!q.endDate.empty() && t > q.endDate.substr(0, 10) + "T23:59:59") return false;
    return true;
}

} // namespace

LiveResult liveOrders(Services& services, store::Connection& db, std::int64_t tenantId, const std::string& platform,
                      const LiveQuery& q) {
    LiveResult result;
    const auto now = nowText(services);
    if (platform == "inbound") {
        auto rows = db.queryJson(std::string("SELECT ") + kOrderColumns +
                                     " FROM orders o LEFT JOIN platform_shops s ON s.id = o.shop_id AND s.tenant_id = "
                                     "o.tenant_id WHERE o.tenant_id = ? AND o.platform = 'inbound' AND o.order_time >= ? "
                                     "ORDER BY o.order_time DESC LIMIT 5000",
                                 tenantId, plusSeconds(now, -30 * 86400));
        for (auto& r : rows) {
            auto o = orderRecord(r.as_object());
            // Archived rows report created_at equal to order_time.
            o["created_at"] = o["order_time"];
            // For inbound, the shop filter is applied here, after the query.
            if ((q.shopId == 0 || o["shop_id"].to_number<std::int64_t>() == q.shopId) && matches(o, q))
                result.orders.push_back(std::move(o));
        }
        return result;
    }
    if (!findPlatform(platform)) http::notFound("不支持的平台：" + platform);
    int asked = 0;
    std::string firstError;
    std::string from = plusSeconds(now, -30 * 86400);
    // An unreadable or earlier start date leaves the 30-day window in place.
    if (auto start = normaliseTime(q.startDate.substr(0, std::min<std::size_t>(10, q.startDate.size())));
        !start.empty() && start > from)
        from = start;
    for (auto& shop : tenantShops(db, tenantId)) {
        if (shop.platform != platform || !shop.enabled) continue;
        if (q.shopId && shop.id != q.shopId) continue;
        ++asked;
        try {
            for (auto& o : providerFor(platform).orders(db, shopRef(services, shop), now, from)) {
                o["shop_id"] = shop.id;
                o["shop_name"] = shop.shopName;
                if (matches(o, q)) result.orders.push_back(std::move(o));
            }
        } catch (const ProviderError& e) {
            result.errors.push_back(shop.shopName + "：" + e.what());
            if (firstError.empty()) firstError = result.errors.back();
        }
    }
    if (asked == 0) http::badRequest("该平台还没有启用的店铺，请先在「订单平台」添加店铺");
    if (result.orders.empty() && static_cast<int>(result.errors.size()) == asked) http::badRequest(firstError);
    // A stable sort keeps each shop's provider order among equal times.
    std::stable_sort(result.orders.begin(), result.orders.end(), [](const json::object& a, const json::object& b) {
        return a.at("order_time").as_string() > b.at("order_time").as_string();
    });
    return result;
}

} // namespace qvo::commerce

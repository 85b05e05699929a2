/*
 * Keeps the tenant's order archive, stored per shop and order number, up to date and shapes its
 * rows for the API. storeOrder compares an incoming order with the stored row inside one
 * transaction: it inserts, updates or leaves the row alone, and describes the change in an
 * OrderEvent. upsertOrder completes that event and records it only when something changed.
 * syncShop asks a shop's provider for orders in a time window, feeds each through upsertOrder and
 * then stamps the shop's last sync time. archiveFilter and orderRecord produce the WHERE clause
 * with its values and the response shape that the route code uses with kOrderColumns.
 */
#include "commerce/orders.h"

#include "commerce/clock.h"
#include "knowledge/request_fields.h"
#include "services.h"

#include <cmath>

namespace qvo::commerce {
namespace json = boost::json;

// Queries using these columns must alias orders as o and LEFT JOIN platform_shops as s.
// orderRecord reads exactly these names, and reads amount_fen in place of total_amount.
const char* const kOrderColumns =
    "o.id, o.platform, o.shop_id, o.source, o.order_no, o.customer_name, o.customer_phone, o.amount_fen, o.status, "
    "o.status_text, o.order_time, o.items, o.logistics, o.created_at, o.last_sync_at, "
    "COALESCE(s.shop_name, '') AS shop_name";

namespace {

std::string str(const json::object& o, const char* key) {
    auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// Converts a yuan amount to integer fen. Integers are multiplied by 100. Doubles are rounded to
// the nearest fen, so 19.99, whose product comes out just under 1999, still stores 1999. A missing
// value or any other JSON type counts as 0.
std::int64_t fenOf(const json::value* v) {
    if (!v) return 0;
    if (v->is_int64()) return v->as_int64() * 100;
    if (v->is_double()) return std::llround(v->as_double() * 100.0);
    return 0;
}

// Returns the fallback when the text is not valid JSON.
json::value parsed(const std::string& text, json::value fallback) {
    boost::system::error_code ec;
    auto v = json::parse(text, ec);
    return ec ? fallback : v;
}

// Counts logistics traces so storeOrder can tell a new tracking step from other changes. Text that
// is not a JSON object, or has no traces array, counts as 0.
std::size_t traceCount(const std::string& logistics) {
    auto v = parsed(logistics, json::object{});
    if (!v.is_object()) return 0;
    auto* t = v.as_object().if_contains("traces");
    return t && t->is_array() ? t->as_array().size() : 0;
}

} // namespace

// Items and logistics are serialised once, and the same text is both compared with and written to
// the row. Content with its keys in a different order therefore counts as a change. An empty
// normalised order_time leaves the stored time in place on update.
Upsert storeOrder(store::Connection& db, std::int64_t tenantId, std::int64_t shopId, const std::string& platform,
                  const std::string& source, const json::object& order, const std::string& now, OrderEvent& event) {
    const auto orderNo = str(order, "order_no");
    const auto status = str(order, "status");
    auto statusText = str(order, "status_text");
    if (statusText.empty()) statusText = statusLabel(status);
    const auto items = order.contains("items") ? json::serialize(order.at("items")) : std::string("[]");
    const auto logistics = order.contains("logistics") ? json::serialize(order.at("logistics")) : std::string("{}");
    const auto amount = fenOf(order.if_contains("total_amount"));
    const auto orderTime = normaliseTime(str(order, "order_time"));
    Upsert result = Upsert::unchanged;
    db.transaction([&] {
        auto st = db.prepare("SELECT status, logistics, amount_fen, customer_name, customer_phone, items FROM orders "
                             "WHERE tenant_id = ? AND shop_id = ? AND order_no = ?");
        st.bindAll(tenantId, shopId, orderNo);
        // No stored row means a new order: it is inserted with both created_at and last_sync_at
        // set to `now`, and the lambda returns early with the creation event.
        if (!st.step()) {
            db.exec("INSERT INTO orders (tenant_id, platform, shop_id, source, order_no, customer_name, customer_phone, "
                    "amount_fen, status, status_text, order_time, items, logistics, created_at, last_sync_at) "
                    "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                    tenantId, platform, shopId, source, orderNo, str(order, "customer_name"),
                    str(order, "customer_phone"), amount, status, statusText, orderTime, items, logistics, now, now);
            result = Upsert::added;
            event.event = "order.created";
            event.message = "新订单 " + orderNo;
            return;
        }
        const auto oldStatus = st.text(0);
        const auto oldLogistics = st.text(1);
        // Only status, logistics, amount, customer name, customer phone and items decide whether
        // the order changed. A different status_text or order_time alone is written but raises no
        // event.
        const bool same = oldStatus == status && oldLogistics == logistics && st.int64(2) == amount &&
                          st.text(3) == str(order, "customer_name") && st.text(4) == str(order, "customer_phone") &&
                          st.text(5) == items;
        // The update runs even for an unchanged order, so last_sync_at always reflects the latest
        // time the order was seen.
        db.exec("UPDATE orders SET customer_name = ?, customer_phone = ?, amount_fen = ?, status = ?, status_text = ?, "
                "order_time = CASE WHEN ? = '' THEN order_time ELSE ? END, items = ?, logistics = ?, last_sync_at = ? "
                "WHERE tenant_id = ? AND shop_id = ? AND order_no = ?",
                str(order, "customer_name"), str(order, "customer_phone"), amount, status, statusText, orderTime,
                orderTime, items, logistics, now, tenantId, shopId, orderNo);
        if (same) return;
        result = Upsert::updated;
        // Events are chosen by priority: a move into refunding, then any status change, then a
        // change in the number of logistics traces, then any other field change. A status change
        // that also adds traces is therefore reported only as a status change.
        if (oldStatus != status && status == "refunding") {
            event.event = "order.refund";
            event.level = "warn";
            event.message = "订单 " + orderNo + " 申请退款";
        } else if (oldStatus != status) {
            event.event = "order.updated";
            event.message = "订单 " + orderNo + " 状态变更：" + statusLabel(oldStatus) + " → " + statusText;
        } else if (traceCount(logistics) != traceCount(oldLogistics)) {
            event.event = "order.logistics";
            event.message = "订单 " + orderNo + " 物流更新";
        } else {
            event.event = "order.updated";
            event.message = "订单 " + orderNo + " 信息更新";
        }
        event.detail["from"] = oldStatus;
    });
    return result;
}

// Only added or updated orders produce an event. The event gets the platform, the source name and
// the order number, and its detail carries the new status, the shop id and the amount converted
// back from stored fen to yuan.
Upsert upsertOrder(Services& services, store::Connection& db, std::int64_t tenantId, std::int64_t shopId,
                   const std::string& platform, const std::string& source, const json::object& order,
                   const std::string& now) {
    OrderEvent event;
    const auto result = storeOrder(db, tenantId, shopId, platform, source, order, now, event);
    if (result != Upsert::unchanged) {
        const auto orderNo = str(order, "order_no");
        const auto status = str(order, "status");
        const auto amount = fenOf(order.if_contains("total_amount"));
        event.platform = platform;
        event.source = source;
        event.orderNo = orderNo;
        event.detail["status"] = status;
        event.detail["shop_id"] = shopId;
        event.detail["total_amount"] = static_cast<double>(amount) / 100.0;
        recordEvent(db, services, tenantId, event, now);
    }
    return result;
}

// The window starts a day before the last sync, but never more than 30 days before now. A shop
// synced two hours ago is asked for about 26 hours of orders, and a shop never synced, or last
// synced 40 days ago, for 30 days. The two times are compared as text, so they must share one
// format.
SyncResult syncShop(Services& services, store::Connection& db, Shop& shop, const std::string& now) {
    SyncResult r;
    auto since = plusSeconds(now, -30 * 86400);
    if (auto last = db.scalarText("SELECT last_sync_at FROM platform_shops WHERE id = ? AND tenant_id = ?", shop.id,
                                  shop.tenantId);
        last && !last->empty())
        since = std::max(since, plusSeconds(*last, -86400));
    std::vector<json::object> list;
    // A provider failure counts as one failure, raises an error-level alert event and returns
    // without moving last_sync_at, so the next sync covers the same window again. Any other
    // exception passes to the caller.
    try {
        list = providerFor(shop.platform).orders(db, shopRef(services, shop), now, since);
    } catch (const ProviderError& e) {
        r.failed = 1;
        OrderEvent ev;
        ev.level = "error";
        ev.event = "order.alert";
        ev.message = "店铺「" + shop.shopName + "」同步失败：" + e.what();
        ev.platform = shop.platform;
        ev.source = shop.shopName;
        ev.detail = json::object{{"shop_id", shop.id}};
        recordEvent(db, services, shop.tenantId, ev, now);
        return r;
    }
    for (const auto& o : list) {
        // Each order is stored in its own transaction, so orders stored before a later exception
        // stay stored.
        switch (upsertOrder(services, db, shop.tenantId, shop.id, shop.platform, shop.shopName, o, now)) {
        case Upsert::added: ++r.added; break;
        case Upsert::updated: ++r.updated; break;
        case Upsert::unchanged: break;
        }
    }
    // last_sync_at moves forward only after every order from the provider has been stored.
    db.exec("UPDATE platform_shops SET last_sync_at = ? WHERE id = ? AND tenant_id = ?", now, shop.id, shop.tenantId);
    return r;
}

// The values are appended in the same order as their placeholders, starting with the tenant id,
// which bindFilter relies on.
ArchiveFilter archiveFilter(std::int64_t tenantId, const json::object& body) {
    ArchiveFilter f;
    f.where = " WHERE o.tenant_id = ?";
    f.args.push_back(tenantId);
    if (auto* p = body.if_contains("platforms"); p && p->is_array() && !p->as_array().empty()) {
        std::string list;
        for (const auto& v : p->as_array()) {
            // Non-string entries are skipped. Once the placeholder text passes 200 characters,
            // further entries are dropped as well, which caps the list at 68 platforms. A list
            // with no usable entries adds no platform condition at all.
            if (!v.is_string() || list.size() > 200) continue;
            list += list.empty() ? "?" : ", ?";
            f.args.push_back(std::string(v.as_string()));
        }
        if (!list.empty()) f.where += " AND o.platform IN (" + list + ")";
    }
    if (auto status = str(body, "status"); !status.empty()) {
        f.where += " AND o.status = ?";
        f.args.push_back(status);
    }
    if (auto kw = str(body, "keyword"); !kw.empty()) {
        // Uses at most the first 64 bytes of the keyword. The same pattern is bound three times,
        // once for each LIKE.
        auto pattern = knowledge::containsPattern(kw.substr(0, 64));
        f.where += " AND (o.order_no LIKE ? ESCAPE '\\' OR o.customer_phone LIKE ? ESCAPE '\\' OR "
                   "o.customer_name LIKE ? ESCAPE '\\')";
        for (int i = 0; i < 3; ++i) f.args.push_back(pattern);
    }
    if (auto from = normaliseTime(str(body, "start_date")); !from.empty()) {
        f.where += " AND o.order_time >= ?";
        f.args.push_back(from);
    }
    // Only the date part of end_date is used, and it is bound as that date at 23:59:59, so orders
    // from anywhere in the final day match.
    if (auto to = normaliseTime(str(body, "end_date").substr(0, 10)); !to.empty()) {
        f.where += " AND o.order_time <= ?";
        f.args.push_back(to.substr(0, 10) + "T23:59:59");
    }
    return f;
}

// Copies the plain columns, turns amount_fen into yuan (for example 1999 becomes 19.99), and
// parses the items and logistics text. Unparsable text falls back to an empty array or an empty
// object.
json::object orderRecord(const json::object& row) {
    json::object o;
    for (auto key : {"id", "platform", "shop_id", "source", "order_no", "customer_name", "customer_phone", "status",
                     "status_text", "order_time", "created_at", "last_sync_at", "shop_name"})
        o[key] = row.at(key);
    o["total_amount"] = static_cast<double>(row.at("amount_fen").to_number<std::int64_t>()) / 100.0;
    o["items"] = parsed(std::string(row.at("items").as_string()), json::array{});
    o["logistics"] = parsed(std::string(row.at("logistics").as_string()), json::object{});
    return o;
}

} // namespace qvo::commerce

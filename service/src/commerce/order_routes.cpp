// Orders of a tenant: the archive (list, figures, events, sync, export), the live query of one platform
// through its shops' providers (list and export), and the open inbound endpoint for outside systems.
#include "admin/fields.h"
#include "auth/auth.h"
#include "commerce/clock.h"
#include "commerce/live.h"
#include "commerce/orders.h"
#include "commerce/routes.h"
#include "services.h"
#include "util/csv.h"
#include "util/xlsx.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <regex>

namespace qvo::commerce {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Every archive and live route below requires one of these roles within the caller's tenant; only
// the inbound endpoint uses open access and identifies its tenant by its own key.
const Access kAdmins = Access::roles({"admin", "superadmin"}).tenantScoped();
// Rows one export file may hold; a larger selection is refused with a message, never cut silently.
constexpr std::int64_t kArchiveExportMax = 50000;

// Binds the filter's values to placeholders 1..n in the order archiveFilter appended them, so the
// tenant id always lands on placeholder 1 and the remaining values follow the clause order of
// f.where.
template <typename Bind> void bindFilter(store::Statement& st, const ArchiveFilter& f, Bind) {
    int i = 1;
    for (const auto& a : f.args) std::visit([&](const auto& v) { st.bindOne(i++, v); }, a);
}

// Counts with exactly the WHERE clause and values used for selection, so the total matches what
// selectOrders returns without a tail; the list uses it for paging and the export for its row cap.
std::int64_t countOrders(RequestContext& ctx, const ArchiveFilter& f) {
    auto st = ctx.db().prepare("SELECT COUNT(*) FROM orders o" + f.where);
    bindFilter(st, f, 0);
    st.step();
    return st.int64(0);
}

// The LEFT JOIN keeps orders whose shop row is missing; kOrderColumns turns their shop name into
// an empty string. The id tie-break gives orders with equal order_time a fixed order, so
// LIMIT/OFFSET pages neither repeat nor skip rows. `tail` is a LIMIT/OFFSET clause for the list
// and empty for the export.
json::array selectOrders(RequestContext& ctx, const ArchiveFilter& f, const std::string& tail) {
    auto st = ctx.db().prepare(std::string("SELECT ") + kOrderColumns +
                               " FROM orders o LEFT JOIN platform_shops s ON s.id = o.shop_id AND s.tenant_id = "
                               "o.tenant_id" +
                               f.where + " ORDER BY o.order_time DESC, o.id DESC" + tail);
    bindFilter(st, f, 0);
    json::array out;
    while (st.step()) out.push_back(orderRecord(st.row()));
    return out;
}

// The total is counted first so the requested page can be clamped to the last existing page.
// Example: 45 matches with page_size 20 give 3 pages; page 7 becomes 3, offset 40, returning 5
// rows. With no matches, pages is still 1 and page 1 comes back empty.
Response archiveList(RequestContext& ctx) {
    const auto& b = ctx.bodyObject();
    auto f = archiveFilter(ctx.tenantId(), b);
    const auto total = countOrders(ctx, f);
    // Only JSON integers are accepted; a missing key or any other type, such as the string "2",
    // falls back to the default.
    auto num = [&](const char* k, std::int64_t d) {
        auto* v = b.if_contains(k);
        return v && v->is_int64() ? v->as_int64() : d;
    };
    const auto size = std::clamp<std::int64_t>(num("page_size", 20), 1, 200);
    const auto pages = std::max<std::int64_t>(1, (total + size - 1) / size);
    const auto page = std::clamp<std::int64_t>(num("page", 1), 1, pages);
    auto rows = selectOrders(ctx, f, " LIMIT " + std::to_string(size) + " OFFSET " + std::to_string((page - 1) * size));
    return http::json(json::object{{"items", std::move(rows)}, {"total", total}, {"page", page}});
}

// Amounts are summed in fen and converted to yuan only at the end. The average is rounded to a
// whole fen first: 1000 fen over 3 orders gives 333.33, rounded to 333, reported as 3.33. An empty
// selection yields no rows, zero totals and an average of 0 without dividing.
Response archiveStats(RequestContext& ctx) {
    auto f = archiveFilter(ctx.tenantId(), ctx.bodyObject());
    auto st = ctx.db().prepare("SELECT o.platform, COUNT(*), COALESCE(SUM(o.amount_fen), 0) FROM orders o" + f.where +
                               " GROUP BY o.platform");
    bindFilter(st, f, 0);
    std::int64_t count = 0, fen = 0;
    json::object byPlatform;
    while (st.step()) {
        // Each platform code appears once per GROUP BY row, so this assignment never overwrites an
        // earlier count.
        byPlatform[st.text(0)] = st.int64(1);
        count += st.int64(1);
        fen += st.int64(2);
    }
    const double total = static_cast<double>(fen) / 100.0;
    const double avg = count ? std::round(static_cast<double>(fen) / static_cast<double>(count)) / 100.0 : 0.0;
    return http::json(json::object{
        {"total_orders", count}, {"total_amount", total}, {"avg_amount", avg}, {"by_platform", std::move(byPlatform)}});
}

// Syncs each enabled shop of the tenant one by one and adds up their counts. An empty or absent
// platform parameter means all platforms. A provider failure in one shop is counted by syncShop
// and the loop carries on with the next shop.
Response archiveSync(RequestContext& ctx) {
    const auto platform = ctx.optString("platform").value_or("");
    const auto now = nowText(ctx.services);
    SyncResult sum;
    for (auto& shop : tenantShops(ctx.db(), ctx.tenantId())) {
        // Shops of the inbound entry are skipped because their orders arrive only by push through
        // the inbound endpoint.
        if (!shop.enabled || shop.platform == "inbound") continue;
        if (!platform.empty() && shop.platform != platform) continue;
        auto r = syncShop(ctx.services, ctx.db(), shop, now);
        sum.added += r.added;
        sum.updated += r.updated;
        sum.failed += r.failed;
    }
    return http::json(json::object{{"total_added", sum.added}, {"total_updated", sum.updated}, {"failed", sum.failed}});
}

// Query parameters `event` and `level` narrow the list when non-empty. Only these two fixed names
// are ever spliced into the SQL; their values are bound after the tenant id, in the same order,
// for both the count and the page query.
Response archiveEvents(RequestContext& ctx) {
    auto paging = ctx.paging(50, 200);
    std::string where = " WHERE tenant_id = ?";
    std::vector<std::string> extra;
    for (auto key : {"event", "level"})
        if (auto v = ctx.queryParam(key).value_or(""); !v.empty()) {
            where += std::string(" AND ") + key + " = ?";
            extra.push_back(v);
        }
    auto bind = [&](store::Statement& st) {
        st.bindOne(1, ctx.tenantId());
        int i = 2;
        for (const auto& v : extra) st.bindOne(i++, v);
    };
    auto count = ctx.db().prepare("SELECT COUNT(*) FROM order_events" + where);
    bind(count);
    count.step();
    const auto total = count.int64(0);
    auto st = ctx.db().prepare("SELECT id, level, event, message, platform, source, order_no, detail, created_at FROM "
                               "order_events" +
                               where + " ORDER BY id DESC LIMIT " + std::to_string(paging.pageSize) + " OFFSET " +
                               std::to_string(paging.offset()));
    bind(st);
    json::array out;
    while (st.step()) {
        auto row = st.row();
        boost::system::error_code ec;
        // The detail column holds JSON text. Text that fails to parse is replaced by an empty
        // object, so clients always receive an object.
        auto detail = json::parse(std::string(row["detail"].as_string()), ec);
        row["detail"] = ec ? json::value(json::object{}) : detail;
        out.push_back(std::move(row));
    }
    return http::json(json::object{{"items", std::move(out)}, {"total", total}});
}

// The archive filters of an export come as query parameters (platforms comma-separated).
json::object exportQuery(RequestContext& ctx) {
    json::object body;
    json::array list;
    std::string platforms = ctx.queryParam("platforms").value_or("");
    // Splits on commas and drops empty parts: "a,,b" gives ["a","b"], and an empty or absent
    // parameter gives an empty list, which archiveFilter treats as no platform filter.
    for (std::size_t from = 0; from < platforms.size();) {
        auto comma = platforms.find(',', from);
        auto part = platforms.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
        if (!part.empty()) list.push_back(json::value(part));
        if (comma == std::string::npos) break;
        from = comma + 1;
    }
    body["platforms"] = std::move(list);
    // Missing parameters become empty strings, which archiveFilter ignores, so an export with no
    // parameters covers the whole tenant archive.
    for (auto key : {"status", "keyword", "start_date", "end_date"}) body[key] = ctx.queryParam(key).value_or("");
    return body;
}

// Maps a platform code to its display name. An unknown code is shown as the code itself rather
// than an empty cell.
std::string platformLabel(const std::string& code) {
    static const std::map<std::string, std::string> labels{{"mock", "演示数据"}, {"taobao", "淘宝 / 天猫"}, {"jd", "京东"},
                                                           {"pdd", "拼多多"},    {"douyin", "抖音"},        {"jushuitan", "聚水潭"},
                                                           {"inbound", "第三方订单"}};
    auto it = labels.find(code);
    return it == labels.end() ? code : it->second;
}

// Returns an empty string for a missing key or a non-string value, so number or null fields export
// as empty text.
std::string str(const json::object& o, const char* key) {
    auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// Formats yuan with exactly two decimals for the CSV, for example 12.5 becomes "12.50".
std::string money(double yuan) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.2f", yuan);
    return buf;
}

// Both writers in orderFile emit their nine values in this column order, so a change here needs
// the same change in both row builders.
const std::vector<std::string> kExportHeader{"平台", "店铺", "订单号", "客户姓名", "手机号", "状态", "金额(元)", "下单时间", "最近同步"};

// One export file of orders, CSV (BOM, neutralised cells) or XLSX.
Response orderFile(const json::array& rows, const std::string& format, const std::string& name) {
    // Uses the shop name if present, else the order's source, else a fixed default label.
    auto shopOf = [](const json::object& o) {
        auto s = str(o, "shop_name");
        return s.empty() ? (str(o, "source").empty() ? std::string("默认") : str(o, "source")) : s;
    };
    // A stored status_text wins; otherwise the label is derived from the status code.
    auto statusOf = [](const json::object& o) {
        auto t = str(o, "status_text");
        return t.empty() ? statusLabel(str(o, "status")) : t;
    };
    // Falls back to created_at when an order has no order_time.
    auto timeOf = [](const json::object& o) {
        auto t = str(o, "order_time");
        return t.empty() ? str(o, "created_at") : t;
    };
    // XLSX gets the amount as a number cell; the CSV branch below writes the same amount as
    // two-decimal text.
    if (format == "xlsx") {
        util::XlsxWriter book("订单");
        book.header(kExportHeader);
        for (const auto& v : rows) {
            const auto& o = v.as_object();
            book.row({platformLabel(str(o, "platform")), shopOf(o), str(o, "order_no"), str(o, "customer_name"),
                      str(o, "customer_phone"), statusOf(o), o.at("total_amount").to_number<double>(), timeOf(o),
                      str(o, "last_sync_at")});
        }
        return raw(book.bytes(), std::string(util::kXlsxContentType), name + ".xlsx");
    }
    util::CsvWriter csv;
    for (const auto& h : kExportHeader) csv.text(h);
    csv.endRow();
    for (const auto& v : rows) {
        const auto& o = v.as_object();
        csv.text(platformLabel(str(o, "platform"))).text(shopOf(o)).text(str(o, "order_no")).text(str(o, "customer_name"));
        csv.text(str(o, "customer_phone")).text(statusOf(o)).text(money(o.at("total_amount").to_number<double>()));
        csv.text(timeOf(o)).text(str(o, "last_sync_at")).endRow();
    }
    return raw(csv.take(), "text/csv; charset=utf-8", name + ".csv");
}

// Defaults to csv when the parameter is absent. Any value other than csv or xlsx goes to
// badRequest before any query runs.
std::string formatOf(RequestContext& ctx) {
    auto f = ctx.queryParam("format").value_or("csv");
    if (f != "csv" && f != "xlsx") badRequest("format 须为 csv 或 xlsx");
    return f;
}

// Expects nowText to begin with a YYYY-MM-DD date and removes the dashes to get the compact
// YYYYMMDD stamp used in file names.
std::string today(RequestContext& ctx) {
    auto d = nowText(ctx.services).substr(0, 10);
    return d.substr(0, 4) + d.substr(5, 2) + d.substr(8, 2);
}

// Counts before selecting, so an oversized selection is refused with 413 before any row is loaded.
// The empty tail lets every matching row, up to kArchiveExportMax, reach the file.
Response archiveExport(RequestContext& ctx) {
    const auto format = formatOf(ctx);
    auto f = archiveFilter(ctx.tenantId(), exportQuery(ctx));
    const auto total = countOrders(ctx, f);
    if (total > kArchiveExportMax)
        throw HttpError(413, "匹配 " + std::to_string(total) + " 单，超过单次导出上限 " +
                                 std::to_string(kArchiveExportMax) + " 单，请缩小筛选范围后分批导出");
    return orderFile(selectOrders(ctx, f, ""), format, "orders_archive_" + today(ctx));
}

// The live list passes the JSON body here, while liveExport passes query strings. That is why
// shop_id is accepted either as an integer or as a non-empty numeric string; atoll turns
// non-numeric text into 0. A limit is taken only from a JSON integer and clamped to 1..200;
// otherwise LiveQuery's default stays.
LiveQuery liveQueryFrom(const json::object& b) {
    LiveQuery q;
    q.status = str(b, "status");
    q.keyword = admin::trimmed(str(b, "keyword"));
    q.startDate = str(b, "start_date");
    q.endDate = str(b, "end_date");
    if (auto* s = b.if_contains("shop_id"); s && s->is_int64()) q.shopId = s->as_int64();
    else if (s && s->is_string() && !s->as_string().empty()) q.shopId = std::atoll(std::string(s->as_string()).c_str());
    if (auto* l = b.if_contains("limit"); l && l->is_int64()) q.limit = std::clamp<std::int64_t>(l->as_int64(), 1, 200);
    return q;
}

// `total` reports every order liveOrders returned, while `items` holds at most q.limit of them.
// `errors` is added only when liveOrders reported some.
Response liveList(RequestContext& ctx) {
    auto q = liveQueryFrom(ctx.bodyObject());
    auto result = liveOrders(ctx.services, ctx.db(), ctx.tenantId(), ctx.pathParam("platform"), q);
    json::array out;
    for (std::size_t i = 0; i < result.orders.size() && static_cast<std::int64_t>(i) < q.limit; ++i)
        out.push_back(result.orders[i]);
    json::object answer{{"items", std::move(out)}, {"total", static_cast<std::int64_t>(result.orders.size())}};
    if (!result.errors.empty()) answer["errors"] = json::value_from(result.errors);
    return http::json(answer);
}

// Unlike the list, the export caps the result at a limit of 1..5000 (default 1000) and refuses a
// larger result with 413 instead of truncating it. Every filter comes from query parameters as
// text.
Response liveExport(RequestContext& ctx) {
    const auto format = formatOf(ctx);
    json::object b;
    for (auto key : {"status", "keyword", "start_date", "end_date", "shop_id"}) b[key] = ctx.queryParam(key).value_or("");
    auto q = liveQueryFrom(b);
    q.limit = std::clamp<std::int64_t>(ctx.queryInt("limit", 1000), 1, 5000);
    const auto platform = ctx.pathParam("platform");
    auto result = liveOrders(ctx.services, ctx.db(), ctx.tenantId(), platform, q);
    if (static_cast<std::int64_t>(result.orders.size()) > q.limit)
        throw HttpError(413, "匹配 " + std::to_string(result.orders.size()) + " 单，超过导出上限 " +
                                 std::to_string(q.limit) + " 单，请缩小日期或状态范围后再导出");
    json::array rows;
    // The orders are moved, not copied, since `result` is not used afterwards.
    for (auto& o : result.orders) rows.push_back(std::move(o));
    return orderFile(rows, format, "orders_" + platform + "_" + today(ctx));
}

// ---- inbound ---------------------------------------------------------------------------------------

std::int64_t inboundTenant(RequestContext& ctx) {
    // The header must be "Bearer " followed by at least one character; a bare "Bearer " is refused
    // as missing. Only the hash of the key is looked up, and the matching row supplies the tenant.
    auto header = ctx.header("Authorization");
    const std::string prefix = "Bearer ";
    if (header.size() <= prefix.size() || header.compare(0, prefix.size(), prefix) != 0)
        throw HttpError(401, "缺少 API Key（Authorization: Bearer …）");
    auto tenant = ctx.db().scalarInt("SELECT tenant_id FROM commerce_inbound_keys WHERE key_hash = ?",
                                     auth::tokenHash(header.substr(prefix.size())));
    if (!tenant) throw HttpError(401, "API Key 无效");
    return *tenant;
}

// Builds a fresh order object from the request body, keeping only the known fields. Text fields
// are trimmed and length-checked. A null field counts as absent. Every failure goes through
// badRequest, so a bad field stops the request before anything is stored.
json::object checkedInbound(const json::object& b) {
    auto text = [&](const char* key, std::size_t max, bool required) {
        auto* v = b.if_contains(key);
        if (!v || v->is_null()) {
            if (required) badRequest(std::string("缺少字段 ") + key);
            return std::string();
        }
        if (!v->is_string()) badRequest(std::string(key) + " 必须是文本");
        auto s = admin::trimmed(v->as_string());
        if (required && s.empty()) badRequest(std::string(key) + " 不能为空");
        admin::checkLength(s, max, key);
        return s;
    };
    // total_amount and every item price must be JSON numbers in [0, 1e10). A missing value arrives
    // here as null and is refused. The negated comparison also refuses any value for which both
    // comparisons are false.
    auto number = [&](const json::value* v, const std::string& key) {
        if (!v || !(v->is_int64() || v->is_double() || v->is_uint64())) badRequest(key + " 必须是数字");
        double d = v->to_number<double>();
        if (!(d >= 0 && d < 1e10)) badRequest(key + " 须为不小于 0 的金额");
        return d;
    };
    json::object o;
    o["source"] = text("source", 64, true);
    o["order_no"] = text("order_no", 64, true);
    auto status = text("status", 32, true);
    // Status codes are 1 to 32 lowercase letters or underscores, for example "paid"; uppercase or
    // spaces are refused.
    static const std::regex code("[a-z_]{1,32}");
    if (!std::regex_match(status, code)) badRequest("status 须为订单状态代码，如 paid");
    o["status"] = status;
    o["total_amount"] = number(b.if_contains("total_amount"), "total_amount");
    o["customer_name"] = text("customer_name", 64, false);
    o["customer_phone"] = text("customer_phone", 32, false);
    auto when = text("order_time", 32, false);
    if (!when.empty()) {
        // Accepts a date and a time joined by a space or T, with optional seconds. The text must
        // also survive normaliseTime, so a well-formed but impossible time is refused too.
        static const std::regex timeForm(R"(\d{4}-\d{2}-\d{2}[ T]\d{2}:\d{2}(:\d{2})?)");
        if (!std::regex_match(when, timeForm) || normaliseTime(when).empty())
            badRequest("order_time 格式应为 YYYY-MM-DD HH:MM");
    }
    o["order_time"] = when;
    json::array items;
    // A missing or null items value gives an empty list. Otherwise there are at most 200 lines,
    // each an object with a non-empty name, a positive integer qty and a numeric price. A
    // non-string sku is stored as an empty string.
    if (auto* list = b.if_contains("items"); list && !list->is_null()) {
        if (!list->is_array()) badRequest("items 必须是数组");
        if (list->as_array().size() > 200) badRequest("items 最多 200 行");
        for (const auto& v : list->as_array()) {
            if (!v.is_object()) badRequest("items 的每一行须为对象");
            const auto& it = v.as_object();
            auto* name = it.if_contains("name");
            if (!name || !name->is_string() || name->as_string().empty()) badRequest("items.name 不能为空");
            auto* qty = it.if_contains("qty");
            if (!qty || !qty->is_int64() || qty->as_int64() < 1) badRequest("items.qty 须为正整数");
            json::object line{{"name", std::string(name->as_string()).substr(0, 200)},
                              {"sku", it.contains("sku") && it.at("sku").is_string() ? it.at("sku") : json::value("")},
                              {"qty", qty->as_int64()},
                              {"price", number(it.if_contains("price"), "items.price")}};
            items.push_back(std::move(line));
        }
    }
    o["items"] = std::move(items);
    return o;
}

// The tenant comes only from the API key, never from a session. The response code tells a new
// order (201) from an existing one (200). A push identical to the stored order reports both
// created and updated as false.
Response inbound(RequestContext& ctx) {
    const auto tenant = inboundTenant(ctx);
    auto order = checkedInbound(ctx.bodyObject());
    const auto now = nowText(ctx.services);
    // An order pushed without order_time gets the time of receipt.
    if (order["order_time"].as_string().empty()) order["order_time"] = now;
    const auto source = std::string(order["source"].as_string());
    auto& db = ctx.db();
    // Each sending system is listed as a shop of the inbound entry.
    std::int64_t shopId = 0;
    // The lookup and the insert of the source's shop run as one transaction, so a source that is
    // new gets exactly one inbound shop row, which later pushes find by its name.
    db.transaction([&] {
        auto id = db.scalarInt("SELECT id FROM platform_shops WHERE tenant_id = ? AND platform = 'inbound' AND "
                               "shop_name = ?",
                               tenant, source);
        if (!id) {
            db.exec("INSERT INTO platform_shops (tenant_id, platform, shop_name, enabled, created_at) VALUES (?, "
                    "'inbound', ?, 1, ?)",
                    tenant, source, now);
            id = db.lastInsertId();
        }
        shopId = *id;
    });
    auto result = upsertOrder(ctx.services, db, tenant, shopId, "inbound", source, order, now);
    // The id is read back after the upsert because upsertOrder reports only the kind of change; it
    // falls back to 0 if the row is not found.
    auto id = db.scalarInt("SELECT id FROM orders WHERE tenant_id = ? AND shop_id = ? AND order_no = ?", tenant, shopId,
                           std::string(order["order_no"].as_string()));
    return http::json(json::object{{"ok", true},
                                   {"id", id.value_or(0)},
                                   {"created", result == Upsert::added},
                                   {"updated", result == Upsert::updated}},
                      result == Upsert::added ? 201 : 200);
}

} // namespace

// Route table of this file. Note that "archive" would also fit the {platform} segment of the live
// list and export patterns.
std::vector<Route> orderRoutes() {
    return {
        {Verb::post, "/api/orders/archive/list", kAdmins, archiveList, "archived orders (platforms, status, keyword, dates, page)"},
        {Verb::post, "/api/orders/archive/stats", kAdmins, archiveStats, "totals of the archive selection"},
        {Verb::post, "/api/orders/archive/sync", kAdmins, archiveSync, "pull recent orders of the tenant's shops now"},
        {Verb::get, "/api/orders/archive/events", kAdmins, archiveEvents, "order events (event, level, page, page_size)"},
        {Verb::get, "/api/orders/archive/export", kAdmins, archiveExport, "the whole archive selection as CSV or XLSX"},
        {Verb::post, "/api/orders/inbound", Access::open(), inbound, "orders pushed by outside systems (Bearer inbound key)"},
        {Verb::post, "/api/orders/{platform}/list", kAdmins, liveList, "live orders of a platform (last 30 days)"},
        {Verb::get, "/api/orders/{platform}/export", kAdmins, liveExport, "live orders as CSV or XLSX"},
    };
}

} // namespace qvo::commerce

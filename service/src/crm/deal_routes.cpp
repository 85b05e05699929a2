// Deals of a tenant: the filtered list, figures, create/edit/delete, follow-up notes, renewals, the
// reminder log and settings, "run now", and batch changes. Import and export are in deal_io.cpp.
#include "admin/fields.h"
#include "crm/clock.h"
#include "crm/deal_query.h"
#include "crm/deal_store.h"
#include "crm/deals.h"
#include "crm/routes.h"
#include "knowledge/request_fields.h"
#include "services.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace qvo::crm {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Tenant admins and superadmins only, scoped to the caller's tenant.
const Access kAdmins = Access::roles({"admin", "superadmin"}).tenantScoped();
// Follow-up and renewal are also open to agents, for the deals they own (the workbench's "my deals").
const Access kStaff = Access::roles({"agent", "admin", "superadmin"}).tenantScoped();

// The current service time cut to its date part. It drives the expiry filters and days_left.
std::string today(RequestContext& ctx) { return dateOf(nowText(ctx.services)); }

// Returns 404 unless the path id is a deal of the caller's tenant. An agent must also own the
// deal, and otherwise gets the same 404, so another agent's deal looks absent rather than
// forbidden.
std::int64_t requireDeal(RequestContext& ctx) {
    auto id = ctx.pathInt("id");
    if (!ctx.db().scalarInt("SELECT 1 FROM deals WHERE id = ? AND tenant_id = ?", id, ctx.tenantId()))
        notFound("成交客户不存在");
    if (ctx.role() == "agent" &&
        !ctx.db().scalarInt("SELECT 1 FROM deals WHERE id = ? AND tenant_id = ? AND owner_id = ?", id, ctx.tenantId(),
                            ctx.userId()))
        notFound("成交客户不存在");
    return id;
}

// An absent or null key gives nullopt, and a non-string value gives 400. An empty string is kept
// as empty text.
std::optional<std::string> optText(const json::object& body, const char* key) {
    auto* v = body.if_contains(key);
    if (!v || v->is_null()) return std::nullopt;
    if (!v->is_string()) badRequest(std::string(key) + " 必须是文本");
    return std::string(v->as_string());
}

// Accepts JSON integers and doubles. A string is parsed with stod, and an empty string counts as
// 0.
std::optional<double> optNumber(const json::object& body, const char* key) {
    auto* v = body.if_contains(key);
    if (!v || v->is_null()) return std::nullopt;
    if (v->is_int64()) return static_cast<double>(v->as_int64());
    if (v->is_double()) return v->as_double();
    if (v->is_string()) {
        if (v->as_string().empty()) return 0.0;
        try {
            return std::stod(std::string(v->as_string()));
        } catch (...) {
        }
    }
    // Reached for booleans, arrays, objects and strings that stod cannot parse.
    badRequest(std::string(key) + " 必须是数字");
}

// Every field is optional. An absent or null key leaves the field unset.
DealInput readForm(RequestContext& ctx) {
    const auto& b = ctx.bodyObject();
    DealInput in;
    in.customerName = optText(b, "customer_name");
    in.category = optText(b, "category");
    in.phone = optText(b, "phone");
    in.address = optText(b, "address");
    in.source = optText(b, "source");
    // The page may send full times; the date is what a deal keeps.
    for (auto [field, key] : {std::pair{&in.intentAt, "intent_at"}, {&in.dealAt, "deal_at"}, {&in.expireAt, "expire_at"}})
        if (auto v = optText(b, key)) *field = v->substr(0, 10);
    in.intentContent = optText(b, "intent_content");
    in.dealContent = optText(b, "deal_content");
    in.contractAmount = optNumber(b, "contract_amount");
    in.renewAmount = optNumber(b, "renew_amount");
    // A null attachments value counts as absent. An empty array sets an empty list, and any
    // non-string element gives 400.
    if (auto* a = b.if_contains("attachments"); a && !a->is_null()) {
        if (!a->is_array()) badRequest("attachments 必须是地址列表");
        std::vector<std::string> list;
        for (const auto& x : a->as_array()) {
            if (!x.is_string()) badRequest("attachments 必须是地址列表");
            list.emplace_back(x.as_string());
        }
        in.attachments = std::move(list);
    }
    // owner_id is read through requireInt only when present and not null.
    if (b.contains("owner_id") && !b.at("owner_id").is_null()) in.ownerId = ctx.requireInt("owner_id");
    return in;
}

} // namespace

// The WHERE and ORDER BY of the list filters (shared with the export); binds in the order returned.
DealQuery dealQuery(RequestContext& ctx) {
    DealQuery q;
    const auto t = today(ctx);
    // Today plus 30 days, as a date. For example, 2025-06-30 is day 20269; adding 30 gives day
    // 20299, which is 2025-07-30.
    const auto soon = [&] {
        auto d = daysBetween("1970-01-01", t).value_or(0) + 30;
        return util::formatUtc(static_cast<std::time_t>(d) * 86400).substr(0, 10);
    }();
    // The tenant is always the first bound value. Each later clause appends its values in the
    // order of its placeholders, because queryDeals and list bind them by position.
    q.where = " WHERE d.tenant_id = ?";
    q.args.push_back(ctx.tenantId());
    auto kw = admin::trimmed(ctx.queryParam("kw").value_or(""));
    if (!kw.empty()) {
        // Name, address and category are matched case-insensitively, while phone is matched as is.
        // The same pattern is bound four times and is built from at most the first 64 bytes of kw.
        q.where += " AND (LOWER(d.customer_name) LIKE LOWER(?) ESCAPE '\\' OR d.phone LIKE ? ESCAPE '\\' OR "
                   "LOWER(d.address) LIKE LOWER(?) ESCAPE '\\' OR LOWER(d.category) LIKE LOWER(?) ESCAPE '\\')";
        for (int i = 0; i < 4; ++i) q.args.push_back(knowledge::containsPattern(kw.substr(0, 64)));
    }
    auto expiring = ctx.queryParam("expiring").value_or("");
    // "expiring" keeps expiries from today to 30 days out, both ends included. "expired" keeps
    // those before today. Deals with no expiry fall in neither, and any other value adds no
    // filter. Comparing YYYY-MM-DD text compares the dates.
    if (expiring == "expiring") {
        q.where += " AND d.expire_at <> '' AND d.expire_at >= ? AND d.expire_at <= ?";
        q.args.push_back(t);
        q.args.push_back(soon);
    } else if (expiring == "expired") {
        q.where += " AND d.expire_at <> '' AND d.expire_at < ?";
        q.args.push_back(t);
    }
    // A missing owner_id, or 0, adds no owner filter.
    if (auto owner = ctx.queryInt("owner_id", 0)) {
        q.where += " AND d.owner_id = ?";
        q.args.push_back(owner);
    }
    for (auto key : {"category", "source"}) {
        auto v = admin::trimmed(ctx.queryParam(key).value_or(""));
        if (v.empty()) continue;
        // key comes from the fixed list above, so only d.category or d.source can be put into the
        // SQL text.
        q.where += std::string(" AND d.") + key + " = ?";
        q.args.push_back(v);
    }
    // Parts that are not plain digits, or are 18 or more digits long, are skipped silently, and at
    // most 1000 ids are kept. For example, "3,,x,5" gives IN (?, ?) bound to 3 and 5. When nothing
    // valid remains, 1 = 0 matches no rows, so an empty selection exports nothing rather than
    // everything.
    if (auto ids = ctx.queryParam("ids"); ids && !ids->empty()) {
        std::string list;
        std::size_t n = 0;
        // The from <= size bound still visits the empty part after a trailing comma, which is then
        // skipped.
        for (std::size_t from = 0; from <= ids->size() && n < 1000;) {
            auto comma = ids->find(',', from);
            auto part = ids->substr(from, comma == std::string::npos ? std::string::npos : comma - from);
            if (!part.empty() && part.find_first_not_of("0123456789") == std::string::npos && part.size() < 18) {
                list += list.empty() ? "?" : ", ?";
                q.args.push_back(static_cast<std::int64_t>(std::stoll(part)));
                ++n;
            }
            if (comma == std::string::npos) break;
            from = comma + 1;
        }
        q.where += list.empty() ? " AND 1 = 0" : " AND d.id IN (" + list + ")";
    }
    auto sort = ctx.queryParam("sort").value_or("");
    // expire_asc puts deals with no expiry last. Every order ends on the id, so pages stay stable.
    // Unknown values give newest first.
    q.order = sort == "expire_asc"    ? " ORDER BY CASE WHEN d.expire_at = '' THEN 1 ELSE 0 END, d.expire_at, d.id"
              : sort == "expire_desc" ? " ORDER BY d.expire_at DESC, d.id DESC"
              : sort == "amount_desc" ? " ORDER BY d.contract_amount DESC, d.id DESC"
                                      : " ORDER BY d.id DESC";
    q.today = t;
    return q;
}

json::array queryDeals(RequestContext& ctx, const DealQuery& q, const std::string& tail) {
    // tail is raw SQL text, and callers pass only fixed text or numbers built in code.
    auto st = ctx.db().prepare(std::string(kDealSelect) + q.where + q.order + tail);
    int i = 1;
    for (const auto& a : q.args) std::visit([&](const auto& v) { st.bindOne(i++, v); }, a);
    json::array out;
    while (st.step()) out.push_back(dealJson(st.row(), q.today));
    return out;
}

namespace {

// Counts with the same WHERE and values, then clamps the page into 1..pages. For example, total 45
// and size 20 give 3 pages, so page 9 becomes 3 with offset 40. A total of 0 still gives 1 page.
Response list(RequestContext& ctx) {
    auto q = dealQuery(ctx);
    const auto size = std::clamp<std::int64_t>(ctx.queryInt("size", 20), 1, 100);
    // The alias d is needed because the clauses from dealQuery refer to d.
    auto st = ctx.db().prepare("SELECT COUNT(*) FROM deals d" + q.where);
    int i = 1;
    for (const auto& a : q.args) std::visit([&](const auto& v) { st.bindOne(i++, v); }, a);
    st.step();
    const auto total = st.int64(0);
    const auto pages = std::max<std::int64_t>(1, (total + size - 1) / size);
    const auto page = std::clamp<std::int64_t>(ctx.queryInt("page", 1), 1, pages);
    auto items = queryDeals(ctx, q, " LIMIT " + std::to_string(size) + " OFFSET " + std::to_string((page - 1) * size));
    return http::json(json::object{{"items", std::move(items)}, {"total", total}, {"page", page}});
}

// Uses the same windows as the expiring and expired filters. With no deals the SUM-based counts
// come back null and are set to 0 below, while the amounts are coalesced in SQL.
Response stats(RequestContext& ctx) {
    const auto t = today(ctx);
    const auto soon = util::formatUtc(static_cast<std::time_t>(daysBetween("1970-01-01", t).value_or(0) + 30) * 86400)
                          .substr(0, 10);
    auto row = *ctx.db().queryOneJson(
        "SELECT COUNT(*) AS total, SUM(CASE WHEN expire_at <> '' AND expire_at >= ? AND expire_at <= ? THEN 1 ELSE 0 "
        "END) AS expiring, SUM(CASE WHEN expire_at <> '' AND expire_at < ? THEN 1 ELSE 0 END) AS expired, "
        "COALESCE(SUM(contract_amount), 0) AS contract_amount, COALESCE(SUM(renew_amount), 0) AS renew_amount "
        "FROM deals WHERE tenant_id = ?",
        t, soon, t, ctx.tenantId());
    for (auto key : {"expiring", "expired"})
        if (row[key].is_null()) row[key] = 0;
    return http::json(row);
}

// The caller's own deals, nearest expiry first, with their figures (the workbench's "my deals").
Response mine(RequestContext& ctx) {
    // Builds its own query: the caller's deals only, ignoring list filters, ordered like
    // expire_asc and capped at 500. The figures are counted from that returned list.
    DealQuery q;
    q.today = today(ctx);
    q.where = " WHERE d.tenant_id = ? AND d.owner_id = ?";
    q.args = {ctx.tenantId(), ctx.userId()};
    q.order = " ORDER BY CASE WHEN d.expire_at = '' THEN 1 ELSE 0 END, d.expire_at, d.id";
    auto list = queryDeals(ctx, q, " LIMIT 500");
    const auto soon = util::formatUtc(static_cast<std::time_t>(daysBetween("1970-01-01", q.today).value_or(0) + 30) * 86400)
                          .substr(0, 10);
    std::int64_t expiring = 0, expired = 0;
    for (const auto& d : list) {
        const auto& o = d.as_object();
        // An expiry that is missing or not a string counts as empty and is skipped.
        const std::string e = o.contains("expire_at") && o.at("expire_at").is_string() ? std::string(o.at("expire_at").as_string()).substr(0, 10) : "";
        if (e.empty()) continue;
        // Same boundaries as the list filters: before today is expired; today through 30 days
        // later is expiring.
        if (e < q.today) ++expired;
        else if (e <= soon) ++expiring;
    }
    const auto total = static_cast<std::int64_t>(list.size());
    return http::json(json::object{{"items", std::move(list)},
                                   {"stats", json::object{{"total", total}, {"expiring", expiring}, {"expired", expired}}}});
}

// The template text itself is not returned, only whether it is set.
Response getSettings(RequestContext& ctx) {
    auto s = dealSettings(ctx.db(), ctx.tenantId());
    return http::json(json::object{{"sms_enabled", s.smsEnabled},
                             {"window_days", s.windowDays},
                             {"interval_days", s.intervalDays},
                             {"sms_template_ready", !s.smsTemplate.empty()}});
}

// Starts from the stored settings, so omitted keys keep their values, and the range checks apply
// to the merged result. For example, a stored interval of 14 with a new window of 10 gives 400
// unless the interval is lowered in the same request.
Response putSettings(RequestContext& ctx) {
    auto s = dealSettings(ctx.db(), ctx.tenantId());
    const auto& b = ctx.bodyObject();
    if (b.contains("sms_enabled")) {
        if (!b.at("sms_enabled").is_bool()) badRequest("sms_enabled 必须是布尔值");
        s.smsEnabled = b.at("sms_enabled").as_bool();
    }
    if (auto w = ctx.optInt("window_days")) s.windowDays = *w;
    if (auto i = ctx.optInt("interval_days")) s.intervalDays = *i;
    if (s.windowDays < 1 || s.windowDays > 365) badRequest("提醒窗口须在 1 到 365 天之间");
    if (s.intervalDays < 1 || s.intervalDays > s.windowDays) badRequest("提醒间隔须在 1 天到提醒窗口之间");
    if (auto t = ctx.optString("sms_template")) {
        // The length is checked before trimming; the trimmed text is what gets stored.
        admin::checkLength(*t, 300, "短信模板");
        s.smsTemplate = admin::trimmed(*t);
    }
    // Upsert keyed by tenant_id, so the first save inserts the tenant's row.
    ctx.db().exec("INSERT INTO deal_settings (tenant_id, sms_enabled, window_days, interval_days, sms_template) "
                  "VALUES (?, ?, ?, ?, ?) ON CONFLICT (tenant_id) DO UPDATE SET sms_enabled = excluded.sms_enabled, "
                  "window_days = excluded.window_days, interval_days = excluded.interval_days, "
                  "sms_template = excluded.sms_template",
                  ctx.tenantId(), s.smsEnabled, s.windowDays, s.intervalDays, s.smsTemplate);
    // Answers by reading the settings back, in the same shape as the GET.
    return getSettings(ctx);
}

Response runNow(RequestContext& ctx) {
    // Runs the reminder job immediately for this tenant only, at the current service time.
    auto counts = runDealReminders(ctx.services, ctx.db(), ctx.tenantId(), nowText(ctx.services));
    return http::json(counts.json());
}

Response create(RequestContext& ctx) {
    auto in = readForm(ctx);
    // true checks the input as a new deal. An id of 0 then makes saveDeal insert.
    checkDealInput(ctx.db(), ctx.tenantId(), in, true);
    auto id = saveDeal(ctx.db(), ctx.tenantId(), 0, in, nowText(ctx.services));
    return http::json(json::object{{"id", id}}, 201);
}

Response update(RequestContext& ctx) {
    // The deal is checked before the body is read, so an unknown id answers 404 even with a bad
    // body.
    auto id = requireDeal(ctx);
    auto in = readForm(ctx);
    checkDealInput(ctx.db(), ctx.tenantId(), in, false);
    saveDeal(ctx.db(), ctx.tenantId(), id, in, nowText(ctx.services));
    return ok();
}

// One deal as the list shows it (the page opens it from an expiry notice).
Response one(RequestContext& ctx) {
    // Goes through queryDeals, so the single deal carries the same fields, days_left included, as
    // a list item.
    auto id = requireDeal(ctx);
    DealQuery q;
    q.today = today(ctx);
    q.where = " WHERE d.tenant_id = ? AND d.id = ?";
    q.args = {ctx.tenantId(), id};
    auto rows = queryDeals(ctx, q, "");
    if (rows.empty()) http::notFound("成交客户不存在");
    return http::json(rows.front());
}

Response remove(RequestContext& ctx) {
    auto id = requireDeal(ctx);
    ctx.db().exec("DELETE FROM deals WHERE id = ? AND tenant_id = ?", id, ctx.tenantId());
    return ok();
}

// Notes live as a JSON array in the deal's follow_records column. A missing value reads as "[]",
// and unparsable or non-array text gives an empty list.
json::array notesOf(store::Connection& db, std::int64_t tenantId, std::int64_t id) {
    auto text = db.scalarText("SELECT follow_records FROM deals WHERE id = ? AND tenant_id = ?", id, tenantId);
    boost::system::error_code ec;
    auto v = json::parse(text.value_or("[]"), ec);
    return !ec && v.is_array() ? v.as_array() : json::array{};
}

// Rewrites the whole array; both callers run it inside a transaction. Once 500 notes are kept,
// adding another drops the oldest.
void appendNote(RequestContext& ctx, std::int64_t id, const std::string& content) {
    auto& db = ctx.db();
    auto notes = notesOf(db, ctx.tenantId(), id);
    notes.push_back(json::object{{"by", ctx.identity().nickname}, {"at", nowText(ctx.services)}, {"content", content}});
    if (notes.size() > 500) notes.erase(notes.begin());
    db.exec("UPDATE deals SET follow_records = ?, updated_at = ? WHERE id = ? AND tenant_id = ?", json::serialize(notes),
            nowText(ctx.services), id, ctx.tenantId());
}

Response follow(RequestContext& ctx) {
    auto id = requireDeal(ctx);
    // Content is trimmed, must not be empty, and is limited to 1000.
    auto content = admin::trimmed(ctx.optString("content").value_or(""));
    if (content.empty()) badRequest("请填写跟进内容");
    admin::checkLength(content, 1000, "跟进内容");
    ctx.db().transaction([&] { appendNote(ctx, id, content); });
    // Answers the full note list after the append.
    return http::json(json::object{{"items", notesOf(ctx.db(), ctx.tenantId(), id)}});
}

// A renewal adds the amount to the accumulated renewals, moves the expiry and starts the reminder
// steps over for the new cycle.
Response renew(RequestContext& ctx) {
    auto id = requireDeal(ctx);
    // Cut to 10 characters, so a full time is accepted; the date part must then pass isDate.
    auto expire = ctx.optString("expire_at").value_or("").substr(0, 10);
    if (!isDate(expire)) badRequest("请选择新的到期时间");
    auto amount = optNumber(ctx.bodyObject(), "amount").value_or(0);
    // Written as a negated range so that NaN fails too. The amount defaults to 0 when absent.
    if (!(amount >= 0 && amount < 1e12)) badRequest("续费金额须为不小于 0 的数字");
    auto note = admin::trimmed(ctx.optString("note").value_or(""));
    admin::checkLength(note, 200, "备注");
    auto& db = ctx.db();
    // Expiry, total, reminder log and note change together or not at all.
    db.transaction([&] {
        db.exec("UPDATE deals SET expire_at = ?, renew_amount = renew_amount + ? WHERE id = ? AND tenant_id = ?", expire,
                amount, id, ctx.tenantId());
        db.exec("DELETE FROM deal_reminds WHERE deal_id = ?", id);
        char buf[64];
        // Two decimals in the note; for example, 1200 becomes "1200.00".
        std::snprintf(buf, sizeof buf, "%.2f", amount);
        appendNote(ctx, id, "续费 ¥" + std::string(buf) + "，新到期 " + expire + (note.empty() ? "" : "，" + note));
    });
    return ok();
}

Response reminds(RequestContext& ctx) {
    auto id = requireDeal(ctx);
    // Newest entry first.
    return items(ctx.db().queryJson("SELECT channel, days_left, created_at FROM deal_reminds WHERE deal_id = ? AND "
                                    "tenant_id = ? ORDER BY id DESC",
                                    id, ctx.tenantId()));
}

// Needs a non-empty array of at most 1000 integers; the size limit applies before duplicates are
// removed. The set also sorts, so [5,3,5] becomes [3,5].
std::vector<std::int64_t> readIds(RequestContext& ctx) {
    const auto* raw = ctx.bodyObject().if_contains("ids");
    if (!raw || !raw->is_array() || raw->as_array().empty()) badRequest("请选择成交客户");
    if (raw->as_array().size() > 1000) badRequest("一次最多处理 1000 条");
    std::set<std::int64_t> ids;
    for (const auto& v : raw->as_array()) {
        if (!v.is_int64()) badRequest("ids 必须是 ID 列表");
        ids.insert(v.as_int64());
    }
    return {ids.begin(), ids.end()};
}

Response batch(RequestContext& ctx) {
    auto ids = readIds(ctx);
    DealInput in;
    const auto& b = ctx.bodyObject();
    if (b.contains("owner_id") && !b.at("owner_id").is_null()) in.ownerId = ctx.requireInt("owner_id");
    // Texts that are blank after trimming are ignored rather than clearing the field.
    if (auto v = optText(b, "category"); v && !admin::trimmed(*v).empty()) in.category = admin::trimmed(*v);
    if (auto v = optText(b, "source"); v && !admin::trimmed(*v).empty()) in.source = admin::trimmed(*v);
    if (auto v = optText(b, "expire_at"); v && !v->empty()) in.expireAt = v->substr(0, 10);
    if (!in.ownerId && !in.category && !in.source && !in.expireAt) badRequest("请至少填写一项要设置的字段");
    // The shared values are checked once for all ids, as an edit (false).
    checkDealInput(ctx.db(), ctx.tenantId(), in, false);
    auto& db = ctx.db();
    std::int64_t changed = 0;
    db.transaction([&] {
        for (auto id : ids) {
            // Ids that are not deals of the tenant are skipped without error and not counted.
            if (!db.scalarInt("SELECT 1 FROM deals WHERE id = ? AND tenant_id = ?", id, ctx.tenantId())) continue;
            saveDeal(db, ctx.tenantId(), id, in, nowText(ctx.services));
            ++changed;
        }
    });
    return http::json(json::object{{"updated", changed}});
}

Response batchDelete(RequestContext& ctx) {
    auto ids = readIds(ctx);
    auto& db = ctx.db();
    std::int64_t deleted = 0;
    db.transaction([&] {
        // Sums what exec returns for each id; the tenant condition keeps other tenants' rows
        // untouched.
        for (auto id : ids) deleted += db.exec("DELETE FROM deals WHERE id = ? AND tenant_id = ?", id, ctx.tenantId());
    });
    return http::json(json::object{{"deleted", deleted}});
}

} // namespace

std::vector<Route> dealRoutes() {
    auto routes = std::vector<Route>{
        {Verb::get, "/api/deals", kAdmins, list, "deals ({items, total}; kw, expiring, owner_id, category, source, sort, page, size)"},
        {Verb::post, "/api/deals", kAdmins, create, "create a deal"},
        {Verb::get, "/api/deals/stats", kAdmins, stats, "deal figures"},
        {Verb::get, "/api/deals/mine", kStaff, mine, "the caller's own deals with their figures"},
        {Verb::get, "/api/deals/settings", kAdmins, getSettings, "reminder settings"},
        {Verb::put, "/api/deals/settings", kAdmins, putSettings, "change the reminder settings"},
        {Verb::post, "/api/deals/remind/run", kAdmins, runNow, "run the expiry reminders now"},
        {Verb::post, "/api/deals/batch", kAdmins, batch, "set owner, category, source or expiry of several deals"},
        {Verb::post, "/api/deals/batch-delete", kAdmins, batchDelete, "delete several deals"},
    };
    for (auto& r : dealIoRoutes()) routes.push_back(std::move(r));
    // The {id} routes are appended last, so literal paths such as /api/deals/mine or
    // /api/deals/stats come before /api/deals/{id}, whose pattern has the same shape.
    for (auto& r : std::vector<Route>{
             {Verb::get, "/api/deals/{id}", kAdmins, one, "one deal"},
             {Verb::put, "/api/deals/{id}", kAdmins, update, "edit a deal"},
             {Verb::delete_, "/api/deals/{id}", kAdmins, remove, "delete a deal with its notes and reminder log"},
             {Verb::post, "/api/deals/{id}/follow", kStaff, follow, "add a follow-up note"},
             {Verb::post, "/api/deals/{id}/renew", kStaff, renew, "renew: new expiry, amount, note"},
             {Verb::get, "/api/deals/{id}/reminds", kAdmins, reminds, "the reminder log of a deal"},
         })
        routes.push_back(std::move(r));
    return routes;
}

} // namespace qvo::crm

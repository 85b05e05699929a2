// Calls of the inspection page. Staff of a tenant read its summary, rules and records; only
// administrators change the rules. Every query is bound to the tenant of the caller's token.
#include "quality/routes.h"

#include "quality/rules.h"
#include "services.h"
#include "util/time.h"

#include <algorithm>
#include <array>

namespace qvo::quality {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Unlike kAdmins, this access is not marked tenantScoped; the handlers still bind every query to
// ctx.tenantId().
const Access kStaff = Access::roles({"agent", "admin", "superadmin"});
const Access kAdmins = Access::roles({"admin", "superadmin"}).tenantScoped();
constexpr std::int64_t kDefaultLimit = 50;
constexpr std::int64_t kMaxLimit = 100;
constexpr long long kSummarySeconds = 24 * 60 * 60;

Response summary(RequestContext& ctx) {
    // All three levels start at 0, so the answer always has the same keys even with no hits.
    json::object counts{{"watch", 0}, {"flag", 0}, {"block", 0}};
    std::int64_t total = 0;
    auto st = ctx.db().prepare("SELECT level, COUNT(*) FROM quality_records WHERE tenant_id = ? AND created_at >= ? "
                               "GROUP BY level");
    // The window is the 86,400 seconds before the call.
    st.bindAll(ctx.tenantId(), util::utcFromNow(-kSummarySeconds));
    while (st.step()) {
        counts[st.text(0)] = st.int64(1);
        // total is the sum of the grouped counts.
        total += st.int64(1);
    }
    return http::json(json::object{{"total", total}, {"counts", std::move(counts)}});
}

Response getConfig(RequestContext& ctx) { return http::json(rulesJson(loadRules(ctx.db(), ctx.tenantId()))); }

Response putConfig(RequestContext& ctx) {
    auto& db = ctx.db();
    const auto& body = ctx.bodyObject();
    // rulesFromBody starts from the stored rules, so fields missing from the body keep their
    // values. The load and the save happen in one transaction.
    auto stored = db.transaction([&] {
        auto rules = rulesFromBody(body, loadRules(db, ctx.tenantId()));
        saveRules(db, ctx.tenantId(), rules);
        return rules;
    });
    // The answer is the rules as saved, not the request body.
    return http::json(rulesJson(stored));
}

// An optional filter from the query string: absent or empty means no filter; otherwise it must be
// one of the allowed values.
std::optional<std::string> filterParam(const RequestContext& ctx, const std::string& name,
                                       std::initializer_list<std::string_view> allowed, const char* detail) {
    auto value = ctx.queryParam(name);
    // An empty value is treated as absent. Any value outside the allowed list ends the call with
    // 400 and the given detail.
    if (!value || value->empty()) return std::nullopt;
    if (std::find(allowed.begin(), allowed.end(), *value) == allowed.end()) badRequest(detail);
    return value;
}

constexpr const char* kRecordColumns =
    "SELECT id, created_at, session_id, message_id, direction, level, score, tags, content, note";

json::object recordJson(const store::Statement& st) {
    boost::system::error_code ec;
    // Tags that fail to parse, or are not an array, become [] instead of failing the whole list.
    auto tags = json::parse(st.textView(7), ec);
    if (ec || !tags.is_array()) tags = json::array{};
    json::object r;
    r["id"] = st.int64(0);
    r["created_at"] = st.text(1);
    r["session_id"] = st.text(2);
    r["message_id"] = st.int64(3);
    r["direction"] = st.text(4);
    r["level"] = st.text(5);
    r["score"] = st.int64(6);
    r["tags"] = std::move(tags);
    r["content"] = st.text(8);
    r["note"] = st.text(9);
    return r;
}

// GET records, newest first. The WHERE clause is put together from fixed fragments for the filters
// that are present; their values are bound.
Response records(RequestContext& ctx) {
    // session_id is not checked against a list; it is bound, so any value can only narrow the
    // results.
    auto session = ctx.queryParam("session_id").value_or("");
    auto level = filterParam(ctx, "level", {"watch", "flag", "block"}, "未知的质检级别");
    auto direction = filterParam(ctx, "direction", {"in", "out"}, "未知的消息方向");
    // For example, limit=500 becomes 100 and page=0 becomes 1; the largest offset is 999,999 ×
    // 100.
    const auto limit = std::clamp<std::int64_t>(ctx.queryInt("limit", kDefaultLimit), 1, kMaxLimit);
    const auto page = std::clamp<std::int64_t>(ctx.queryInt("page", 1), 1, 1'000'000);

    std::string where = " FROM quality_records WHERE tenant_id = ?";
    std::vector<std::string> values;
    if (!session.empty()) {
        where += " AND session_id = ?";
        values.push_back(session);
    }
    if (level) {
        where += " AND level = ?";
        values.push_back(*level);
    }
    if (direction) {
        where += " AND direction = ?";
        values.push_back(*direction);
    }
    auto& db = ctx.db();
    // Placeholder 1 is the tenant, and the filters follow in the order they were appended. The
    // returned index is the next free one: with level and direction it returns 4, so LIMIT binds 4
    // and OFFSET binds 5.
    auto bindFilters = [&](store::Statement& st) {
        st.bindOne(1, ctx.tenantId());
        for (std::size_t i = 0; i < values.size(); ++i) st.bindOne(static_cast<int>(i + 2), values[i]);
        return static_cast<int>(values.size() + 2);
    };

    json::array items;
    std::int64_t total = 0;
    // The count and the page are read from one snapshot, so total agrees with the items.
    db.readSnapshot([&] {
        auto count = db.prepare("SELECT COUNT(*)" + where);
        bindFilters(count);
        if (count.step()) total = count.int64(0);

        // id DESC breaks ties between equal created_at values, so consecutive pages do not
        // overlap.
        auto st = db.prepare(kRecordColumns + where + " ORDER BY created_at DESC, id DESC LIMIT ? OFFSET ?");
        int next = bindFilters(st);
        st.bindOne(next, limit);
        st.bindOne(next + 1, (page - 1) * limit);
        while (st.step()) items.push_back(recordJson(st));
    });
    return pagedItems(std::move(items), total);
}

} // namespace

void registerRoutes(Registry& registry) {
    // The read routes are open to all staff; changing the rules needs kAdmins.
    registry.addRoutes({
        {Verb::get, "/api/agent/quality/summary", kStaff, summary, "inspection hits of the last 24 hours by level"},
        {Verb::get, "/api/agent/quality/config", kStaff, getConfig, "the tenant's inspection rules"},
        {Verb::put, "/api/agent/quality/config", kAdmins, putConfig, "change the inspection rules; answers them"},
        {Verb::get, "/api/agent/quality/records", kStaff, records,
         "inspection records, newest first (session_id, level, direction, limit ≤ 100, page)"},
    });
}

} // namespace qvo::quality

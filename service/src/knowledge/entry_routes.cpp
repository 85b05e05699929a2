// Knowledge entries of a tenant: list and count with the page's filter, create, update (fields left
// out keep their stored value), delete, batch delete; missed questions and turning them into entries.
#include "knowledge/entry_routes.h"

#include "admin/fields.h"
#include "billing/quotas.h"
#include "knowledge/entries.h"
#include "knowledge/misses.h"
#include "knowledge/request_fields.h"
#include "services.h"

namespace qvo::knowledge {
namespace json = boost::json;
using namespace qvo::http;
using admin::checkLength;
using admin::trimmed;

namespace {

// Column list used by list; each result row comes back as a JSON object keyed by these names,
// which entryJson then adjusts.
constexpr const char *kEntryColumns =
    "id, question, answer, category, attachment, bot_id, active, hit_count, created_at, updated_at";

// Copies a stored row and turns the integer active column into a JSON boolean, so any nonzero
// value becomes true.
json::object entryJson(const json::object &row) {
    json::object e = row;
    e["active"] = row.at("active").as_int64() != 0;
    return e;
}

// The page's filter as SQL: kw over questions and answers, category, active.
struct Filter {
    // where always starts with the tenant condition and args[0] is always the tenant id, so every
    // query built from a Filter is tenant-scoped; each later condition appends its placeholders
    // and pushes its values in the same order, which withArgs relies on.
    std::string where = "tenant_id = ?";
    std::vector<json::value> args;
};

Filter readFilter(RequestContext &ctx) {
    Filter f;
    f.args.emplace_back(ctx.tenantId());
    // The keyword is trimmed and a blank one adds no condition; the same containsPattern value is
    // bound twice, once for question and once for answer, and both LIKEs use backslash as their
    // escape character.
    const auto kw = trimmed(ctx.queryParam("kw").value_or(""));
    if (!kw.empty()) {
        f.where +=
            " AND (LOWER(question) LIKE LOWER(?) ESCAPE '\\' OR LOWER(answer) LIKE LOWER(?) ESCAPE '\\')";
        f.args.emplace_back(containsPattern(kw));
        f.args.emplace_back(containsPattern(kw));
    }
    // An empty category parameter counts as absent.
    if (auto category = ctx.queryParam("category"); category && !category->empty()) {
        f.where += " AND category = ?";
        f.args.emplace_back(*category);
    }
    // Only the exact strings true and false are accepted, so a value such as 1 is rejected with
    // 400 before any SQL is built; the condition binds 1 or 0.
    if (auto active = ctx.queryParam("active"); active && !active->empty()) {
        if (*active != "true" && *active != "false")
            badRequest("active 只能是 true 或 false");
        f.where += " AND active = ?";
        f.args.emplace_back(*active == "true" ? 1 : 0);
    }
    return f;
}

// Binds the values to placeholders 1, 2, … in order; a caller with further placeholders binds them
// from args.size() + 1 on.
void withArgs(store::Statement &st, const std::vector<json::value> &args) {
    int index = 1;
    for (const auto &a : args)
        st.bindOne(index++, a);
}

// size wins over page_size, which is only read when size is absent; the default is 20 and anything
// outside 1..100 inclusive is a bad request.
int sizeParam(RequestContext &ctx) {
    auto size = ctx.queryInt("size", ctx.queryInt("page_size", 20));
    if (size < 1 || size > 100)
        badRequest("size 须在 1 到 100 之间");
    return static_cast<int>(size);
}

// Newest id first; OFFSET is (page - 1) * size, so page 3 of size 20 skips 40 rows, and a page
// past the end returns an empty array.
Response list(RequestContext &ctx) {
    const auto f = readFilter(ctx);
    const int size = sizeParam(ctx);
    const auto page = ctx.queryInt("page", 1);
    if (page < 1)
        badRequest("page 须从 1 开始");
    auto st = ctx.db().prepare(std::string("SELECT ") + kEntryColumns + " FROM knowledge_entries WHERE " +
                               f.where + " ORDER BY id DESC LIMIT ? OFFSET ?");
    withArgs(st, f.args);
    // LIMIT and OFFSET sit after the filter's placeholders: with kw and category set args holds 4
    // values, so LIMIT is placeholder 5 and OFFSET 6.
    st.bindOne(static_cast<int>(f.args.size()) + 1, static_cast<std::int64_t>(size));
    st.bindOne(static_cast<int>(f.args.size()) + 2, static_cast<std::int64_t>((page - 1) * size));
    json::array rows;
    while (st.step())
        rows.push_back(entryJson(st.row()));
    return http::json(rows);
}

Response count(RequestContext &ctx) {
    const auto f = readFilter(ctx);
    auto &db = ctx.db();
    // Both counts run in one read snapshot, so totals and filtered describe the same state; totals
    // ignore the filter and count the whole tenant, and disabled is derived, e.g. 10 entries with
    // 7 active give disabled 3.
    return db.readSnapshot([&] {
        auto totals = db.queryOneJson(
            "SELECT COUNT(*) AS total, COALESCE(SUM(CASE WHEN active = 1 THEN 1 ELSE 0 END), 0) "
            "AS enabled FROM knowledge_entries WHERE tenant_id = ?",
            ctx.tenantId());
        auto st = db.prepare("SELECT COUNT(*) FROM knowledge_entries WHERE " + f.where);
        withArgs(st, f.args);
        // COUNT(*) always yields exactly one row, so the step result is not checked.
        st.step();
        const auto filtered = st.int64(0);
        const auto total = totals->at("total").as_int64();
        const auto enabled = totals->at("enabled").as_int64();
        return http::json(json::object{
            {"total", total}, {"enabled", enabled}, {"disabled", total - enabled}, {"filtered", filtered}});
    });
}

// An unset field means it was not sent and is kept on update; for a create readEntry fills every
// field but active.
struct EntryInput {
    std::optional<std::string> question, answer, category, attachment;
    std::optional<std::optional<std::int64_t>> botId; // set: the field was sent (null → global)
    std::optional<bool> active;
};

// Empty means no attachment. http(s) URLs may not contain whitespace, quotes or angle brackets;
// anything else must be a single-slash absolute path without "..", backslash or those characters,
// so "/uploads/a.png" passes while "//host/a" and "/a/../b" fail.
bool validAttachment(std::string_view url) {
    if (url.empty())
        return true;
    if (url.starts_with("https://") || url.starts_with("http://"))
        return url.find_first_of(" \t\r\n\"'<>") == std::string_view::npos;
    // A file of this service: an absolute path on this host.
    return url.starts_with("/") && !url.starts_with("//") && url.find("..") == std::string_view::npos &&
           url.find_first_of(" \t\r\n\"'<>\\") == std::string_view::npos;
}

// With creating set, question and answer are required, category defaults to 默认, attachment to ""
// and bot to global; on update a field is checked only when sent, a sent blank question or answer
// is rejected, and a sent blank category becomes 默认.
EntryInput readEntry(RequestContext &ctx, bool creating) {
    EntryInput in;
    const auto &body = ctx.bodyObject();
    in.question = ctx.optString("question");
    in.answer = ctx.optString("answer");
    if (creating || in.question) {
        if (trimmed(in.question.value_or("")).empty())
            badRequest("请填写问题");
        checkLength(*in.question, 4000, "问题");
    }
    if (creating || in.answer) {
        if (trimmed(in.answer.value_or("")).empty())
            badRequest("请填写标准答案");
        checkLength(*in.answer, 8000, "标准答案");
    }
    if (auto category = ctx.optString("category"); category || creating) {
        in.category = trimmed(category.value_or(""));
        if (in.category->empty())
            in.category = "默认";
        checkLength(*in.category, 64, "分类");
    }
    if (auto attachment = ctx.optString("attachment"); attachment || creating) {
        in.attachment = trimmed(attachment.value_or(""));
        if (!validAttachment(*in.attachment))
            badRequest("附件地址无效：只能是 http(s) 地址或本服务上传的文件");
        checkLength(*in.attachment, 1000, "附件地址");
    }
    // null means explicitly global, a positive integer names a bot, anything else (0, negative, a
    // string) is a 400; on update an absent bot_id leaves botId unset so the stored bot is kept.
    if (const auto *bot = body.if_contains("bot_id")) {
        if (bot->is_null())
            in.botId = std::optional<std::int64_t>{};
        else if (bot->is_int64() && bot->as_int64() > 0)
            in.botId = bot->as_int64();
        else
            badRequest("字段格式错误：bot_id");
    } else if (creating) {
        in.botId = std::optional<std::int64_t>{};
    }
    // Read only when the key is present, so an update without active keeps the stored value.
    if (body.contains("active"))
        in.active = ctx.optBool("active", true);
    return in;
}

Response create(RequestContext &ctx) {
    auto in = readEntry(ctx, true);
    auto &db = ctx.db();
    // Quota check, insert and version bump share one transaction, so a quota refusal inserts
    // nothing; every dereferenced field is set because readEntry was called with creating true,
    // and active defaults to true.
    auto id = db.transaction([&] {
        billing::requireKnowledgeRoom(db, ctx.tenantId());
        auto id = db.scalarInt(
            "INSERT INTO knowledge_entries (tenant_id, bot_id, category, question, answer, attachment, "
            "active, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, "
            "strftime('%Y-%m-%dT%H:%M:%S', 'now'), strftime('%Y-%m-%dT%H:%M:%S', 'now')) RETURNING id",
            ctx.tenantId(), *in.botId, *in.category, *in.question, *in.answer, *in.attachment,
            in.active.value_or(true) ? 1 : 0);
        bumpKnowledgeVersion(db, ctx.tenantId());
        return *id;
    });
    return http::json(json::object{{"id", id}});
}

Response update(RequestContext &ctx) {
    const auto id = ctx.pathInt("id");
    auto in = readEntry(ctx, false);
    auto &db = ctx.db();
    // COALESCE cannot tell "set bot_id to null" from "not sent", so the statement binds a flag (1
    // when bot_id was sent) and then the new value, which may be null; the existence check scoped
    // to the tenant makes another tenant's id a 404 instead of a silent no-op.
    db.transaction([&] {
        if (!db.scalarInt("SELECT id FROM knowledge_entries WHERE id = ? AND tenant_id = ?", id,
                          ctx.tenantId()))
            notFound("知识不存在");
        // Each sent field replaces the stored one; CAST(? AS …) IS NULL keeps a field that was not sent.
        db.exec(
            "UPDATE knowledge_entries SET "
            "question = COALESCE(CAST(? AS TEXT), question), answer = COALESCE(CAST(? AS TEXT), answer), "
            "category = COALESCE(CAST(? AS TEXT), category), attachment = COALESCE(CAST(? AS TEXT), "
            "attachment), "
            "bot_id = CASE WHEN CAST(? AS BIGINT) = 1 THEN CAST(? AS BIGINT) ELSE bot_id END, "
            "active = COALESCE(CAST(? AS BIGINT), active), updated_at = strftime('%Y-%m-%dT%H:%M:%S', 'now') "
            "WHERE id = ? AND tenant_id = ?",
            in.question, in.answer, in.category, in.attachment, in.botId.has_value() ? 1 : 0,
            in.botId.value_or(std::nullopt),
            in.active ? std::optional<std::int64_t>(*in.active ? 1 : 0) : std::nullopt, id, ctx.tenantId());
        // The bump is inside the transaction, so it rolls back with a failed update.
        bumpKnowledgeVersion(db, ctx.tenantId());
    });
    return ok();
}

Response remove(RequestContext &ctx) {
    const auto id = ctx.pathInt("id");
    auto &db = ctx.db();
    db.transaction([&] {
        // exec returns the affected row count; 0 means no such entry for this tenant, and throwing
        // inside the transaction skips the version bump.
        if (db.exec("DELETE FROM knowledge_entries WHERE id = ? AND tenant_id = ?", id, ctx.tenantId()) == 0)
            notFound("知识不存在");
        bumpKnowledgeVersion(db, ctx.tenantId());
    });
    return ok();
}

// Missing, foreign or repeated ids each delete nothing and add 0, so ids [3, 4, 99] with 99 absent
// report deleted 2; the version is bumped only when something was deleted.
Response batchDelete(RequestContext &ctx) {
    const auto ids = readIdList(ctx, "请选择要删除的条目");
    auto &db = ctx.db();
    int deleted = db.transaction([&] {
        int n = 0;
        for (auto id : ids)
            n += db.exec("DELETE FROM knowledge_entries WHERE id = ? AND tenant_id = ?", id, ctx.tenantId());
        if (n > 0)
            bumpKnowledgeVersion(db, ctx.tenantId());
        return n;
    });
    return http::json(json::object{{"deleted", deleted}});
}

// Pending misses come first, then the newest, at most 200 rows; learned is turned from an integer
// into a boolean.
Response misses(RequestContext &ctx) {
    auto rows =
        ctx.db().queryJson("SELECT id, question, agent_answer, llm_answer, status, learned, created_at "
                           "FROM knowledge_misses WHERE tenant_id = ? "
                           "ORDER BY CASE WHEN status = 'pending' THEN 0 ELSE 1 END, id DESC LIMIT 200",
                           ctx.tenantId());
    for (auto &r : rows)
        r.as_object()["learned"] = r.as_object().at("learned").as_int64() != 0;
    return http::json(rows);
}

// resolveMiss runs its own transaction; the reply carries the new entry's id and whether it was
// made active.
Response resolve(RequestContext &ctx) {
    auto result = resolveMiss(ctx.db(), ctx.tenantId(), ctx.pathInt("id"));
    return http::json(json::object{{"ok", true}, {"entry_id", result.entryId}, {"active", result.active}});
}

} // namespace

// Every route needs the admin or superadmin role and tenant-scoped access.
std::vector<Route> entryRoutes() {
    const Access admins = Access::roles({"admin", "superadmin"}).tenantScoped();
    return {
        {Verb::get, "/api/admin/knowledge", admins, list,
         "knowledge entries of a page (kw, category, active)"},
        {Verb::get, "/api/admin/knowledge/count", admins, count, "total, enabled, disabled, filtered"},
        {Verb::post, "/api/admin/knowledge", admins, create, "add an entry"},
        {Verb::put, "/api/admin/knowledge/{id}", admins, update, "change an entry (absent fields kept)"},
        {Verb::delete_, "/api/admin/knowledge/{id}", admins, remove, "delete an entry"},
        {Verb::post, "/api/admin/knowledge/batch-delete", admins, batchDelete, "delete entries by ids"},
        {Verb::get, "/api/admin/knowledge/miss", admins, misses, "questions the knowledge did not answer"},
        {Verb::post, "/api/admin/knowledge/miss/{id}/resolve", admins, resolve, "turn a miss into an entry"},
    };
}

} // namespace qvo::knowledge

// Knowledge suggestions: the list ({items}, the same shape for this page and the dashboard), "generate
// now", apply (writes an entry; a second apply writes nothing) and ignore.
#include "knowledge/entry_routes.h"

#include "knowledge/entries.h"
#include "knowledge/misses.h"
#include "knowledge/suggestions.h"
#include "services.h"
#include "util/time.h"

namespace qvo::knowledge {
namespace json = boost::json;
using namespace qvo::http;

namespace {

Response list(RequestContext &ctx) {
    const auto status = ctx.queryParam("status").value_or("");
    // An empty status lists every status; pending rows come first, then higher frequency, then
    // newer id, capped at 200.
    if (!status.empty() && status != "pending" && status != "applied" && status != "ignored")
        badRequest("status 无效");
    return http::items(ctx.db().queryJson("SELECT id, question, frequency, period_start, candidate_answer, "
                                          "suggestion, status FROM knowledge_suggestions "
                                          "WHERE tenant_id = ? AND (? = '' OR status = ?) ORDER BY CASE WHEN "
                                          "status = 'pending' THEN 0 ELSE 1 END, "
                                          "frequency DESC, id DESC LIMIT 200",
                                          ctx.tenantId(), status, status));
}

// Analyses as of the current UTC time and returns generateSuggestions' result under created.
Response generate(RequestContext &ctx) {
    return http::json(
        json::object{{"created", generateSuggestions(ctx.db(), ctx.tenantId(), util::nowUtc())}});
}

Response apply(RequestContext &ctx) {
    const auto id = ctx.pathInt("id");
    auto &db = ctx.db();
    // The read, the entry write and the status update share one transaction, as writeLearnedEntry
    // requires, so an entry is never written without its suggestion marked applied.
    auto msg = db.transaction([&]() -> std::string {
        auto row = db.queryOneJson("SELECT question, candidate_answer, status FROM knowledge_suggestions "
                                   "WHERE id = ? AND tenant_id = ?",
                                   id, ctx.tenantId());
        if (!row)
            notFound("建议不存在");
        // A second apply answers 200 with a message and writes nothing, while an ignored
        // suggestion answers 409.
        if (row->at("status").as_string() == "applied")
            return "该建议已应用";
        if (row->at("status").as_string() != "pending")
            conflict("该建议已忽略");
        const std::string question(row->at("question").as_string());
        const std::string answer(row->at("candidate_answer").as_string());
        // An empty candidate answer gives a disabled entry, and the longer message below asks the
        // admin to complete it.
        const auto learned = writeLearnedEntry(db, ctx.tenantId(), question, answer);
        db.exec("UPDATE knowledge_suggestions SET status = 'applied', entry_id = ? WHERE id = ? AND "
                "tenant_id = ?",
                learned.entryId, id, ctx.tenantId());
        const bool active = learned.active;
        return active ? "已写入知识库" : "已写入知识库（无候选答案，条目已停用，请补充答案后启用）";
    });
    return http::json(json::object{{"ok", true}, {"msg", msg}});
}

Response ignore(RequestContext &ctx) {
    // Only a pending suggestion can be ignored; a missing, applied or already ignored one all
    // answer 404.
    if (ctx.db().exec("UPDATE knowledge_suggestions SET status = 'ignored' WHERE id = ? AND tenant_id = ? "
                      "AND status = 'pending'",
                      ctx.pathInt("id"), ctx.tenantId()) == 0)
        notFound("建议不存在或已处理");
    return ok();
}

} // namespace

std::vector<Route> suggestionRoutes() {
    // Tenant-scoped, so every query here filters on the caller's tenant.
    const Access admins = Access::roles({"admin", "superadmin"}).tenantScoped();
    return {
        {Verb::get, "/api/analytics/suggestions", admins, list, "knowledge suggestions ({items}; status)"},
        {Verb::post, "/api/analytics/suggestions/generate", admins, generate, "analyse the last 7 days now"},
        {Verb::post, "/api/analytics/suggestions/{id}/apply", admins, apply,
         "write the suggestion as an entry"},
        {Verb::post, "/api/analytics/suggestions/{id}/ignore", admins, ignore, "ignore a suggestion"},
    };
}

} // namespace qvo::knowledge

// Tenants' own templates and the platform's review of them. A template is a snapshot of the tenant's
// knowledge without bot ids; publishing submits it for review and only an approved template is seen
// (and can be applied) by other tenants. Review is for the platform's super-administrator.
#include "knowledge/entry_routes.h"

#include "admin/fields.h"
#include "knowledge/import.h"
#include "knowledge/request_fields.h"
#include "services.h"

namespace qvo::knowledge {
namespace json = boost::json;
using namespace qvo::http;
using admin::checkLength;
using admin::trimmed;

namespace {

// The LEFT JOIN keeps a template listed after its tenant row is gone, with an empty company.
// market, mine, platformList and loadTemplate all select these columns, so ownView and reviewView
// can read them by name.
constexpr const char *kTemplateColumns =
    "t.id, t.name, t.industry, t.description, t.review_status, t.reject_reason, t.created_at, t.tenant_id, "
    "COALESCE(tn.name, '') AS company, "
    "(SELECT COUNT(*) FROM knowledge_template_entries e WHERE e.template_id = t.id) AS count";

// Category names in the order they first appear, by lowest entry id, each listed once because of
// GROUP BY.
json::array categoriesOf(store::Connection &db, std::int64_t templateId) {
    json::array names;
    auto st =
        db.prepare("SELECT category FROM knowledge_template_entries WHERE template_id = ? GROUP BY category "
                   "ORDER BY MIN(id)");
    st.bindAll(templateId);
    while (st.step())
        names.push_back(json::string(st.text(0)));
    return names;
}

// The first limit entries in snapshot order: 8 for a tenant's preview, 50 for the platform's
// review.
json::array entriesOf(store::Connection &db, std::int64_t templateId, std::int64_t limit) {
    return db.queryJson(
        "SELECT question, answer, category FROM knowledge_template_entries WHERE template_id = ? "
        "ORDER BY id LIMIT ?",
        templateId, limit);
}

// Loads any tenant's template by id with no access check, leaving callers to decide who may see
// it; gives nullopt for an unknown id.
std::optional<json::object> loadTemplate(store::Connection &db, std::int64_t id) {
    return db.queryOneJson(
        std::string("SELECT ") + kTemplateColumns +
            " FROM knowledge_templates t LEFT JOIN tenants tn ON tn.id = t.tenant_id WHERE t.id = ?",
        id);
}

// published is derived and true only for approved, so a pending or rejected template reads as
// unpublished while review_status says which state it is in.
json::object ownView(const json::object &t) {
    const auto status = t.at("review_status").as_string();
    return {{"id", t.at("id")},
            {"name", t.at("name")},
            {"industry", t.at("industry")},
            {"description", t.at("description")},
            {"count", t.at("count")},
            {"published", status == "approved"},
            {"review_status", status},
            {"reject_reason", t.at("reject_reason")},
            {"created_at", t.at("created_at")}};
}

// An approved template, or the caller's own: anything else is another tenant's private knowledge.
json::object visibleTemplate(RequestContext &ctx) {
    auto t = loadTemplate(ctx.db(), ctx.pathInt("id"));
    // Another tenant's unapproved template answers 404, the same as an id that does not exist.
    if (!t ||
        (t->at("review_status").as_string() != "approved" && t->at("tenant_id").as_int64() != ctx.tenantId()))
        notFound("模板不存在");
    return *t;
}

// Stricter than visibleTemplate: even another tenant's approved template is 404 here, so only the
// owner can publish, withdraw or delete it.
json::object ownTemplate(RequestContext &ctx) {
    auto t = loadTemplate(ctx.db(), ctx.pathInt("id"));
    if (!t || t->at("tenant_id").as_int64() != ctx.tenantId())
        notFound("模板不存在");
    return *t;
}

// Lists the approved templates of all tenants and marks the caller's own as mine; categoriesOf
// runs one query per row.
Response market(RequestContext &ctx) {
    auto rows = ctx.db().queryJson(std::string("SELECT ") + kTemplateColumns +
                                   " FROM knowledge_templates t LEFT JOIN tenants tn ON tn.id = t.tenant_id "
                                   "WHERE t.review_status = 'approved' ORDER BY t.id DESC");
    json::array items;
    for (auto &r : rows) {
        auto &t = r.as_object();
        items.push_back(json::object{{"id", t.at("id")},
                                     {"type", "shared"},
                                     {"name", t.at("name")},
                                     {"description", t.at("description")},
                                     {"industry", t.at("industry")},
                                     {"company", t.at("company")},
                                     {"categories", categoriesOf(ctx.db(), t.at("id").as_int64())},
                                     {"count", t.at("count")},
                                     {"mine", t.at("tenant_id").as_int64() == ctx.tenantId()}});
    }
    return http::items(std::move(items));
}

Response sharedPreview(RequestContext &ctx) {
    auto t = visibleTemplate(ctx);
    const auto id = t.at("id").as_int64();
    return http::json(json::object{{"id", id},
                                   {"name", t.at("name")},
                                   {"description", t.at("description")},
                                   {"industry", t.at("industry")},
                                   {"company", t.at("company")},
                                   {"categories", categoriesOf(ctx.db(), id)},
                                   {"count", t.at("count")},
                                   {"items", entriesOf(ctx.db(), id, 8)}});
}

// Copies every entry of the template, in id order, into rows for importRows; the template's
// questions, answers and categories are passed on unchanged.
Response sharedApply(RequestContext &ctx) {
    auto t = visibleTemplate(ctx);
    std::vector<ImportRow> rows;
    auto st = ctx.db().prepare(
        "SELECT question, answer, category FROM knowledge_template_entries WHERE template_id = ? "
        "ORDER BY id");
    st.bindAll(t.at("id").as_int64());
    while (st.step())
        rows.push_back({0, st.text(0), st.text(1), st.text(2), ""});
    return http::json(importRows(ctx.db(), ctx.tenantId(), rows).toJson());
}

Response mine(RequestContext &ctx) {
    auto rows =
        ctx.db().queryJson(std::string("SELECT ") + kTemplateColumns +
                               " FROM knowledge_templates t LEFT JOIN tenants tn ON tn.id = t.tenant_id "
                               "WHERE t.tenant_id = ? ORDER BY t.id DESC",
                           ctx.tenantId());
    json::array items;
    for (auto &r : rows)
        items.push_back(ownView(r.as_object()));
    return http::items(std::move(items));
}

// Lengths are checked before the transaction opens; an empty name is rejected separately because
// checkLength is only given a maximum.
Response saveMine(RequestContext &ctx) {
    const auto name = trimmed(ctx.optString("name").value_or(""));
    if (name.empty())
        badRequest("请填写模板名称");
    checkLength(name, 64, "模板名称");
    const auto industry = trimmed(ctx.optString("industry").value_or(""));
    checkLength(industry, 32, "行业");
    const auto description = trimmed(ctx.optString("description").value_or(""));
    checkLength(description, 200, "描述");
    auto &db = ctx.db();
    // The emptiness check, the template row and the entry copy share one transaction, so a failure
    // leaves no half-filled template; the count includes inactive entries, and those are copied
    // too.
    auto id = db.transaction([&] {
        if (db.scalarInt("SELECT COUNT(*) FROM knowledge_entries WHERE tenant_id = ?", ctx.tenantId())
                .value_or(0) == 0)
            badRequest("知识库为空，无法保存为模板");
        auto id = *db.scalarInt("INSERT INTO knowledge_templates (tenant_id, name, industry, description) "
                                "VALUES (?, ?, ?, ?) RETURNING id",
                                ctx.tenantId(), name, industry, description);
        // The snapshot leaves bot ids, hit counts and attachments behind: they mean nothing elsewhere.
        db.exec("INSERT INTO knowledge_template_entries (template_id, category, question, answer) "
                "SELECT ?, category, question, answer FROM knowledge_entries WHERE tenant_id = ? ORDER BY id",
                id, ctx.tenantId());
        return id;
    });
    // Reloads through loadTemplate so the response carries the list's columns, including count and
    // the review status the database gave the new row.
    return http::json(ownView(*loadTemplate(db, id)));
}

// Only a template whose status is neither pending nor approved can be submitted; each of those two
// answers 409 with its own message.
Response publish(RequestContext &ctx) {
    auto t = ownTemplate(ctx);
    const auto status = t.at("review_status").as_string();
    if (status == "pending" || status == "approved")
        conflict(status == "pending" ? "模板已在审核中" : "模板已上架");
    // The tenant_id condition repeats ownTemplate's ownership check inside the statement.
    ctx.db().exec("UPDATE knowledge_templates SET review_status = 'pending' WHERE id = ? AND tenant_id = ?",
                  t.at("id").as_int64(), ctx.tenantId());
    return http::json(ownView(*loadTemplate(ctx.db(), t.at("id").as_int64())));
}

// Sets none from any state, including pending or approved, which withdraws the template from
// review or takes it off the market, with no conflict check.
Response unpublish(RequestContext &ctx) {
    auto t = ownTemplate(ctx);
    ctx.db().exec("UPDATE knowledge_templates SET review_status = 'none' WHERE id = ? AND tenant_id = ?",
                  t.at("id").as_int64(), ctx.tenantId());
    return http::json(ownView(*loadTemplate(ctx.db(), t.at("id").as_int64())));
}

Response removeMine(RequestContext &ctx) {
    auto t = ownTemplate(ctx);
    auto &db = ctx.db();
    // Entries are deleted first, then the template, in one transaction, so neither is left alone
    // if a delete fails.
    db.transaction([&] {
        db.exec("DELETE FROM knowledge_template_entries WHERE template_id = ?", t.at("id").as_int64());
        db.exec("DELETE FROM knowledge_templates WHERE id = ? AND tenant_id = ?", t.at("id").as_int64(),
                ctx.tenantId());
    });
    return ok();
}

// The platform view adds owner_company and leaves out created_at and the published flag that
// ownView has.
json::object reviewView(const json::object &t) {
    return {{"id", t.at("id")},
            {"name", t.at("name")},
            {"description", t.at("description")},
            {"owner_company", t.at("company")},
            {"industry", t.at("industry")},
            {"count", t.at("count")},
            {"review_status", t.at("review_status")},
            {"reject_reason", t.at("reject_reason")}};
}

Response platformList(RequestContext &ctx) {
    // An empty status means every status; any value outside the four listed is a 400.
    const auto status = ctx.queryParam("status").value_or("");
    if (!status.empty() && status != "pending" && status != "approved" && status != "rejected" &&
        status != "none")
        badRequest("status 无效");
    const auto keyword = trimmed(ctx.queryParam("keyword").value_or(""));
    // An empty keyword gives "%%", which matches every non-null text, so the keyword filter then
    // passes nearly every row; both sides are lowercased before matching.
    const auto pattern = containsPattern(keyword);
    // The status is bound twice: once to test for empty and once to compare.
    auto rows = ctx.db().queryJson(
        std::string("SELECT ") + kTemplateColumns +
            " FROM knowledge_templates t LEFT JOIN tenants tn ON tn.id = t.tenant_id "
            "WHERE (? = '' OR t.review_status = ?) AND (LOWER(t.name) LIKE LOWER(?) ESCAPE '\\' OR "
            "LOWER(t.description) LIKE LOWER(?) ESCAPE '\\' OR LOWER(t.industry) LIKE LOWER(?) ESCAPE '\\' "
            "OR "
            "LOWER(COALESCE(tn.name, '')) LIKE LOWER(?) ESCAPE '\\') ORDER BY t.id DESC",
        status, status, pattern, pattern, pattern, pattern);
    json::array items;
    for (auto &r : rows)
        items.push_back(reviewView(r.as_object()));
    return http::items(std::move(items));
}

// The super-administrator sees any template in any state, with no ownership or approval check, and
// up to 50 entries.
Response platformDetail(RequestContext &ctx) {
    auto t = loadTemplate(ctx.db(), ctx.pathInt("id"));
    if (!t)
        notFound("模板不存在");
    auto out = reviewView(*t);
    out["preview"] = entriesOf(ctx.db(), t->at("id").as_int64(), 50);
    return http::json(out);
}

Response review(RequestContext &ctx) {
    const auto id = ctx.pathInt("id");
    const auto action = ctx.optString("action").value_or("");
    const auto note = trimmed(ctx.optString("note").value_or(""));
    // The note is length-checked even for approve, where it is not stored and reject_reason is
    // cleared.
    checkLength(note, 500, "驳回原因");
    if (action != "approve" && action != "reject")
        badRequest("action 只能是 approve 或 reject");
    // Review works from any current status, including none or already approved, and a reject may
    // carry an empty note; only a row count of 0 gives 404.
    const int changed =
        action == "approve"
            ? ctx.db().exec("UPDATE knowledge_templates SET review_status = 'approved', reject_reason = '', "
                            "reviewed_at = strftime('%Y-%m-%dT%H:%M:%S', 'now') WHERE id = ?",
                            id)
            : ctx.db().exec("UPDATE knowledge_templates SET review_status = 'rejected', reject_reason = ?, "
                            "reviewed_at = strftime('%Y-%m-%dT%H:%M:%S', 'now') WHERE id = ?",
                            note, id);
    if (changed == 0)
        notFound("模板不存在");
    return ok();
}

} // namespace

std::vector<Route> sharedTemplateRoutes() {
    // admins are confined to their own tenant, while platform is super-administrator only and not
    // tenant-scoped, so the review routes reach every tenant's templates.
    const Access admins = Access::roles({"admin", "superadmin"}).tenantScoped();
    const Access platform = Access::roles({"superadmin"});
    return {
        {Verb::get, "/api/templates/market", admins, market, "approved templates of every tenant"},
        {Verb::get, "/api/templates/shared/{id}", admins, sharedPreview,
         "preview of an approved (or own) template"},
        {Verb::post, "/api/templates/shared/{id}/apply", admins, sharedApply,
         "import an approved (or own) template"},
        {Verb::get, "/api/templates/mine", admins, mine, "the tenant's own templates"},
        {Verb::post, "/api/templates/mine", admins, saveMine,
         "snapshot the tenant's knowledge as a template"},
        {Verb::post, "/api/templates/mine/{id}/publish", admins, publish, "submit for review"},
        {Verb::post, "/api/templates/mine/{id}/unpublish", admins, unpublish,
         "withdraw or take off the market"},
        {Verb::delete_, "/api/templates/mine/{id}", admins, removeMine, "delete an own template"},
        {Verb::get, "/api/platform/templates", platform, platformList,
         "templates for review (status, keyword)"},
        {Verb::get, "/api/platform/templates/{id}", platform, platformDetail, "a template with its entries"},
        {Verb::post, "/api/platform/templates/{id}/review", platform, review, "approve or reject (note)"},
    };
}

} // namespace qvo::knowledge

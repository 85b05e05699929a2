// Built-in industry templates: the list, a preview of the first entries, and applying one to the
// tenant's knowledge (duplicate questions skipped, missing categories created, a report per row).
#include "knowledge/entry_routes.h"

#include "knowledge/builtin_templates.h"
#include "knowledge/import.h"
#include "services.h"

#include <algorithm>

namespace qvo::knowledge {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Each distinct category is listed once, in the order it first appears among the entries.
json::array categoriesOf(const BuiltinTemplate &t) {
    std::vector<std::string> names;
    for (const auto &e : t.entries) {
        if (std::find(names.begin(), names.end(), e.category) == names.end())
            names.emplace_back(e.category);
    }
    json::array out;
    for (const auto &n : names)
        out.push_back(json::string(n));
    return out;
}

// The summary shared by list and preview; count is the number of entries, not of categories.
json::object describe(const BuiltinTemplate &t) {
    return {{"key", t.key},
            {"name", t.name},
            {"industry", t.industry},
            {"description", t.description},
            {"categories", categoriesOf(t)},
            {"count", static_cast<std::int64_t>(t.entries.size())}};
}

// The key from the path is looked up among the built-in templates; an unknown key is answered with
// 404 through notFound.
const BuiltinTemplate &findTemplate(RequestContext &ctx) {
    const auto *t = findBuiltinTemplate(ctx.pathParam("key"));
    if (!t)
        notFound("模板不存在");
    return *t;
}

Response list(RequestContext &) {
    json::array items;
    for (const auto &t : builtinTemplates())
        items.push_back(describe(t));
    return http::items(std::move(items));
}

Response preview(RequestContext &ctx) {
    const auto &t = findTemplate(ctx);
    // Defaults to 8; values outside 1 to 200 are refused instead of clamped.
    const auto limit = ctx.queryInt("limit", 8);
    if (limit < 1 || limit > 200)
        badRequest("limit 须在 1 到 200 之间");
    auto out = describe(t);
    json::array items;
    for (const auto &e : t.entries) {
        // Entries are copied in template order up to the limit, so a shorter template returns all
        // of them.
        if (static_cast<std::int64_t>(items.size()) >= limit)
            break;
        items.push_back(
            json::object{{"question", e.question}, {"answer", e.answer}, {"category", e.category}});
    }
    out["items"] = std::move(items);
    return http::json(out);
}

Response apply(RequestContext &ctx) {
    const auto &t = findTemplate(ctx);
    std::vector<ImportRow> rows;
    // Each entry becomes an import row with its question normalised by questionKey; importRows
    // detects duplicates, creates categories and builds the per-row report.
    for (const auto &e : t.entries)
        rows.push_back({0, questionKey(e.question), std::string(e.answer), std::string(e.category), ""});
    return http::json(importRows(ctx.db(), ctx.tenantId(), rows).toJson());
}

} // namespace

std::vector<Route> templateRoutes() {
    // All three routes need the admin or superadmin role and act on the caller's own tenant.
    const Access admins = Access::roles({"admin", "superadmin"}).tenantScoped();
    return {
        {Verb::get, "/api/templates", admins, list, "built-in industry templates"},
        {Verb::get, "/api/templates/{key}", admins, preview,
         "a built-in template with its first entries (limit)"},
        {Verb::post, "/api/templates/{key}/apply", admins, apply,
         "import a built-in template (duplicates skipped)"},
    };
}

} // namespace qvo::knowledge

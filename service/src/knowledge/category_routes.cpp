// Knowledge categories: unique names per tenant, a sort order and the number of entries of each.
// Renaming rewrites the entries and the channel bindings (channels.routing kb_categories) that carry
// the name, and deleting moves both to "默认", each in one transaction with the change of the category.
#include "knowledge/entry_routes.h"

#include "admin/fields.h"
#include "knowledge/entries.h"
#include "knowledge/import.h"
#include "knowledge/request_fields.h"
#include "services.h"

#include <boost/json.hpp>

#include <algorithm>

namespace qvo::knowledge {
namespace json = boost::json;
using namespace qvo::http;
using admin::checkLength;
using admin::trimmed;

namespace {

// Entries of deleted categories are moved to this category, and so are channel bindings.
constexpr const char *kDefaultCategory = "默认";

// Replaces the category name in the knowledge categories every channel of the tenant is bound to,
// keeping the list free of duplicates. Answers how many channels changed.
std::int64_t rebindChannels(store::Connection &db, std::int64_t tenantId, const std::string &from,
                            const std::string &to) {
    // The changes are collected first and written only after the SELECT's scope has ended, so the
    // table is not updated while it is still being stepped.
    std::vector<std::pair<std::int64_t, std::string>> changed;
    {
        auto st = db.prepare("SELECT id, routing FROM channels WHERE tenant_id = ?");
        st.bindAll(tenantId);
        while (st.step()) {
            boost::system::error_code ec;
            auto parsed = json::parse(st.text(1), ec);
            // A channel whose routing is not a JSON object, or has no kb_categories array, is left
            // as it is.
            if (ec || !parsed.is_object())
                continue;
            auto &routing = parsed.as_object();
            auto *bound = routing.if_contains("kb_categories");
            if (!bound || !bound->is_array())
                continue;
            json::array next;
            bool hit = false;
            for (const auto &item : bound->as_array()) {
                // Items that are not strings, and names other than `from`, are copied unchanged.
                json::value name = item;
                if (item.is_string() && item.as_string() == from) {
                    name = json::string(to);
                    hit = true;
                }
                // If the channel already lists `to`, the rename leaves one copy; ["A","B"] renamed
                // from A to B becomes ["B"].
                if (std::find(next.begin(), next.end(), name) == next.end())
                    next.push_back(std::move(name));
            }
            // Channels that never named `from` are not rewritten.
            if (!hit)
                continue;
            routing["kb_categories"] = std::move(next);
            changed.emplace_back(st.int64(0), json::serialize(routing));
        }
    }
    for (const auto &[id, routing] : changed)
        db.exec("UPDATE channels SET routing = ? WHERE id = ? AND tenant_id = ?", routing, id, tenantId);
    // The count is of channels rewritten, not of names replaced.
    return static_cast<std::int64_t>(changed.size());
}

Response list(RequestContext &ctx) {
    // Entry counts are matched by category name. A category with no entries shows 0 through
    // COALESCE, and entries whose category has no row are not listed.
    auto rows = ctx.db().queryJson("SELECT c.id, c.name, c.description, c.sort, COALESCE(n.count, 0) AS "
                                   "count FROM knowledge_categories c "
                                   "LEFT JOIN (SELECT category, COUNT(*) AS count FROM knowledge_entries "
                                   "WHERE tenant_id = ? GROUP BY category) "
                                   "AS n ON n.category = c.name WHERE c.tenant_id = ? ORDER BY c.sort, c.id",
                                   ctx.tenantId(), ctx.tenantId());
    return http::items(std::move(rows));
}

struct CategoryInput {
    std::string name;
    std::string description;
    std::int64_t sort = 0;
};

// The name is trimmed, required, at most 64 long and on one line. The description is at most 200
// long, and sort defaults to 0.
CategoryInput readCategory(RequestContext &ctx) {
    CategoryInput in;
    in.name = trimmed(ctx.optString("name").value_or(""));
    if (in.name.empty())
        badRequest("请填写分类名");
    checkLength(in.name, 64, "分类名");
    if (in.name.find('\n') != std::string::npos)
        badRequest("分类名不能换行");
    in.description = trimmed(ctx.optString("description").value_or(""));
    checkLength(in.description, 200, "描述");
    in.sort = ctx.optInt("sort").value_or(0);
    return in;
}

Response create(RequestContext &ctx) {
    auto in = readCategory(ctx);
    try {
        // The unique-name rule is left to the database; a unique-constraint error becomes a
        // conflict, and any other error is rethrown.
        auto id = ctx.db().scalarInt("INSERT INTO knowledge_categories (tenant_id, name, description, sort) "
                                     "VALUES (?, ?, ?, ?) RETURNING id",
                                     ctx.tenantId(), in.name, in.description, in.sort);
        return http::json(json::object{{"id", *id}});
    } catch (const store::DbError &e) {
        if (e.isConstraintUnique())
            conflict("分类「" + in.name + "」已存在");
        throw;
    }
}

Response update(RequestContext &ctx) {
    const auto id = ctx.pathInt("id");
    auto in = readCategory(ctx);
    auto &db = ctx.db();
    // The lookup, the name check and every rewrite share one transaction, so a failure leaves the
    // name, the entries and the channels unchanged.
    db.transaction([&] {
        auto old = db.scalarText("SELECT name FROM knowledge_categories WHERE id = ? AND tenant_id = ?", id,
                                 ctx.tenantId());
        if (!old)
            notFound("分类不存在");
        // The taken-name check runs only when the name changes, so saving a category under its own
        // name is not a conflict.
        if (*old != in.name &&
            db.scalarInt("SELECT id FROM knowledge_categories WHERE tenant_id = ? AND name = ?",
                         ctx.tenantId(), in.name))
            conflict("分类「" + in.name + "」已存在");
        db.exec("UPDATE knowledge_categories SET name = ?, description = ?, sort = ? WHERE id = ? AND "
                "tenant_id = ?",
                in.name, in.description, in.sort, id, ctx.tenantId());
        // When only the description or sort changes, entries and channels are not touched and the
        // knowledge version is not bumped.
        if (*old != in.name) {
            db.exec("UPDATE knowledge_entries SET category = ?, updated_at = strftime('%Y-%m-%dT%H:%M:%S', "
                    "'now') "
                    "WHERE tenant_id = ? AND category = ?",
                    in.name, ctx.tenantId(), *old);
            rebindChannels(db, ctx.tenantId(), *old, in.name);
            bumpKnowledgeVersion(db, ctx.tenantId());
        }
    });
    return ok();
}

// Deletes the categories and moves their entries to "默认"; answers {deleted, moved}.
json::object deleteCategories(store::Connection &db, std::int64_t tenantId,
                              const std::vector<std::int64_t> &ids, bool missingIsError) {
    // Every id is handled in one transaction. A missing id aborts the whole call for a single
    // delete, while a batch skips it.
    return db.transaction([&] {
        std::int64_t deleted = 0, moved = 0;
        for (auto id : ids) {
            auto name = db.scalarText("SELECT name FROM knowledge_categories WHERE id = ? AND tenant_id = ?",
                                      id, tenantId);
            if (!name) {
                if (missingIsError)
                    notFound("分类不存在");
                continue;
            }
            // Deleting the default category itself moves nothing, so its entries keep the name
            // "默认" without a category row.
            if (*name != kDefaultCategory) {
                moved += db.exec(
                    "UPDATE knowledge_entries SET category = ?, updated_at = strftime('%Y-%m-%dT%H:%M:%S', "
                    "'now') WHERE tenant_id = ? AND category = ?",
                    kDefaultCategory, tenantId, *name);
                rebindChannels(db, tenantId, *name, kDefaultCategory);
            }
            deleted +=
                db.exec("DELETE FROM knowledge_categories WHERE id = ? AND tenant_id = ?", id, tenantId);
        }
        // The version is bumped only when entries were moved; rewriting channel bindings alone
        // does not bump it.
        if (moved > 0)
            bumpKnowledgeVersion(db, tenantId);
        return json::object{{"deleted", deleted}, {"moved", moved}};
    });
}

Response remove(RequestContext &ctx) {
    return http::json(deleteCategories(ctx.db(), ctx.tenantId(), {ctx.pathInt("id")}, true));
}

Response batchDelete(RequestContext &ctx) {
    const auto ids = readIdList(ctx, "请选择要删除的分类");
    return http::json(deleteCategories(ctx.db(), ctx.tenantId(), ids, false));
}

Response syncFromItems(RequestContext &ctx) {
    auto &db = ctx.db();
    json::array names;
    db.transaction([&] {
        // All entry categories are read before any category is added, so the reading statement is
        // finished before the writes.
        std::vector<std::string> used;
        {
            auto st = db.prepare(
                "SELECT DISTINCT category FROM knowledge_entries WHERE tenant_id = ? ORDER BY category");
            st.bindAll(ctx.tenantId());
            while (st.step())
                used.push_back(st.text(0));
        }
        for (const auto &name : used) {
            const auto clean = trimmed(name);
            // Empty names, and names with leading or trailing space, are skipped rather than
            // registered under a changed name.
            if (clean.empty() || clean != name)
                continue;
            // Only names that ensureCategory answers true for are listed, so `added` leaves out
            // those already registered.
            if (ensureCategory(db, ctx.tenantId(), name))
                names.push_back(json::string(name));
        }
    });
    return http::json(
        json::object{{"added", static_cast<std::int64_t>(names.size())}, {"names", std::move(names)}});
}

} // namespace

std::vector<Route> categoryRoutes() {
    // Every route needs the admin or superadmin role and is scoped to the caller's tenant.
    const Access admins = Access::roles({"admin", "superadmin"}).tenantScoped();
    return {
        {Verb::get, "/api/admin/knowledge/categories", admins, list, "categories with entry counts"},
        {Verb::post, "/api/admin/knowledge/categories", admins, create,
         "add a category (409 on a taken name)"},
        {Verb::put, "/api/admin/knowledge/categories/{id}", admins, update,
         "rename / describe / sort a category"},
        {Verb::delete_, "/api/admin/knowledge/categories/{id}", admins, remove,
         "delete; entries move to 默认"},
        {Verb::post, "/api/admin/knowledge/categories/batch-delete", admins, batchDelete, "delete several"},
        {Verb::post, "/api/admin/knowledge/categories/sync-from-items", admins, syncFromItems,
         "register categories used by entries"},
    };
}

} // namespace qvo::knowledge

// Quick replies of a tenant. Administrators keep them; agents read the active ones grouped by category
// and count their uses. Every query is bound to the caller's tenant.
#include "quickreplies/routes.h"

#include "admin/fields.h"
#include "quickreplies/store.h"
#include "quickreplies/variables.h"
#include "crm/access.h"
#include "services.h"
#include "util/time.h"

#include <set>

namespace qvo::quickreplies {
namespace json = boost::json;
using namespace qvo::http;
using admin::charCount;
using admin::checkLength;
using admin::trimmed;

namespace {

// list and use are the only routes under kStaff, and list still rejects non-administrators asking
// for all=1 through isAdmin.
const Access kAdmins = Access::roles({"admin", "superadmin"}).tenantScoped();
const Access kStaff = Access::roles({"agent", "admin", "superadmin"});
// Caps one bulk request; readIds rejects a longer array before touching the database.
constexpr std::size_t kMaxIds = 1000;

bool isAdmin(const RequestContext& ctx) { return ctx.role() == "admin" || ctx.role() == "superadmin"; }

// An id owned by another tenant gets the same 404 as a missing one, so every handler that calls
// this first only acts on the caller's rows.
std::int64_t findReply(RequestContext& ctx) {
    auto id = ctx.pathInt("id");
    if (!ctx.db().scalarInt("SELECT id FROM quick_replies WHERE id = ? AND tenant_id = ?", id, ctx.tenantId()))
        notFound("话术不存在");
    return id;
}

// Trims the name, rejects an empty one and checks its length; addCategory passes 32, and every
// other caller keeps 64.
std::string readCategory(const std::optional<std::string>& raw, std::size_t max = 64) {
    auto name = trimmed(raw.value_or(""));
    if (name.empty()) badRequest("请填写分类名称");
    checkLength(name, max, "分类名称");
    return name;
}

// Duplicates are dropped but the first-seen order is kept, so [3, 1, 3] becomes [3, 1]. Any
// element that is not an int64 (a string, a double or a very large unsigned value) fails the whole
// request.
std::vector<std::int64_t> readIds(RequestContext& ctx) {
    const auto* raw = ctx.bodyObject().if_contains("ids");
    if (!raw || !raw->is_array() || raw->as_array().empty()) badRequest("请选择话术");
    if (raw->as_array().size() > kMaxIds) badRequest("一次最多处理 1000 条话术");
    std::vector<std::int64_t> ids;
    std::set<std::int64_t> seen;
    for (const auto& v : raw->as_array()) {
        if (!v.is_int64()) badRequest("ids 必须是话术 ID 的列表");
        if (seen.insert(v.as_int64()).second) ids.push_back(v.as_int64());
    }
    return ids;
}

// The column positions must match the SELECT in list: id, category, title, content, sort, active,
// usage_count.
json::object replyJson(store::Statement& st) {
    return {{"id", st.int64(0)},          {"category", st.text(1)},        {"title", st.text(2)},
            {"content", st.text(3)},      {"sort", st.int64(4)},           {"active", st.int64(5) != 0},
            {"usage_count", st.int64(6)}};
}

// GET /agent/quick-replies: with all=1 (administrators) every reply as an array in category order;
// otherwise the active replies grouped by category name, in category order (the workbench).
Response list(RequestContext& ctx) {
    // Only the exact value "1" selects the flat view; any other value gives the grouped workbench
    // view.
    const bool all = ctx.queryParam("all").value_or("") == "1";
    if (all && !isAdmin(ctx)) forbidden();
    auto& db = ctx.db();
    auto cats = categories(db, ctx.tenantId());
    json::array flat;
    json::object grouped;
    // categories() also returns categories that exist only on replies, so one query per category
    // reaches every reply of the tenant.
    for (const auto& c : cats) {
        auto st = db.prepare("SELECT id, category, title, content, sort, active, usage_count FROM quick_replies"
                             " WHERE tenant_id = ? AND category = ? AND (? OR active = 1) ORDER BY sort, id");
        // Binding all as true makes "? OR active = 1" pass every row, inactive replies included.
        st.bindAll(ctx.tenantId(), c.name, all);
        json::array group;
        while (st.step()) {
            if (all)
                flat.push_back(replyJson(st));
            else
                group.push_back(json::object{{"id", st.int64(0)}, {"title", st.text(2)}, {"content", st.text(3)}});
        }
        // A category whose replies are all inactive is left out of the grouped object, and the
        // insertion order of the keys follows the category order.
        if (!all && !group.empty()) grouped[c.name] = std::move(group);
    }
    if (all) return http::json(flat);
    return http::json(grouped);
}

Response listCategories(RequestContext& ctx) {
    json::array items;
    for (const auto& c : categories(ctx.db(), ctx.tenantId()))
        items.push_back(json::object{{"name", c.name}, {"count", c.count}, {"usage", c.usage}, {"custom", c.custom}});
    return http::items(std::move(items));
}

struct ReplyInput {
    std::string category;
    std::string title;
    std::string content;
    std::optional<std::int64_t> sort;
    bool active = true;
};

// The title may be empty and the content is stored untrimmed; the content must only contain
// something other than whitespace. active defaults to true.
ReplyInput readReply(RequestContext& ctx) {
    ReplyInput r;
    r.category = readCategory(ctx.optString("category"));
    r.title = trimmed(ctx.optString("title").value_or(""));
    checkLength(r.title, 64, "标题");
    r.content = ctx.optString("content").value_or("");
    if (trimmed(r.content).empty()) badRequest("请填写话术内容");
    checkLength(r.content, 2000, "话术内容");
    r.sort = ctx.optInt("sort");
    r.active = ctx.optBool("active", true);
    return r;
}

Response create(RequestContext& ctx) {
    auto r = readReply(ctx);
    auto& db = ctx.db();
    // The category append and the insert share one transaction, so a failed insert leaves no new
    // category behind.
    auto id = db.transaction([&] {
        // A category typed as a new name joins the stored order, after the existing ones.
        if (!categoryExists(db, ctx.tenantId(), r.category)) appendToOrder(db, ctx.tenantId(), r.category);
        // value_or evaluates its argument eagerly, so nextSort is queried even when the body gives
        // a sort.
        auto sort = r.sort.value_or(nextSort(db, ctx.tenantId(), r.category));
        db.exec("INSERT INTO quick_replies (tenant_id, category, title, content, sort, active) VALUES (?, ?, ?, ?, ?, ?)",
                ctx.tenantId(), r.category, r.title, r.content, sort, r.active);
        return db.lastInsertId();
    });
    return http::json(json::object{{"id", id}}, 201);
}

// A body with only `active` switches the reply; otherwise the five fields replace it. A reply edited into
// another category goes to the end of that category.
Response update(RequestContext& ctx) {
    auto id = findReply(ctx);
    auto& db = ctx.db();
    const auto& body = ctx.bodyObject();
    auto now = util::nowUtc();
    // Only a body whose single key is active takes this path; {"active": false, "title": "x"} goes
    // through the full validation below.
    if (body.size() == 1 && body.contains("active")) {
        if (!body.at("active").is_bool()) badRequest("active 必须是布尔值");
        db.exec("UPDATE quick_replies SET active = ?, updated_at = ? WHERE id = ? AND tenant_id = ?",
                body.at("active").as_bool(), now, id, ctx.tenantId());
        return ok();
    }
    // Validation runs before the transaction is opened, so a 400 never starts one.
    auto r = readReply(ctx);
    db.transaction([&] {
        auto current = db.scalarText("SELECT category FROM quick_replies WHERE id = ? AND tenant_id = ?", id,
                                     ctx.tenantId());
        if (!categoryExists(db, ctx.tenantId(), r.category)) appendToOrder(db, ctx.tenantId(), r.category);
        // Within the same category the body's sort is kept, or 0 when it is omitted. A reply moved
        // from A into B, where B's highest sort is 4, gets 5 whatever sort the body gives.
        auto sort = current && *current == r.category ? r.sort.value_or(0) : nextSort(db, ctx.tenantId(), r.category);
        db.exec("UPDATE quick_replies SET category = ?, title = ?, content = ?, sort = ?, active = ?, updated_at = ?"
                " WHERE id = ? AND tenant_id = ?",
                r.category, r.title, r.content, sort, r.active, now, id, ctx.tenantId());
    });
    return ok();
}

Response remove(RequestContext& ctx) {
    auto id = findReply(ctx);
    ctx.db().exec("DELETE FROM quick_replies WHERE id = ? AND tenant_id = ?", id, ctx.tenantId());
    return ok();
}

Response move(RequestContext& ctx) {
    auto id = findReply(ctx);
    auto dir = ctx.requireInt("dir");
    // Only single steps are accepted, because moveWithin swaps with one neighbour.
    if (dir != -1 && dir != 1) badRequest("dir 只能是 -1 或 1");
    auto& db = ctx.db();
    // moved is false when the reply is already first (dir -1) or last (dir 1); in that case
    // nothing is written.
    bool moved = db.transaction([&] { return moveWithin(db, ctx.tenantId(), id, static_cast<int>(dir)); });
    return http::json(json::object{{"moved", moved}});
}

Response use(RequestContext& ctx) {
    // There is no findReply here: the content query below checks the tenant and active itself, so
    // an inactive reply gets a 404 and is not counted.
    auto id = ctx.pathInt("id");
    auto& db = ctx.db();
    // With the conversation it is used in, its variables are filled with that customer and this agent.
    const auto sid = ctx.optString("session_id").value_or("");
    // The session is checked before the counter is touched, so a refused session does not count a
    // use.
    if (!sid.empty()) crm::requireReadableSession(ctx, sid);
    auto content = db.scalarText("SELECT content FROM quick_replies WHERE id = ? AND tenant_id = ? AND active = 1", id,
                                 ctx.tenantId());
    if (!content) notFound("话术不存在或已停用");
    // The use is counted on its own statement, separately from the read above, and before the
    // variables are filled.
    db.exec("UPDATE quick_replies SET usage_count = usage_count + 1 WHERE id = ? AND tenant_id = ?", id, ctx.tenantId());
    if (sid.empty()) return http::json(json::object{{"content", *content}});
    // A conversation without a customer name, or one not found, fills the customer variables with
    // an empty string.
    auto customer =
        db.scalarText("SELECT customer_name FROM conversations WHERE id = ? AND tenant_id = ?", sid, ctx.tenantId());
    return http::json(
        json::object{{"content", fillVariables(*content, customer.value_or(""), ctx.identity().nickname)}});
}

Response addCategory(RequestContext& ctx) {
    auto name = readCategory(ctx.optString("name"), 32);
    auto& db = ctx.db();
    // The duplicate check looks only at the stored order. A name that so far exists only on
    // replies is therefore appended to the order instead of getting a 409.
    db.transaction([&] {
        if (db.scalarInt("SELECT COUNT(*) FROM quick_reply_categories WHERE tenant_id = ? AND name = ?", ctx.tenantId(),
                         name)
                .value_or(0))
            conflict("分类已存在");
        appendToOrder(db, ctx.tenantId(), name);
    });
    return ok();
}

// Names must already exist, either stored or carried by replies, and must not repeat after
// trimming. setOrder then appends the stored names left out, so an empty list keeps the current
// order.
Response orderCategories(RequestContext& ctx) {
    const auto* raw = ctx.bodyObject().if_contains("names");
    if (!raw || !raw->is_array()) badRequest("names 必须是分类名称的列表");
    std::vector<std::string> names;
    std::set<std::string> seen;
    auto& db = ctx.db();
    for (const auto& v : raw->as_array()) {
        if (!v.is_string()) badRequest("names 必须是分类名称的列表");
        auto name = readCategory(std::string(v.as_string()));
        if (!seen.insert(name).second) badRequest("分类重复：" + name);
        if (!categoryExists(db, ctx.tenantId(), name)) badRequest("分类不存在：" + name);
        names.push_back(name);
    }
    db.transaction([&] { setOrder(db, ctx.tenantId(), names); });
    return ok();
}

Response renameCat(RequestContext& ctx) {
    // from is used exactly as it appears in the path; only the new name is trimmed.
    auto from = ctx.pathParam("name");
    auto to = readCategory(ctx.optString("name"));
    auto& db = ctx.db();
    auto answer = db.transaction([&] {
        // Existence is checked before sameness, so renaming a missing category to its own name
        // gives a 404, not a 400.
        if (!categoryExists(db, ctx.tenantId(), from)) notFound("分类不存在");
        if (to == from) badRequest("新名称与原名称相同");
        return renameCategory(db, ctx.tenantId(), from, to);
    });
    return http::json(answer);
}

Response deleteCat(RequestContext& ctx) {
    auto name = ctx.pathParam("name");
    auto mode = ctx.queryParam("mode").value_or("");
    if (mode != "move" && mode != "delete") badRequest("mode 只能是 move 或 delete");
    auto& db = ctx.db();
    // Of removed and moved, only the counter for the chosen mode is set; the other stays 0 in the
    // answer.
    auto answer = db.transaction([&] {
        if (!categoryExists(db, ctx.tenantId(), name)) notFound("分类不存在");
        std::int64_t removed = 0;
        std::int64_t moved = 0;
        if (mode == "move") {
            auto to = trimmed(ctx.queryParam("to").value_or(""));
            if (to.empty() || to == name) badRequest("请选择迁移目标分类");
            if (!categoryExists(db, ctx.tenantId(), to)) badRequest("目标分类不存在");
            // The replies are moved in their current sort order and go to the end of the target.
            moved = moveReplies(db, ctx.tenantId(), replyIdsInCategory(db, ctx.tenantId(), name), to);
        } else {
            removed = db.exec("DELETE FROM quick_replies WHERE tenant_id = ? AND category = ?", ctx.tenantId(), name);
        }
        // The stored entry is dropped in both modes; for a category that existed only on replies
        // this deletes nothing.
        db.exec("DELETE FROM quick_reply_categories WHERE tenant_id = ? AND name = ?", ctx.tenantId(), name);
        return json::object{{"removed", removed}, {"moved", moved}};
    });
    return http::json(answer);
}

Response bulkMove(RequestContext& ctx) {
    auto ids = readIds(ctx);
    auto to = readCategory(ctx.optString("to"));
    auto& db = ctx.db();
    auto moved = db.transaction([&] {
        // Moving to a new name creates it at the end of the category order first.
        if (!categoryExists(db, ctx.tenantId(), to)) appendToOrder(db, ctx.tenantId(), to);
        // Ids of another tenant, missing ids and replies already in the target are not counted in
        // moved.
        return moveReplies(db, ctx.tenantId(), ids, to);
    });
    return http::json(json::object{{"moved", moved}});
}

Response bulkDelete(RequestContext& ctx) {
    auto ids = readIds(ctx);
    auto& db = ctx.db();
    auto deleted = db.transaction([&] {
        std::int64_t n = 0;
        // Summing exec's row counts makes ids of other tenants or already deleted ids add 0.
        for (auto id : ids) n += db.exec("DELETE FROM quick_replies WHERE id = ? AND tenant_id = ?", id, ctx.tenantId());
        return n;
    });
    return http::json(json::object{{"deleted", deleted}});
}

Response seed(RequestContext& ctx) {
    auto& db = ctx.db();
    // Answers 0 when the tenant already has any reply.
    auto seeded = db.transaction([&] { return seedDefaults(db, ctx.tenantId()); });
    return http::json(json::object{{"seeded", seeded}});
}

} // namespace

void registerRoutes(Registry& registry) {
    // Every route except the reply list and the use counter requires kAdmins.
    registry.addRoutes({
        {Verb::get, "/api/agent/quick-replies", kStaff, list,
         "active replies grouped by category; all=1 (administrators): every reply as a list"},
        {Verb::post, "/api/agent/quick-replies", kAdmins, create, "create a reply"},
        {Verb::get, "/api/agent/quick-replies/categories", kAdmins, listCategories, "categories in display order"},
        {Verb::post, "/api/agent/quick-replies/categories", kAdmins, addCategory, "add a category to the order"},
        {Verb::put, "/api/agent/quick-replies/categories/order", kAdmins, orderCategories, "set the category order"},
        {Verb::put, "/api/agent/quick-replies/categories/{name}", kAdmins, renameCat, "rename or merge a category"},
        {Verb::delete_, "/api/agent/quick-replies/categories/{name}", kAdmins, deleteCat,
         "delete a category, moving (mode=move&to=) or deleting (mode=delete) its replies"},
        {Verb::post, "/api/agent/quick-replies/bulk-move", kAdmins, bulkMove, "move replies to a category"},
        {Verb::post, "/api/agent/quick-replies/bulk-delete", kAdmins, bulkDelete, "delete replies"},
        {Verb::post, "/api/agent/quick-replies/seed-default", kAdmins, seed, "load the built-in set when empty"},
        {Verb::put, "/api/agent/quick-replies/{id}", kAdmins, update, "edit a reply, or switch it with {active}"},
        {Verb::delete_, "/api/agent/quick-replies/{id}", kAdmins, remove, "delete a reply"},
        {Verb::post, "/api/agent/quick-replies/{id}/move", kAdmins, move, "move a reply up (-1) or down (1)"},
        {Verb::post, "/api/agent/quick-replies/{id}/use", kStaff, use, "count one use; answers the content"},
    });
}

} // namespace qvo::quickreplies

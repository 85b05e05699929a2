// Customer center and the workbench's customer panel: search, statistics, the 360 record, tags and
// stage, detaching an identity and merging customers; the profile and hand-over summary beside an open
// conversation. Every query is bound to the caller's tenant.
#include "crm/routes.h"

#include "admin/fields.h"
#include "crm/access.h"
#include "crm/customers.h"
#include "knowledge/request_fields.h"
#include "services.h"

namespace qvo::crm {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Agents can reach only the two conversation panels, and those also run requireReadableSession;
// the customer center itself is limited to admins.
const Access kStaff = Access::roles({"agent", "admin"});
// kAdmins also lets superadmin in, while kTenantAdmin, used only for unlink, leaves superadmin
// out.
const Access kAdmins = Access::roles({"admin", "superadmin"}).tenantScoped();
const Access kTenantAdmin = Access::roles({"admin"}).tenantScoped();

// Shared select head; callers append "FROM customers c …" because the correlated count refers to
// the alias c. total_sessions is counted per row from customer_sessions.
constexpr const char* kRowColumns =
    "SELECT c.id AS customer_id, c.name, c.phone, c.email, c.lifecycle, "
    "(SELECT COUNT(*) FROM customer_sessions s WHERE s.customer_id = c.id) AS total_sessions, c.last_seen_at";

// notFound ends the request, so any id returned here names a customer of the caller's tenant, and
// the later writes can key on id and tenant together.
std::int64_t requireCustomer(RequestContext& ctx) {
    auto id = ctx.pathInt("customer_id");
    if (!ctx.db().scalarInt("SELECT 1 FROM customers WHERE id = ? AND tenant_id = ?", id, ctx.tenantId()))
        notFound("客户不存在");
    return id;
}

// Keeps the order of the stored list, so answers show tags in the order they were added.
json::array tagsJson(const std::vector<std::string>& tags) {
    json::array out;
    for (const auto& t : tags) out.emplace_back(t);
    return out;
}

// An empty query lists the 20 most recently seen customers; otherwise up to 50 matches come back,
// newest first, with ties broken by the higher id.
Response search(RequestContext& ctx) {
    auto q = admin::trimmed(ctx.queryParam("q").value_or(""));
    auto& db = ctx.db();
    if (q.empty()) {
        return items(db.queryJson(std::string(kRowColumns) +
                                      " FROM customers c WHERE c.tenant_id = ? ORDER BY c.last_seen_at DESC, c.id DESC "
                                      "LIMIT 20",
                                  ctx.tenantId()));
    }
    // Only the first 64 characters of the query take part. The same pattern is bound four times:
    // name and e-mail match case-insensitively, while phone and identity refs match as written, so
    // "138" finds any phone number or user_ref containing it.
    const auto like = knowledge::containsPattern(q.substr(0, 64));
    return items(db.queryJson(
        std::string(kRowColumns) +
            " FROM customers c WHERE c.tenant_id = ? AND (LOWER(c.name) LIKE LOWER(?) ESCAPE '\\' OR c.phone LIKE ? "
            "ESCAPE '\\' OR LOWER(c.email) LIKE LOWER(?) ESCAPE '\\' OR EXISTS (SELECT 1 FROM customer_identities i "
            "WHERE i.customer_id = c.id AND i.user_ref LIKE ? ESCAPE '\\')) ORDER BY c.last_seen_at DESC, c.id DESC "
            "LIMIT 50",
        ctx.tenantId(), like, like, like, like));
}

// All figures are for the caller's tenant. new_7d compares first_seen_at as text against a UTC
// 'YYYY-MM-DDTHH:MM:SS' string built by the database.
Response stats(RequestContext& ctx) {
    auto& db = ctx.db();
    const auto t = ctx.tenantId();
    // An aggregate without GROUP BY always yields exactly one row, so the dereference holds even
    // for a tenant with no customers.
    auto row = *db.queryOneJson(
        "SELECT COUNT(*) AS total, SUM(CASE WHEN phone <> '' THEN 1 ELSE 0 END) AS with_phone, "
        "SUM(CASE WHEN (SELECT COUNT(*) FROM customer_sessions s WHERE s.customer_id = customers.id) > 1 THEN 1 ELSE 0 "
        "END) AS repeated, SUM(CASE WHEN merged = 1 THEN 1 ELSE 0 END) AS merged, "
        "SUM(CASE WHEN first_seen_at >= strftime('%Y-%m-%dT%H:%M:%S', 'now', '-7 days') THEN 1 ELSE 0 END) AS new_7d "
        "FROM customers WHERE tenant_id = ?",
        t);
    // On an empty table SUM yields NULL while COUNT yields 0, so only the four sums need
    // defaulting to 0.
    for (auto key : {"with_phone", "repeated", "merged", "new_7d"})
        if (row[key].is_null()) row[key] = 0;
    json::object sources;
    // Counts distinct customers per conversation source. A customer with conversations from two
    // sources counts under both, so the figures can add up to more than total.
    auto st = db.prepare("SELECT c.source, COUNT(DISTINCT s.customer_id) FROM customer_sessions s JOIN conversations c "
                         "ON c.id = s.conversation_id AND c.tenant_id = s.tenant_id WHERE s.tenant_id = ? "
                         "GROUP BY c.source ORDER BY c.source");
    st.bindAll(t);
    while (st.step()) sources[st.textView(0)] = st.int64(1);
    row["sources"] = std::move(sources);
    return http::json(row);
}

// requireCustomer runs first, so the row queried below exists and the dereference relies on that.
Response detail(RequestContext& ctx) {
    auto id = requireCustomer(ctx);
    auto& db = ctx.db();
    const auto t = ctx.tenantId();
    auto row = *db.queryOneJson(std::string(kRowColumns) + ", c.first_seen_at FROM customers c WHERE c.id = ? AND "
                                                           "c.tenant_id = ?",
                                id, t);
    // tagsOf drops anything that is not a JSON array of strings, so a damaged tags column shows as
    // no tags rather than failing.
    row["tags"] = tagsJson(tagsOf(db, t, id));
    row["identities"] = db.queryJson("SELECT id AS identity_id, kind, source, channel_id, user_ref FROM "
                                     "customer_identities WHERE customer_id = ? AND tenant_id = ? ORDER BY id",
                                     id, t);
    // Only the 20 newest linked conversations are listed.
    row["recent_sessions"] =
        db.queryJson("SELECT c.id AS session_id, c.created_at, c.source, c.status, c.summary FROM customer_sessions s "
                     "JOIN conversations c ON c.id = s.conversation_id AND c.tenant_id = s.tenant_id "
                     "WHERE s.customer_id = ? AND s.tenant_id = ? ORDER BY c.created_at DESC LIMIT 20",
                     id, t);
    return http::json(row);
}

// Adds or removes one tag. Adding a present tag or removing an absent one still rewrites and
// returns the unchanged list, so repeating a call is harmless.
Response tag(RequestContext& ctx) {
    auto id = requireCustomer(ctx);
    auto text = admin::trimmed(ctx.optString("tag").value_or(""));
    if (text.empty()) badRequest("请填写标签");
    admin::checkLength(text, 20, "标签");
    const bool remove = ctx.optBool("remove", false);
    auto& db = ctx.db();
    // Reading the list and writing it back happen in one transaction, so the check and the write
    // see the same tags.
    auto tags = db.transaction([&] {
        auto tags = tagsOf(db, ctx.tenantId(), id);
        auto at = std::find(tags.begin(), tags.end(), text);
        if (remove && at != tags.end()) tags.erase(at);
        if (!remove && at == tags.end()) {
            // The limit of 30 applies only when a new tag would be added; re-adding one of 30
            // existing tags passes.
            if (tags.size() >= 30) badRequest("每个客户最多 30 个标签");
            tags.push_back(text);
        }
        json::array arr = tagsJson(tags);
        db.exec("UPDATE customers SET tags = ? WHERE id = ? AND tenant_id = ?", json::serialize(arr), id,
                ctx.tenantId());
        return arr;
    });
    return http::json(json::object{{"tags", std::move(tags)}});
}

// The stage must be one of the four isLifecycle values. A stage set here other than 'new' survives
// later links, because refreshStage only changes 'new'.
Response lifecycle(RequestContext& ctx) {
    auto id = requireCustomer(ctx);
    auto stage = ctx.requireString("lifecycle");
    if (!isLifecycle(stage)) badRequest("未知的生命周期阶段");
    ctx.db().exec("UPDATE customers SET lifecycle = ? WHERE id = ? AND tenant_id = ?", stage, id, ctx.tenantId());
    return http::json(json::object{{"lifecycle", stage}});
}

// Answers with the id of the customer created for the detached identity; unlinkIdentity checks
// that the identity belongs to this customer.
Response unlink(RequestContext& ctx) {
    auto id = requireCustomer(ctx);
    auto identity = ctx.requireInt("identity_id");
    auto fresh = unlinkIdentity(ctx.db(), ctx.tenantId(), id, identity);
    return http::json(json::object{{"customer_id", fresh}});
}

// Only the request shape is checked here: a non-empty array of at most 100 JSON integers.
// mergeCustomers checks the target and sources, and it removes duplicates, so [5, 5, 7] answers
// merged 2.
Response merge(RequestContext& ctx) {
    auto target = ctx.requireInt("target_id");
    const auto* raw = ctx.bodyObject().if_contains("source_ids");
    if (!raw || !raw->is_array() || raw->as_array().empty()) badRequest("请选择要并入的客户");
    if (raw->as_array().size() > 100) badRequest("一次最多并入 100 个客户");
    std::vector<std::int64_t> sources;
    for (const auto& v : raw->as_array()) {
        if (!v.is_int64()) badRequest("source_ids 必须是客户 ID 的列表");
        sources.push_back(v.as_int64());
    }
    auto merged = mergeCustomers(ctx.db(), ctx.tenantId(), target, sources);
    return http::json(json::object{{"merged", merged}});
}

// customerOfSession can create and link a customer for a conversation seen for the first time, so
// this read request may write. The answer is an empty object when no customer comes back.
Response profile(RequestContext& ctx) {
    const std::string sid = ctx.pathParam("id");
    requireReadableSession(ctx, sid);
    auto& db = ctx.db();
    const auto t = ctx.tenantId();
    json::object answer;
    auto customer = customerOfSession(db, t, sid);
    if (!customer) return http::json(answer);
    auto row = *db.queryOneJson("SELECT c.id AS customer_id, c.lifecycle, c.merged, "
                                "(SELECT COUNT(*) FROM customer_sessions s WHERE s.customer_id = c.id) AS total_sessions, "
                                "(SELECT COUNT(*) FROM customer_identities i WHERE i.customer_id = c.id) AS identities "
                                "FROM customers c WHERE c.id = ? AND c.tenant_id = ?",
                                *customer, t);
    json::array channels;
    auto st = db.prepare("SELECT DISTINCT c.source FROM customer_sessions s JOIN conversations c ON "
                         "c.id = s.conversation_id AND c.tenant_id = s.tenant_id WHERE s.customer_id = ? AND "
                         "s.tenant_id = ? ORDER BY c.source");
    st.bindAll(*customer, t);
    while (st.step()) channels.push_back(json::object{{"source", st.text(0)}});
    // merged is true after an explicit merge, and also whenever the customer holds more than one
    // identity. For example, a web visitor whose phone number was found in a message shows as
    // merged.
    json::object unified{{"customer_id", *customer},
                         {"channels", std::move(channels)},
                         {"total_sessions", row["total_sessions"]},
                         {"merged", row["merged"].as_int64() == 1 || row["identities"].as_int64() > 1},
                         {"tags", tagsJson(tagsOf(db, t, *customer))},
                         {"lifecycle", row["lifecycle"]}};
    answer["unified"] = std::move(unified);
    // The current conversation is left out, so the list holds only the customer's other
    // conversations, newest first.
    answer["history_sessions"] =
        db.queryJson("SELECT c.id AS session_id, c.summary, c.status, c.created_at FROM customer_sessions s "
                     "JOIN conversations c ON c.id = s.conversation_id AND c.tenant_id = s.tenant_id "
                     "WHERE s.customer_id = ? AND s.tenant_id = ? AND c.id <> ? ORDER BY c.created_at DESC LIMIT 20",
                     *customer, t, sid);
    // A ticket is shown when it belongs to the customer or was opened from this conversation, even
    // if it is not yet tied to a customer.
    answer["tickets"] = db.queryJson("SELECT id, title, priority, status, created_at FROM tickets WHERE tenant_id = ? "
                                     "AND (customer_id = ? OR session_id = ?) ORDER BY id DESC LIMIT 20",
                                     t, *customer, sid);
    return http::json(answer);
}

// The latest hand-over of the conversation: an agent who left it (their closing note), else the
// automatic answering's hand-over reason and the customer's last messages before it.
Response handover(RequestContext& ctx) {
    const std::string sid = ctx.pathParam("id");
    requireReadableSession(ctx, sid);
    auto& db = ctx.db();
    // Only the newest hand-over record counts; an older one is ignored.
    auto st = db.prepare("SELECT trigger_detail, context_snapshot FROM handover_records WHERE tenant_id = ? AND "
                         "session_id = ? ORDER BY id DESC LIMIT 1");
    st.bindAll(ctx.tenantId(), sid);
    std::string summary;
    // Without a record, both summary and prev_agent_name stay empty.
    if (st.step()) {
        boost::system::error_code ec;
        // The reason is added only when trigger_detail is a JSON object with a string "detail";
        // otherwise the summary starts with the customer lines.
        auto detail = json::parse(st.textView(0), ec);
        if (!ec && detail.is_object() && detail.as_object().contains("detail") &&
            detail.as_object().at("detail").is_string())
            summary = "转人工原因：" + std::string(detail.as_object().at("detail").as_string());
        auto snap = json::parse(st.textView(1), ec);
        if (!ec && snap.is_object() && snap.as_object().contains("messages")) {
            std::vector<std::string> lines;
            for (const auto& m : snap.as_object().at("messages").as_array()) {
                const auto& o = m.as_object();
                if (o.at("sender").as_string() == "customer" && !o.at("content").as_string().empty())
                    lines.emplace_back(o.at("content").as_string());
            }
            // Keeps the last three non-empty customer messages of the snapshot, and each is cut to
            // 300 bytes below.
            if (lines.size() > 3) lines.erase(lines.begin(), lines.end() - 3);
            if (!lines.empty()) summary += std::string(summary.empty() ? "" : "\n") + "客户最近的问题：";
            for (const auto& l : lines) summary += "\n· " + l.substr(0, 300);
        }
    }
    // prev_agent_name is a fixed label whenever any summary was built, and empty otherwise.
    return http::json(json::object{{"summary", summary}, {"prev_agent_name", summary.empty() ? "" : "智能客服"}});
}

} // namespace

// The customer-center paths need admin roles, unlink needs a tenant admin, and the two
// conversation panels are also open to agents.
std::vector<Route> customerRoutes() {
    return {
        {Verb::get, "/api/agent/customers/search", kAdmins, search, "customers by name, phone, e-mail; empty: latest 20"},
        {Verb::get, "/api/agent/customers/stats", kAdmins, stats, "customer figures and sources"},
        {Verb::post, "/api/agent/customers/merge", kAdmins, merge, "merge customers {target_id, source_ids}"},
        {Verb::get, "/api/agent/customers/{customer_id}", kAdmins, detail, "the 360 record of a customer"},
        {Verb::post, "/api/agent/customers/{customer_id}/tag", kAdmins, tag, "add a tag, or remove it with remove"},
        {Verb::post, "/api/agent/customers/{customer_id}/lifecycle", kAdmins, lifecycle, "set the lifecycle stage"},
        {Verb::post, "/api/agent/customers/{customer_id}/unlink", kTenantAdmin, unlink,
         "detach an identity into a new customer"},
        {Verb::get, "/api/agent/sessions/{id}/customer-profile", kStaff, profile,
         "the unified customer, earlier conversations and tickets"},
        {Verb::get, "/api/agent/sessions/{id}/handover", kStaff, handover, "hand-over summary of a conversation"},
    };
}

} // namespace qvo::crm

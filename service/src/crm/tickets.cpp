// Tickets of a tenant: list with filters, detail with the trail, create (also from a conversation),
// status moves with a note, handler assignment and SLA deadlines.
#include "crm/tickets.h"

#include "admin/fields.h"
#include "crm/clock.h"
#include "crm/customers.h"
#include "crm/routes.h"
#include "events/event_bus.h"
#include "knowledge/request_fields.h"
#include "services.h"

namespace qvo::crm {
namespace json = boost::json;
using namespace qvo::http;

// Unknown priorities fall to the normal 24 hours. Example: "high" gives 8*3600 = 28800 seconds.
long long slaSeconds(const std::string& priority) {
    if (priority == "urgent") return 4 * 3600LL;
    if (priority == "high") return 8 * 3600LL;
    if (priority == "low") return 72 * 3600LL;
    return 24 * 3600LL;
}

// Handles at most 500 overdue tickets per run, in id order. Setting sla_reminded makes each
// deadline remind only once; move clears the flag when a ticket is reopened. Notices are written
// inside one transaction, and events are published after it returns.
int remindOverdueTickets(Services& services, store::Connection& db, const std::string& now) {
    std::vector<json::object> due;
    db.transaction([&] {
        auto st = db.prepare("SELECT id, tenant_id, title, assignee_id, sla_due_at FROM tickets WHERE status IN "
                             "('open', 'processing') AND sla_reminded = 0 AND sla_due_at < ? ORDER BY id LIMIT 500");
        st.bindAll(now);
        while (st.step())
            due.push_back(json::object{{"id", st.int64(0)}, {"tenant_id", st.int64(1)}, {"title", st.text(2)},
                                       {"assignee_id", st.int64(3)}, {"sla_due_at", st.text(4)}});
        for (const auto& t : due) {
            const auto tenant = t.at("tenant_id").as_int64();
            const std::string text = "工单 #" + std::to_string(t.at("id").as_int64()) + "「" +
                                     std::string(t.at("title").as_string()) + "」已超过 SLA 时限，请尽快处理";
            std::vector<std::int64_t> users;
            // An assignee_id of 0 means no handler, which is what create stores when pickAssignee
            // finds no one. In that case every enabled admin of the tenant gets the notice.
            if (auto a = t.at("assignee_id").as_int64()) {
                users.push_back(a);
            } else {
                auto us = db.prepare("SELECT id FROM users WHERE tenant_id = ? AND role = 'admin' AND enabled = 1");
                us.bindAll(tenant);
                while (us.step()) users.push_back(us.int64(0));
            }
            for (auto u : users)
                db.exec("INSERT INTO crm_notices (tenant_id, user_id, kind, ref_id, text, created_at) VALUES "
                        "(?, ?, 'ticket_overdue', ?, ?, ?)",
                        tenant, u, t.at("id").as_int64(), text, now);
            db.exec("UPDATE tickets SET sla_reminded = 1 WHERE id = ?", t.at("id").as_int64());
        }
    });
    // Each reminded ticket publishes ticket.updated with sla_overdue set, so open views can mark
    // the deadline as passed.
    for (const auto& t : due)
        services.events.publish(events::make(t.at("tenant_id").as_int64(), "ticket.updated",
                                             {{"ticket_id", t.at("id")}, {"sla_overdue", true},
                                              {"sla_due_at", t.at("sla_due_at")}}));
    return static_cast<int>(due.size());
}

namespace {

// Reading and moving tickets need admin rights; kStaff also lets agents create them. Both are
// limited to the caller's tenant.
const Access kAdmins = Access::roles({"admin", "superadmin"}).tenantScoped();
const Access kStaff = Access::roles({"agent", "admin", "superadmin"}).tenantScoped();

// The first placeholder is the current time used to compute sla_overdue. Every query built on
// these columns must therefore bind nowText before its own parameters.
const char* kTicketColumns =
    "SELECT id, title, content, customer_name, customer_phone, priority, status, session_id, assignee_name, "
    "sla_due_at, CASE WHEN status IN ('open', 'processing') AND sla_due_at < ? THEN 1 ELSE 0 END AS sla_overdue, "
    "created_at, customer_id FROM tickets";

// SQL yields sla_overdue as 0 or 1; the JSON answer carries it as a boolean.
json::object ticketJson(json::object row) {
    row["sla_overdue"] = row["sla_overdue"].as_int64() == 1;
    return row;
}

bool oneOf(const std::string& v, std::initializer_list<const char*> list) {
    for (auto* x : list)
        if (v == x) return true;
    return false;
}

// Each filter has the form "? = '' OR ...", so an empty status, priority or q disables that
// filter. The search pattern is built from at most the first 64 characters of q. The phone match
// uses no LOWER. At most the 500 newest tickets are returned.
Response list(RequestContext& ctx) {
    std::string sql = std::string(kTicketColumns) + " WHERE tenant_id = ?";
    auto status = ctx.queryParam("status").value_or("");
    auto priority = ctx.queryParam("priority").value_or("");
    auto q = admin::trimmed(ctx.queryParam("q").value_or(""));
    const auto like = knowledge::containsPattern(q.substr(0, 64));
    sql += " AND (? = '' OR status = ?) AND (? = '' OR priority = ?) AND (? = '' OR LOWER(title) LIKE LOWER(?) ESCAPE "
           "'\\' OR LOWER(content) LIKE LOWER(?) ESCAPE '\\' OR LOWER(customer_name) LIKE LOWER(?) ESCAPE '\\' OR "
           "customer_phone LIKE ? ESCAPE '\\') ORDER BY id DESC LIMIT 500";
    json::array out;
    // The binding order follows the placeholders: the time first, then the tenant, status twice,
    // priority twice, q and four copies of the pattern.
    for (auto& r : ctx.db().queryJson(sql, nowText(ctx.services), ctx.tenantId(), status, status, priority, priority,
                                      q, like, like, like, like))
        out.push_back(ticketJson(std::move(r.as_object())));
    return items(std::move(out));
}

// Scoped to the tenant, so a ticket of another tenant answers the same not-found error as a
// missing one.
json::object loadTicket(RequestContext& ctx, std::int64_t id) {
    auto row = ctx.db().queryOneJson(std::string(kTicketColumns) + " WHERE id = ? AND tenant_id = ?",
                                     nowText(ctx.services), id, ctx.tenantId());
    if (!row) notFound("工单不存在");
    return ticketJson(std::move(*row));
}

// The trail is returned in the order entries were written, oldest first.
Response detail(RequestContext& ctx) {
    auto id = ctx.pathInt("id");
    auto t = loadTicket(ctx, id);
    t["logs"] = ctx.db().queryJson("SELECT id, action, operator_name, created_at, note FROM ticket_logs WHERE "
                                   "ticket_id = ? AND tenant_id = ? ORDER BY id",
                                   id, ctx.tenantId());
    return http::json(t);
}

// Each entry records the acting user from the request identity, together with the given time.
void addLog(store::Connection& db, RequestContext& ctx, std::int64_t ticket, const std::string& action,
            const std::string& note, const std::string& at) {
    db.exec("INSERT INTO ticket_logs (tenant_id, ticket_id, action, operator_id, operator_name, note, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            ctx.tenantId(), ticket, action, ctx.userId(), ctx.identity().nickname, note, at);
}

// The conversation's agent when it has one, else the enabled agent with the fewest unresolved tickets.
std::pair<std::int64_t, std::string> pickAssignee(store::Connection& db, std::int64_t tenantId,
                                                  const std::string& sessionId) {
    // The first query finds the conversation's owner if that owner is an enabled agent or admin.
    // An empty or unknown session id makes the subquery empty, so the fallback runs. The fallback
    // considers only enabled agents, by open and processing ticket count and then id. Example:
    // agent 3 with 2 open tickets and agent 5 with none gives agent 5. No agent at all gives {0,
    // ""}.
    auto st = db.prepare(
        "SELECT u.id, COALESCE(NULLIF(u.nickname, ''), u.username) FROM users u WHERE u.tenant_id = ? AND "
        "u.enabled = 1 AND u.role IN ('agent', 'admin') AND u.id = (SELECT owner_id FROM conversations WHERE id = ? "
        "AND tenant_id = ?)");
    st.bindAll(tenantId, sessionId, tenantId);
    if (st.step()) return {st.int64(0), st.text(1)};
    auto least = db.prepare(
        "SELECT u.id, COALESCE(NULLIF(u.nickname, ''), u.username), (SELECT COUNT(*) FROM tickets t WHERE "
        "t.tenant_id = u.tenant_id AND t.assignee_id = u.id AND t.status IN ('open', 'processing')) AS busy "
        "FROM users u WHERE u.tenant_id = ? AND u.enabled = 1 AND u.role = 'agent' ORDER BY busy, u.id LIMIT 1");
    least.bindAll(tenantId);
    if (least.step()) return {least.int64(0), least.text(1)};
    return {0, ""};
}

// Priority defaults to normal, and an empty string also counts as normal.
Response create(RequestContext& ctx) {
    auto title = admin::trimmed(ctx.optString("title").value_or(""));
    if (title.empty()) badRequest("请填写工单标题");
    admin::checkLength(title, 120, "工单标题");
    auto content = ctx.optString("content").value_or("");
    admin::checkLength(content, 5000, "问题描述");
    auto name = admin::trimmed(ctx.optString("customer_name").value_or(""));
    admin::checkLength(name, 64, "客户名称");
    auto phone = admin::trimmed(ctx.optString("customer_phone").value_or(""));
    admin::checkLength(phone, 32, "客户手机号");
    auto priority = ctx.optString("priority").value_or("normal");
    if (priority.empty()) priority = "normal";
    if (!oneOf(priority, {"low", "normal", "high", "urgent"})) badRequest("未知的优先级");
    auto sessionId = admin::trimmed(ctx.optString("session_id").value_or(""));
    auto& db = ctx.db();
    std::int64_t customer = 0;
    // A linked conversation must exist in the tenant. It fills in a missing name or phone and
    // supplies the customer link.
    if (!sessionId.empty()) {
        auto conv = db.queryOneJson("SELECT customer_name, customer_phone FROM conversations WHERE id = ? AND "
                                    "tenant_id = ?",
                                    sessionId, ctx.tenantId());
        if (!conv) badRequest("关联会话不存在");
        if (name.empty()) name = std::string(conv->at("customer_name").as_string());
        if (phone.empty()) phone = std::string(conv->at("customer_phone").as_string());
        customer = customerOfSession(db, ctx.tenantId(), sessionId).value_or(0);
    } else if (!phone.empty()) {
        customer = db.scalarInt("SELECT id FROM customers WHERE tenant_id = ? AND phone = ? ORDER BY id LIMIT 1",
                                ctx.tenantId(), phone)
                       .value_or(0);
    }
    const auto now = nowText(ctx.services);
    // The deadline is the creation time plus the priority's SLA.
    const auto due = nowText(ctx.services, slaSeconds(priority));
    // The assignee is chosen inside the same transaction as the insert, so the load count and the
    // new ticket are consistent. A create entry is logged, plus an assign entry only when someone
    // was found.
    auto id = db.transaction([&] {
        auto [assignee, assigneeName] = pickAssignee(db, ctx.tenantId(), sessionId);
        auto id = *db.scalarInt(
            "INSERT INTO tickets (tenant_id, customer_id, title, content, customer_name, customer_phone, priority, "
            "status, session_id, assignee_id, assignee_name, sla_due_at, created_by, created_at, updated_at) VALUES "
            "(?, ?, ?, ?, ?, ?, ?, 'open', ?, ?, ?, ?, ?, ?, ?) RETURNING id",
            ctx.tenantId(), customer, title, content, name, phone, priority, sessionId, assignee, assigneeName, due,
            ctx.userId(), now, now);
        addLog(db, ctx, id, "create", "", now);
        if (assignee) addLog(db, ctx, id, "assign", "分配给 " + assigneeName, now);
        return id;
    });
    ctx.services.events.publish(events::make(ctx.tenantId(), "ticket.created",
                                             {{"ticket_id", id}, {"title", title}, {"priority", priority},
                                              {"session_id", sessionId}, {"customer_name", name}}));
    return http::json(json::object{{"id", id}}, 201);
}

// The logged action depends on the move: resolved gives resolve, closed gives close, and open
// gives reopen unless the ticket was already open. Every other move is update. Example: processing
// to open logs reopen and sets a fresh deadline.
Response move(RequestContext& ctx) {
    auto id = ctx.pathInt("id");
    auto status = ctx.requireString("status");
    if (!oneOf(status, {"open", "processing", "resolved", "closed"})) badRequest("未知的工单状态");
    auto note = ctx.optString("note").value_or("");
    admin::checkLength(note, 500, "备注");
    auto& db = ctx.db();
    const auto now = nowText(ctx.services);
    std::string from;
    db.transaction([&] {
        auto current = db.scalarText("SELECT status FROM tickets WHERE id = ? AND tenant_id = ?", id, ctx.tenantId());
        if (!current) notFound("工单不存在");
        from = *current;
        const char* action = status == "resolved" ? "resolve"
                             : status == "closed" ? "close"
                             : status == "open"   ? (from == "open" ? "update" : "reopen")
                                                  : "update";
        // A reopened ticket gets a fresh deadline and may be reminded again.
        if (status == "open" && from != "open") {
            // The tenant was already checked by the status query above in the same transaction.
            auto priority = *db.scalarText("SELECT priority FROM tickets WHERE id = ?", id);
            db.exec("UPDATE tickets SET sla_due_at = ?, sla_reminded = 0 WHERE id = ? AND tenant_id = ?",
                    nowText(ctx.services, slaSeconds(priority)), id, ctx.tenantId());
        }
        db.exec("UPDATE tickets SET status = ?, updated_at = ? WHERE id = ? AND tenant_id = ?", status, now, id,
                ctx.tenantId());
        addLog(db, ctx, id, action, note, now);
    });
    json::object data{{"ticket_id", id}, {"from", from}, {"status", status}, {"note", note}};
    // Closing publishes ticket.closed and every other move publishes ticket.updated. In both, from
    // is the status before the move.
    ctx.services.events.publish(events::make(ctx.tenantId(), status == "closed" ? "ticket.closed" : "ticket.updated",
                                             std::move(data)));
    return ok();
}

} // namespace

std::vector<Route> ticketRoutes() {
    return {
        {Verb::get, "/api/tickets", kAdmins, list, "tickets ({items}; q, status, priority)"},
        {Verb::post, "/api/tickets", kStaff, create, "create a ticket, optionally from a conversation"},
        {Verb::get, "/api/tickets/{id}", kAdmins, detail, "a ticket with its trail"},
        {Verb::put, "/api/tickets/{id}", kAdmins, move, "move a ticket to a status with a note"},
    };
}

} // namespace qvo::crm

// In-app notices for the signed-in user (overdue tickets, expiring deals): read the latest, mark them read.
#include "crm/clock.h"
#include "crm/routes.h"
#include "http/error.h"
#include "services.h"

namespace qvo::crm {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Every notice route is open only to the agent and admin roles.
const Access kStaff = Access::roles({"agent", "admin"});

// Answers the caller's latest 50 notices, newest first. unread counts all unread notices, not just
// those among the 50.
Response list(RequestContext& ctx) {
    auto& db = ctx.db();
    auto items = db.queryJson("SELECT id, kind, ref_id, text, read_at, created_at FROM crm_notices WHERE tenant_id = ? "
                              "AND user_id = ? ORDER BY id DESC LIMIT 50",
                              ctx.tenantId(), ctx.userId());
    auto unread = db.scalarInt("SELECT COUNT(*) FROM crm_notices WHERE tenant_id = ? AND user_id = ? AND read_at IS NULL",
                               ctx.tenantId(), ctx.userId())
                      .value_or(0);
    return http::json(json::object{{"items", std::move(items)}, {"unread", unread}});
}

// Only unread rows are stamped, so notices read earlier keep their first read time. read is the
// number of rows the update changed.
Response markRead(RequestContext& ctx) {
    auto changed = ctx.db().exec("UPDATE crm_notices SET read_at = ? WHERE tenant_id = ? AND user_id = ? AND "
                                 "read_at IS NULL",
                                 nowText(ctx.services), ctx.tenantId(), ctx.userId());
    return http::json(json::object{{"read", changed}});
}

// One notice read; only the caller's own notice of their tenant (another's answers 404).
Response markOneRead(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    auto& db = ctx.db();
    // The ownership check comes first, so another user's notice, or one from another tenant,
    // answers 404 instead of silently doing nothing. An already read notice keeps its time, and
    // the fresh unread count is answered either way.
    if (!db.scalarInt("SELECT 1 FROM crm_notices WHERE id = ? AND tenant_id = ? AND user_id = ?", id, ctx.tenantId(),
                      ctx.userId()))
        http::notFound("通知不存在");
    db.exec("UPDATE crm_notices SET read_at = ? WHERE id = ? AND tenant_id = ? AND user_id = ? AND read_at IS NULL",
            nowText(ctx.services), id, ctx.tenantId(), ctx.userId());
    auto unread = db.scalarInt("SELECT COUNT(*) FROM crm_notices WHERE tenant_id = ? AND user_id = ? AND read_at IS NULL",
                               ctx.tenantId(), ctx.userId())
                      .value_or(0);
    return http::json(json::object{{"unread", unread}});
}

} // namespace

std::vector<Route> noticeRoutes() {
    return {
        {Verb::get, "/api/agent/notices", kStaff, list, "my latest in-app notices ({items, unread})"},
        {Verb::post, "/api/agent/notices/read", kStaff, markRead, "mark all my notices read"},
        {Verb::post, "/api/agent/notices/{id}/read", kStaff, markOneRead, "mark one of my notices read ({unread})"},
    };
}

} // namespace qvo::crm

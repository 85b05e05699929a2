// The conversation and message log calls of the logs page: lists, detail and CSV exports, each scoped to
// the caller's tenant.
#include "analytics/figures.h"
#include "analytics/log_queries.h"
#include "analytics/routes.h"
#include "http/error.h"
#include "http/request_context.h"
#include "http/response.h"
#include "util/text.h"

#include <algorithm>

namespace qvo::analytics {
using namespace qvo::http;

namespace {

// Upper bound for the size query value of the conversation and message lists; the audit and
// hand-over lists take no size.
constexpr int kMaxPageSize = 100;

// A missing query value and one of only blanks both come back as an empty text, which the filters
// treat as unset.
std::string param(const RequestContext& ctx, const char* name) { return util::trim(ctx.queryParam(name).value_or("")); }

std::pair<int, int> pageAndSize(const RequestContext& ctx) {
    // Page falls back to 1 and size to 20 when absent; out-of-range values are pulled into range
    // rather than rejected, so page=0 reads page 1 and size=500 reads 100 rows.
    auto page = std::clamp<std::int64_t>(ctx.queryInt("page", 1), 1, 1'000'000);
    auto size = std::clamp<std::int64_t>(ctx.queryInt("size", 20), 1, kMaxPageSize);
    return {static_cast<int>(page), static_cast<int>(size)};
}

// The brace order must follow the field order of SessionFilter: keyword, status, start, end.
SessionFilter sessionFilter(const RequestContext& ctx) {
    return {param(ctx, "keyword"), param(ctx, "status"), param(ctx, "start"), param(ctx, "end")};
}

// The order matches MessageFilter's fields, while the query names are snake_case (session_id,
// media_type).
MessageFilter messageFilter(const RequestContext& ctx) {
    return {param(ctx, "session_id"), param(ctx, "sender"), param(ctx, "media_type"),
            param(ctx, "keyword"),    param(ctx, "start"),  param(ctx, "end")};
}

Response sessions(RequestContext& ctx) {
    auto [page, size] = pageAndSize(ctx);
    auto& db = ctx.db();
    // Filter dates are the tenant's local days, so its UTC offset is looked up on every call
    // before the query turns them into bounds.
    return json(listSessions(db, ctx.tenantId(), tenantOffsetMinutes(db, ctx.tenantId()), sessionFilter(ctx), page, size));
}

Response sessionsExport(RequestContext& ctx) {
    auto& db = ctx.db();
    // The export takes no page: it writes the whole filtered set, up to kExportRowLimit rows, as a
    // download named chat_sessions.csv.
    return raw(exportSessions(db, ctx.tenantId(), tenantOffsetMinutes(db, ctx.tenantId()), sessionFilter(ctx)),
               "text/csv; charset=utf-8", "chat_sessions.csv");
}

Response session(RequestContext& ctx) {
    auto detail = sessionDetail(ctx.db(), ctx.tenantId(), ctx.pathParam("id"));
    // A conversation of another tenant also yields nothing, so the caller gets the same 404 as for
    // an unknown id.
    if (!detail)
        notFound("会话不存在");
    return json(std::move(*detail));
}

Response messages(RequestContext& ctx) {
    auto [page, size] = pageAndSize(ctx);
    auto& db = ctx.db();
    return json(listMessages(db, ctx.tenantId(), tenantOffsetMinutes(db, ctx.tenantId()), messageFilter(ctx), page, size));
}

Response messagesExport(RequestContext& ctx) {
    auto& db = ctx.db();
    return raw(exportMessages(db, ctx.tenantId(), tenantOffsetMinutes(db, ctx.tenantId()), messageFilter(ctx)),
               "text/csv; charset=utf-8", "chat_logs.csv");
}

// The platform operator reads every tenant's records; an administrator those of the own tenant.
std::optional<std::int64_t> recordScope(const RequestContext& ctx) {
    // Only the exact role text superadmin widens the scope; every other role, admin included,
    // stays on its own tenant.
    if (ctx.role() == "superadmin")
        return std::nullopt;
    return ctx.tenantId();
}

AuditFilter auditFilter(const RequestContext& ctx) {
    return {param(ctx, "username"), param(ctx, "module"), param(ctx, "action")};
}

TransferFilter transferFilter(const RequestContext& ctx) {
    return {param(ctx, "session_id"), param(ctx, "trigger_type"), param(ctx, "start"), param(ctx, "end")};
}

int pageOf(const RequestContext& ctx) {
    // Audit and hand-over lists have a fixed page length, so only the page number is read, clamped
    // as in pageAndSize.
    return static_cast<int>(std::clamp<std::int64_t>(ctx.queryInt("page", 1), 1, 1'000'000));
}

Response auditLogs(RequestContext& ctx) {
    return json(listAudit(ctx.db(), recordScope(ctx), auditFilter(ctx), pageOf(ctx)));
}

Response auditExport(RequestContext& ctx) {
    auto& db = ctx.db();
    // The time offset is always the caller's own tenant, even when superadmin reads every tenant's
    // records.
    return raw(exportAudit(db, recordScope(ctx), tenantOffsetMinutes(db, ctx.tenantId()), auditFilter(ctx)),
               "text/csv; charset=utf-8", "audit_logs.csv");
}

Response transferLogs(RequestContext& ctx) {
    auto& db = ctx.db();
    return json(listTransfers(db, recordScope(ctx), tenantOffsetMinutes(db, ctx.tenantId()), transferFilter(ctx),
                              pageOf(ctx)));
}

Response transferExport(RequestContext& ctx) {
    auto& db = ctx.db();
    return raw(exportTransfers(db, recordScope(ctx), tenantOffsetMinutes(db, ctx.tenantId()), transferFilter(ctx)),
               "text/csv; charset=utf-8", "transfer_audit_logs.csv");
}

} // namespace

void registerLogRoutes(Registry& registry) {
    // Every route requires admin or superadmin; which tenant's rows are read is decided inside the
    // handlers, not by this rule.
    auto admins = Access::roles({"admin", "superadmin"});
    registry.addRoutes({
        {Verb::get, "/api/admin/sessions", admins, sessions, "conversation log: filtered list"},
        {Verb::get, "/api/admin/sessions/export", admins, sessionsExport, "conversation log as CSV"},
        {Verb::get, "/api/admin/sessions/{id}", admins, session, "one conversation with messages and track"},
        {Verb::get, "/api/admin/logs", admins, messages, "message log: filtered list"},
        {Verb::get, "/api/admin/logs/export", admins, messagesExport, "message log as CSV"},
        {Verb::get, "/api/audit/logs", admins, auditLogs, "audit trail: filtered list"},
        {Verb::get, "/api/audit/export", admins, auditExport, "audit trail as CSV"},
        {Verb::get, "/api/audit/transfer-logs", admins, transferLogs, "hand-over records: filtered list"},
        {Verb::get, "/api/audit/transfer-export", admins, transferExport, "hand-over records as CSV"},
    });
}

} // namespace qvo::analytics

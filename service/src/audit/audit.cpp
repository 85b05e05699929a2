/*
 * Writes the audit trail and makes the store itself defend it. The HTTP layer calls recordWrite
 * after a request; it keeps only non-read methods of admin or superadmin users, derives the module
 * from the path and the action from the method, and stores one row through record.
 * installAppendOnlyGuard adds triggers that refuse updates and refuse deletes unless a gate row
 * allows them. applyRetention is the one path that opens that gate: it inserts a gate row for each
 * tenant, deletes inside the same transaction, and removes the row again. retentionDays reads each
 * tenant's setting, which can only lengthen the minimum.
 */
#include "audit/audit.h"

#include "http/dispatcher.h"
#include "util/time.h"

#include <boost/json.hpp>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace qvo::audit {

void record(store::Connection& db, const Entry& e) {
    // detail is cut to 1000 bytes and path to 500 before the insert; created_at is the server's
    // current UTC time.
    db.exec("INSERT INTO audit_logs (tenant_id, user_id, username, role, module, action, detail, method, path, "
            "status, ip, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            e.tenantId, e.userId, e.username, e.role, e.module, e.action, e.detail.substr(0, 1000), e.method,
            e.path.substr(0, 500), static_cast<std::int64_t>(e.status), e.ip, util::nowUtc());
}

// Without a signed-in user, the tenant and user ids stay 0 and the name and role stay empty.
Entry entryFor(const http::RequestContext& ctx, std::string module, std::string action, std::string detail) {
    Entry e;
    if (ctx.user) {
        e.tenantId = ctx.user->tenantId;
        e.userId = ctx.user->userId;
        e.username = ctx.user->username;
        e.role = ctx.user->role;
    }
    e.module = std::move(module);
    e.action = std::move(action);
    e.detail = std::move(detail);
    e.method = std::string(http::beast_http::to_string(ctx.request.method()));
    e.path = ctx.path;
    e.ip = ctx.clientIp;
    return e;
}

// Splits the path on '/' and drops empty segments, then skips a leading "api" and, if more
// segments follow, one "admin", "superadmin" or "platform". For example, "/api/admin/agents/5"
// gives "agents", and "/api/admin" gives "admin". Both "" and "/" give "".
std::string moduleOf(const std::string& path) {
    std::vector<std::string> parts;
    std::size_t start = 1;
    while (start <= path.size()) {
        auto end = path.find('/', start);
        if (end == std::string::npos) end = path.size();
        if (end > start) parts.push_back(path.substr(start, end - start));
        start = end + 1;
    }
    std::size_t i = (!parts.empty() && parts[0] == "api") ? 1 : 0;
    if (i < parts.size() && (parts[i] == "admin" || parts[i] == "superadmin" || parts[i] == "platform") &&
        i + 1 < parts.size())
        ++i;
    return i < parts.size() ? parts[i] : "";
}

std::string actionOf(http::Verb method) {
    switch (method) {
    case http::Verb::post: return "create";
    case http::Verb::put:
    case http::Verb::patch: return "update";
    case http::Verb::delete_: return "delete";
    default: return "other";
    }
}

// Read methods and non-administrator callers are dropped first. The route's help text becomes the
// detail. Any exception is only logged, so a failed audit insert never changes the response.
void recordWrite(http::RequestContext& ctx, const http::Route& route, unsigned status) {
    const auto method = ctx.request.method();
    if (method == http::Verb::get || method == http::Verb::head || method == http::Verb::options) return;
    if (!ctx.user || (ctx.user->role != "admin" && ctx.user->role != "superadmin")) return;
    try {
        auto entry = entryFor(ctx, moduleOf(ctx.path), actionOf(method), route.help);
        entry.status = status;
        record(ctx.db(), entry);
    } catch (const std::exception& e) {
        http::logLine(std::string("error: audit record for ") + route.pattern + ": " + e.what());
    }
}

} // namespace qvo::audit

namespace qvo::audit {

void installAppendOnlyGuard(store::Connection& db) {
    // On Postgres, the function is replaced and the trigger is dropped and recreated on each
    // start. The SQLite branch uses IF NOT EXISTS, so triggers that already exist are kept as they
    // are.
    if (db.engine() == store::Engine::postgres) {
        db.execScript(R"SQL(
CREATE OR REPLACE FUNCTION qvo_audit_guard() RETURNS trigger LANGUAGE plpgsql AS $$
BEGIN
  IF TG_OP = 'DELETE' AND EXISTS (SELECT 1 FROM audit_retention_gate WHERE OLD.created_at < cutoff)
     AND OLD.created_at < strftime('%Y-%m-%dT%H:%M:%S', 'now', '-180 days') THEN
    RETURN OLD;
  END IF;
  RAISE EXCEPTION 'audit_logs is append-only';
END
$$;
DROP TRIGGER IF EXISTS audit_logs_guard ON audit_logs;
CREATE TRIGGER audit_logs_guard BEFORE UPDATE OR DELETE ON audit_logs FOR EACH ROW EXECUTE FUNCTION qvo_audit_guard();
)SQL");
        return;
    }
    // Updates are always refused. A delete passes only when some gate cutoff is later than the
    // row's created_at and the row is also older than a fixed 180 days.
    db.execScript(R"SQL(
CREATE TRIGGER IF NOT EXISTS audit_logs_no_update BEFORE UPDATE ON audit_logs
BEGIN SELECT RAISE(ABORT, 'audit_logs is append-only'); END;
CREATE TRIGGER IF NOT EXISTS audit_logs_no_delete BEFORE DELETE ON audit_logs
WHEN NOT EXISTS (SELECT 1 FROM audit_retention_gate WHERE OLD.created_at < cutoff)
  OR OLD.created_at >= strftime('%Y-%m-%dT%H:%M:%S', 'now', '-180 days')
BEGIN SELECT RAISE(ABORT, 'audit_logs is append-only'); END;
)SQL");
}

// A setting at or below the minimum is ignored, so 90 still gives 180. A setting of 400 gives 400,
// and anything above 36500 is capped there. A string such as "365" is read with atoll, a double is
// truncated, and a missing tenant or unparsable settings give the minimum.
int retentionDays(store::Connection& db, std::int64_t tenantId) {
    int days = kMinRetentionDays;
    auto text = db.scalarText("SELECT settings FROM tenants WHERE id = ?", tenantId);
    if (!text) return days;
    boost::system::error_code ec;
    auto parsed = boost::json::parse(*text, ec);
    if (ec || !parsed.is_object()) return days;
    if (const auto* v = parsed.as_object().if_contains("log_retention_days")) {
        std::int64_t n = 0;
        if (v->is_int64()) n = v->as_int64();
        else if (v->is_double()) n = static_cast<std::int64_t>(v->as_double());
        else if (v->is_string()) n = std::atoll(std::string(v->as_string()).c_str());
        if (n > days) days = static_cast<int>(std::min<std::int64_t>(n, 36500));
    }
    return days;
}

int applyRetention(store::Connection& db, const std::string& nowUtc) {
    std::tm parts{};
    // If the timestamp can't be parsed, nothing is deleted and 0 is returned.
    if (!strptime(nowUtc.c_str(), "%Y-%m-%dT%H:%M:%S", &parts)) return 0;
    const auto now = timegm(&parts);
    std::vector<std::int64_t> tenants;
    auto st = db.prepare("SELECT DISTINCT tenant_id FROM audit_logs");
    while (st.step()) tenants.push_back(st.int64(0));
    int removed = 0;
    for (auto tenant : tenants) {
        // The cutoff is now minus days × 86400 seconds; at 180 days that is 15,552,000 seconds
        // earlier.
        auto cutoff = util::formatUtc(now - static_cast<std::time_t>(retentionDays(db, tenant)) * 86400);
        // Inserting the gate row, deleting, and removing the gate row share one transaction, so
        // the gate is never left open for other writers.
        removed += db.transaction([&] {
            db.exec("INSERT INTO audit_retention_gate (cutoff) VALUES (?)", cutoff);
            int n = db.exec("DELETE FROM audit_logs WHERE tenant_id = ? AND created_at < ?", tenant, cutoff);
            db.exec("DELETE FROM audit_retention_gate WHERE cutoff = ?", cutoff);
            return n;
        });
    }
    return removed;
}

} // namespace qvo::audit

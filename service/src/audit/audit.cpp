#include "audit/audit.h"

#include "http/dispatcher.h"
#include "util/time.h"

namespace qvo::audit {

void record(store::Connection& db, const Entry& e) {
    db.exec("INSERT INTO audit_logs (tenant_id, user_id, username, role, module, action, detail, method, path, "
            "status, ip, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            e.tenantId, e.userId, e.username, e.role, e.module, e.action, e.detail.substr(0, 1000), e.method,
            e.path.substr(0, 500), static_cast<std::int64_t>(e.status), e.ip, util::nowUtc());
}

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

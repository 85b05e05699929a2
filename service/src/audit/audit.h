#pragma once
// The audit trail: one append-only row per administrative write and per sign-in. The HTTP layer
// records every write by an administrator or a platform operator on its own (see recordWrite);
// code that does something sensitive outside that road (a sign-in, entering a tenant's console)
// records it with record().
#include "http/request_context.h"
#include "http/router.h"

#include <cstdint>
#include <string>

namespace qvo::audit {

struct Entry {
    std::int64_t tenantId = 0;
    std::int64_t userId = 0;
    std::string username;
    std::string role;
    std::string module;  // "agents", "knowledge", "auth", "tenants", …
    std::string action;  // create, update, delete, login, register, impersonate, other
    std::string detail;  // what was done, in words; never a secret
    std::string method;
    std::string path;
    unsigned status = 0;
    std::string ip;
};

void record(store::Connection& db, const Entry& entry);

// An entry for the request's caller (who, address, method and path filled in).
Entry entryFor(const http::RequestContext& ctx, std::string module, std::string action, std::string detail);

// The module of an API path: the first segment after /api (after /api/admin for console paths).
std::string moduleOf(const std::string& path);
// create / update / delete by the HTTP method.
std::string actionOf(http::Verb method);

// Called by the HTTP layer after every handled request: records writes (not GET/HEAD) of signed-in
// administrators and platform operators, whatever their outcome. Never throws.
void recordWrite(http::RequestContext& ctx, const http::Route& route, unsigned status);

// Makes the store itself refuse to change or delete audit rows (triggers), except rows older than
// both the open retention cutoff and kMinRetentionDays. Idempotent; run when the service starts.
void installAppendOnlyGuard(store::Connection& db);

// The shortest time audit rows are kept, whatever a tenant sets.
constexpr int kMinRetentionDays = 180;

// Deletes the audit rows each tenant no longer has to keep: older than its log_retention_days (at
// least kMinRetentionDays) before `nowUtc`. Answers how many rows went.
int applyRetention(store::Connection& db, const std::string& nowUtc);

// The retention a tenant keeps its logs for, in days (its setting, never below kMinRetentionDays).
int retentionDays(store::Connection& db, std::int64_t tenantId);

} // namespace qvo::audit

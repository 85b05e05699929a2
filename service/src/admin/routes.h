#pragma once
#include "registry.h"

namespace qvo::admin {

// Agents, groups and image uploads of the admin console.
void registerRoutes(Registry& registry);

// Parts of the table, one per file.
std::vector<http::Route> agentRoutes();
std::vector<http::Route> groupRoutes();
std::vector<http::Route> uploadRoutes();

// Seats of the tenant's plan (billing/quotas.h).
std::int64_t maxAgents(store::Connection& db, std::int64_t tenantId);

} // namespace qvo::admin

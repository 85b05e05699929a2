/*
 * Adds the admin console's agent, group and upload routes to the registry, and reads a tenant's
 * agent seat limit from its billing quota.
 */
#include "admin/routes.h"

#include "billing/quotas.h"

namespace qvo::admin {

std::int64_t maxAgents(store::Connection& db, std::int64_t tenantId) {
    return billing::quotaOf(db, tenantId).maxAgents;
}

void registerRoutes(Registry& registry) {
    registry.addRoutes(agentRoutes());
    registry.addRoutes(groupRoutes());
    registry.addRoutes(uploadRoutes());
}

} // namespace qvo::admin

/*
 * Fills the registry with the platform domain's tenant, reseller and public-site route tables.
 */
#include "platform/routes.h"

#include "platform/routes_parts.h"

namespace qvo::platform {

void registerRoutes(Registry& registry) {
    registry.addRoutes(tenantRoutes());
    registry.addRoutes(resellerRoutes());
    registry.addRoutes(siteRoutes());
}

} // namespace qvo::platform

#pragma once
// Channels: the tenant's inbound channels, their platform callbacks and the replies that go back.
#include "http/router.h"
#include "registry.h"

#include <vector>

namespace qvo::channels {

// Tenant administrators (and the platform's, who may not write tenant records).
inline const http::Access kChannelAdmins = http::Access::roles({"admin", "superadmin"}).tenantScoped();

std::vector<http::Route> adminRoutes();

void registerRoutes(Registry& registry);

} // namespace qvo::channels

#pragma once
#include "registry.h"

namespace qvo::platform {

// The platform's administration: tenants, the reseller program and the public site's texts.
void registerRoutes(Registry& registry);

} // namespace qvo::platform

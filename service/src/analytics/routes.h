#pragma once
#include "registry.h"

namespace qvo::analytics {

// The dashboard calls: the tenant's overview and the platform's.
void registerRoutes(Registry& registry);

} // namespace qvo::analytics

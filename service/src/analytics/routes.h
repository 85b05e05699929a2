#pragma once
#include "registry.h"

namespace qvo::analytics {

// The dashboard calls (tenant overview, platform overview) and the demo history they count.
void registerRoutes(Registry& registry);

} // namespace qvo::analytics

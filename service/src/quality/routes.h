#pragma once
#include "registry.h"

namespace qvo::quality {

// Real-time inspection: the 24-hour summary, the rules and the records of the caller's tenant.
void registerRoutes(Registry& registry);

} // namespace qvo::quality

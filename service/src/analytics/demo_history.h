#pragma once
#include "registry.h"

namespace qvo::analytics {

// Adds the demo seed of past conversations (last ten days, both demo tenants) so a new demo database
// opens on a dashboard with figures in it.
void registerDemoHistory(Registry& registry);

} // namespace qvo::analytics

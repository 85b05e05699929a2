#pragma once
#include "registry.h"

namespace qvo::flows {

// Flows, their debug runs, run records with approvals, and timed triggers; the flow answer stage.
void registerRoutes(Registry& registry);

void registerScheduleRoutes(Registry& registry);

} // namespace qvo::flows

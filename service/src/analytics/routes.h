#pragma once
#include "registry.h"

namespace qvo::analytics {

// The dashboard calls: the tenant's overview and the platform's.
void registerRoutes(Registry& registry);

// The conversation and message log calls (log_routes.cpp).
void registerLogRoutes(Registry& registry);

// The BI report, questions, export and report subscription calls (bi_routes.cpp).
void registerBiRoutes(Registry& registry);

} // namespace qvo::analytics

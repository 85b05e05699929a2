#pragma once
#include "registry.h"

namespace qvo::app {

// GET /api/app/version?platform=… (public) and PUT /api/app/version (super-administrator).
void registerRoutes(Registry& registry);

} // namespace qvo::app

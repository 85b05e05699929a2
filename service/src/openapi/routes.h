#pragma once
// Open platform: applications, documentation, console, and the open interface under /api/openapi.
#include "http/router.h"
#include "registry.h"

#include <vector>

namespace qvo::openapi {

std::vector<http::Route> openapiRoutes();
void registerRoutes(Registry& registry);

} // namespace qvo::openapi

#pragma once
#include "registry.h"

namespace qvo::vector {

// Vector search of the tenant: configuration (saving rebuilds the index) and the round-trip test.
void registerRoutes(Registry& registry);

} // namespace qvo::vector

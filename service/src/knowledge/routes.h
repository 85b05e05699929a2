/*
 * Declares the function that adds the knowledge routes to a registry.
 */
#pragma once
#include "registry.h"

namespace qvo::knowledge {
void registerRoutes(Registry &registry);
}

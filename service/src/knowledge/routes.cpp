/*
 * Collects the knowledge routes, schedules daily suggestions once the services start, and
 * registers the demo seed.
 */
#include "knowledge/routes.h"

#include "knowledge/demo_knowledge.h"
#include "knowledge/entry_routes.h"
#include "knowledge/suggestions.h"
#include "services.h"

namespace qvo::knowledge {

void registerRoutes(Registry &registry) {
    registry.addRoutes(entryRoutes());
    registry.addRoutes(importRoutes());
    registry.addRoutes(categoryRoutes());
    registry.addRoutes(templateRoutes());
    registry.addRoutes(sharedTemplateRoutes());
    registry.addRoutes(suggestionRoutes());
    // Scheduling needs Services, so it waits for the registry's start callback.
    registry.onStart([](Services &services) { scheduleDailySuggestions(services); });
    registerDemoSeed(registry);
}

} // namespace qvo::knowledge

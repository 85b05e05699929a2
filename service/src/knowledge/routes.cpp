#include "knowledge/routes.h"

#include "knowledge/demo_knowledge.h"
#include "knowledge/entry_routes.h"

namespace qvo::knowledge {

void registerRoutes(Registry &registry) {
    registry.addRoutes(entryRoutes());
    registry.addRoutes(importRoutes());
    registry.addRoutes(categoryRoutes());
    registry.addRoutes(templateRoutes());
    registry.addRoutes(sharedTemplateRoutes());
    registerDemoSeed(registry);
}

} // namespace qvo::knowledge

#include "admin/routes.h"

#include "conversation/engine.h"

namespace qvo::admin {

std::int64_t maxAgents(store::Connection& db, std::int64_t tenantId) {
    auto settings = conversation::tenantSettings(db, tenantId);
    if (auto* v = settings.if_contains("max_agents")) {
        if (v->is_int64() && v->as_int64() >= 0) return v->as_int64();
        if (v->is_uint64()) return static_cast<std::int64_t>(v->as_uint64());
    }
    return kDefaultMaxAgents;
}

void registerRoutes(Registry& registry) {
    registry.addRoutes(agentRoutes());
    registry.addRoutes(groupRoutes());
    registry.addRoutes(uploadRoutes());
}

} // namespace qvo::admin

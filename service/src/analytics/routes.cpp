#include "analytics/routes.h"

#include "analytics/figures.h"
#include "http/error.h"
#include "http/request_context.h"
#include "http/response.h"

#include <ctime>

namespace qvo::analytics {
using namespace qvo::http;

namespace {

constexpr int kMaxDays = 366;

int rangeDays(RequestContext& ctx) {
    auto days = ctx.queryInt("days", 7);
    if (days < 1 || days > kMaxDays)
        badRequest("统计天数须在 1 到 366 之间");
    return static_cast<int>(days);
}

Response overview(RequestContext& ctx) {
    auto& db = ctx.db();
    auto window = windowFor(rangeDays(ctx), tenantOffsetMinutes(db, ctx.tenantId()), std::time(nullptr));
    return json(tenantOverview(db, ctx.tenantId(), window));
}

Response platform(RequestContext& ctx) {
    // The platform's days are those of the platform tenant's zone.
    auto& db = ctx.db();
    auto window = windowFor(rangeDays(ctx), tenantOffsetMinutes(db, 0), std::time(nullptr));
    return json(platformOverview(db, window));
}

} // namespace

void registerRoutes(Registry& registry) {
    registry.addRoutes({
        {Verb::get, "/api/analytics/overview", Access::roles({"admin"}), overview, "the tenant's dashboard figures"},
        {Verb::get, "/api/analytics/platform", Access::roles({"superadmin"}), platform,
         "the platform's dashboard figures and tenant ranking"},
    });
    registerLogRoutes(registry);
}

} // namespace qvo::analytics

/*
 * Serves the dashboard figures of one tenant or of the whole platform, and, at service start,
 * protects audit rows and schedules their hourly cleanup. Each figure call first turns the `days`
 * query value into a window of days in a tenant's time zone, and then has the figures code fill
 * that window. The start hook runs once, in order: it installs the audit triggers, starts the
 * report jobs, and then adds the retention job.
 */
#include "analytics/routes.h"

#include "analytics/figures.h"
#include "analytics/report_push.h"
#include "audit/audit.h"
#include "services.h"
#include "util/time.h"
#include "http/error.h"
#include "http/request_context.h"
#include "http/response.h"

#include <ctime>

namespace qvo::analytics {
using namespace qvo::http;

namespace {

constexpr int kMaxDays = 366;

// Answers the number of days the figures cover; it defaults to 7 when `days` is absent. For
// example, `days=0` or `days=400` ends the request with a bad-request error before any query runs.
int rangeDays(RequestContext& ctx) {
    auto days = ctx.queryInt("days", 7);
    if (days < 1 || days > kMaxDays)
        badRequest("统计天数须在 1 到 366 之间");
    return static_cast<int>(days);
}

Response overview(RequestContext& ctx) {
    auto& db = ctx.db();
    // The window's day boundaries follow the caller's tenant offset, so "today" means that
    // tenant's local day.
    auto window = windowFor(rangeDays(ctx), tenantOffsetMinutes(db, ctx.tenantId()), std::time(nullptr));
    return json(tenantOverview(db, ctx.tenantId(), window));
}

Response platform(RequestContext& ctx) {
    // The platform's days are those of the platform tenant's zone.
    auto& db = ctx.db();
    // Tenant id 0 supplies the offset here.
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
    registerBiRoutes(registry);
    // The guard's connection is scoped to the inner braces, so it goes back to the pool before the
    // report jobs start.
    registry.onStart([](Services& services) {
        {
            auto db = services.db.acquire();
            audit::installAppendOnlyGuard(*db);
        }
        startReportJobs(services);
        // Audit rows past every tenant's retention go once an hour.
        services.jobs.add("audit.retention", jobs::Schedule::every(std::chrono::hours(1)), [&services](jobs::TimePoint now) {
            auto db = services.db.acquire();
            // The job's time point is passed on as UTC text, and applyRetention parses it back
            // into seconds.
            audit::applyRetention(*db, util::formatUtc(std::chrono::system_clock::to_time_t(now)));
        });
    });
}

} // namespace qvo::analytics

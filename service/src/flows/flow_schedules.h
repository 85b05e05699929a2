#pragma once
// Timed triggers: a five-field cron line in the tenant's time zone runs a flow's published copy on a
// trigger text. Due schedules are picked up by a job every half minute; a window missed while the
// service was down runs once, and the next one is counted from the time it ran.
#include "jobs/schedule.h"

#include <boost/json.hpp>

#include <cstdint>
#include <string>

namespace qvo {
struct Services;
}
namespace qvo::store {
class Connection;
}

namespace qvo::flows {

struct ScheduleRunResult {
    bool ok = false;
    std::string status; // the run's status
    std::string push;   // "sent", "failed" or "skipped"
    std::string reply;
    std::string msg;
    boost::json::object toJson() const;
};

// The tenant's zone (setting "timezone"), Asia/Shanghai when unset or unknown.
jobs::TimeZone tenantZone(store::Connection& db, std::int64_t tenantId);

// UTC text of the first cron minute after `after` in the zone; throws std::invalid_argument for a bad line.
std::string nextRunText(const std::string& cron, jobs::TimeZone zone, jobs::TimePoint after);

std::string utcText(jobs::TimePoint t);
jobs::TimePoint parseUtcText(const std::string& text); // "YYYY-MM-DDTHH:MM:SS" in UTC

// Whether a tenant channel of `channelKind` can carry pushes of the schedule kind `pushKind` ("wechat"
// covers the official-account kinds).
bool pushKindFits(const std::string& pushKind, const std::string& channelKind);

// Runs one schedule of the tenant now (the test button and the job); records the run. For a push kind
// other than "web", a reply goes to the target user through the schedule's channel at once, and the
// run record keeps whether it was sent or why it failed.
ScheduleRunResult runSchedule(Services& services, std::int64_t tenantId, std::int64_t scheduleId, jobs::TimePoint now);

// The job: every enabled schedule whose time has come, once each.
void runDueSchedules(Services& services, jobs::TimePoint now);

} // namespace qvo::flows

#pragma once
// The dashboard figures, counted from the stored conversations, ratings and misses. Days and hours are
// the tenant's own (a fixed offset from UTC); "the last N days" are the N local days ending today.
#include "store/database.h"

#include <boost/json.hpp>

#include <cstdint>
#include <ctime>
#include <string>

namespace qvo::analytics {

// The UTC window of the last `days` local days, today included.
struct Window {
    int days = 7;
    int offsetMinutes = 0;
    std::time_t firstLocalMidnight = 0; // as seconds of the local clock
    std::string fromUtc;                // inclusive
    std::string toUtc;                  // exclusive (local midnight after today)
    std::string todayFromUtc;           // local midnight of today
};

Window windowFor(int days, int offsetMinutes, std::time_t now);

// The tenant's time zone offset in minutes, read from its settings (`timezone`); Asia/Shanghai when
// unset or not a zone without daylight saving time.
int tenantOffsetMinutes(store::Connection& db, std::int64_t tenantId);

// The display name of a conversation source code (web → 网页, …; unknown codes as they are).
std::string sourceLabel(const std::string& code);

// The overview of one tenant: summary, hourly (today, 24 entries), daily (one per day of the window),
// sources and rating_dist.
boost::json::object tenantOverview(store::Connection& db, std::int64_t tenantId, const Window& window);

// The platform view over every business tenant (tenant 0 left out), in the given window, with the
// tenant ranking by sessions.
boost::json::object platformOverview(store::Connection& db, const Window& window);

} // namespace qvo::analytics

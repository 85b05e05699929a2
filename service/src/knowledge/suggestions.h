#pragma once
// Knowledge suggestions: the unresolved questions of the last 7 days, grouped by similarity and
// counted; each group with at least two questions becomes a suggestion with a candidate answer (the
// agents' most given answer, else the model's reference answer) and advice.
#include "jobs/schedule.h"

#include <cstdint>
#include <string>

namespace qvo {
struct Services;
}
namespace qvo::store {
class Connection;
}

namespace qvo::knowledge {

// Analyses the tenant's misses of the 7 days before nowUtc ("YYYY-MM-DDTHH:MM:SS"); a group whose
// question already has a pending suggestion updates it. Answers how many suggestions were created.
int generateSuggestions(store::Connection &db, std::int64_t tenantId, const std::string &nowUtc);

// Whether `now` falls in the given hour of the tenant's own time zone (tenant setting "timezone").
bool isTenantsHour(store::Connection &db, std::int64_t tenantId, jobs::TimePoint now, int hour);
// The daily analysis for every tenant whose local time is 03:xx at `now`.
void runDailySuggestions(store::Connection &db, jobs::TimePoint now);
// The daily run at 03:00 in each tenant's time zone, on the service's job runner (checked hourly).
void scheduleDailySuggestions(Services &services);

} // namespace qvo::knowledge

#pragma once
// Knowledge suggestions: the unresolved questions of the last 7 days, grouped by similarity and
// counted; each group with at least two questions becomes a suggestion with a candidate answer (the
// agents' most given answer, else the model's reference answer) and advice.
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

// The daily run at 03:00 (UTC+8, the tenants' time) for every tenant, on the service's job runner.
void scheduleDailySuggestions(Services &services);

} // namespace qvo::knowledge

#pragma once
// A tenant's inspection rules in the database and as JSON.

#include "quality/inspection.h"

#include <boost/json.hpp>

#include <cstdint>

namespace qvo::store {
class Connection;
}

namespace qvo::quality {

// The tenant's rules, or the defaults when it never saved any (one primary-key lookup).
Rules loadRules(store::Connection& db, std::int64_t tenantId);
void saveRules(store::Connection& db, std::int64_t tenantId, const Rules& rules);

// {"enabled", "sensitive", "agent_self_check", "negative_block", "emotion_exclam"}
boost::json::object rulesJson(const Rules& rules);
// `base` with the fields the body gives. A field of the wrong type, or a threshold outside
// 1..20, throws a 400 with a Chinese detail; absent or null fields keep their value.
Rules rulesFromBody(const boost::json::object& body, Rules base);

} // namespace qvo::quality

#pragma once
// The platform domain's route tables and what they share.
#include "http/router.h"
#include "store/database.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvo::platform {

// A tenant's plan, quotas and end of service as the platform lists them.
struct Subscription {
    std::string plan;
    std::int64_t maxAgents = 0;
    std::int64_t maxChannels = 0;
    std::string expireAt; // empty: permanent
};
Subscription subscriptionOf(store::Connection& db, std::int64_t tenantId);

std::vector<http::Route> tenantRoutes();
std::vector<http::Route> resellerRoutes();
std::vector<http::Route> siteRoutes();

} // namespace qvo::platform

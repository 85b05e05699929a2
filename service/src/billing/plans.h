#pragma once
// The plan catalogue and the service's own pricing of every purchase.
#include "store/database.h"

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvo::billing {

struct Plan {
    std::string code;
    std::string name;
    std::int64_t priceMonthly = 0;
    std::int64_t priceYearly = 0;
    std::int64_t priceLifetime = 0;
    std::int64_t maxAgents = 0;
    std::int64_t maxChannels = 0;
    std::int64_t maxSessions = 0; // per month; 0: unlimited
    std::int64_t kbLimit = 0;
    boost::json::array features;
    bool active = true;

    bool free() const { return priceMonthly <= 0 && priceYearly <= 0 && priceLifetime <= 0; }
    boost::json::object toJson() const;
};

struct Pack {
    std::string code;
    std::string name;
    std::int64_t price = 0;
    std::int64_t sessions = 0;
};

std::optional<Plan> findPlan(store::Connection& db, const std::string& code);
std::optional<Pack> findPack(store::Connection& db, const std::string& code);
std::vector<Plan> listPlans(store::Connection& db, bool includeInactive);

// The durations (months) a plan is sold for: a free plan 1; without a monthly price 12 when it has a
// yearly one; else 1, 3, 6 and, with a yearly price, 12.
std::vector<int> allowedMonths(const Plan& plan);

struct Price {
    std::int64_t amount = 0; // fen
    int months = 0;          // stored on the order: 0 for a pack
    bool lifetime = false;
};

// The price of a purchase, computed here whatever a client claims. Throws GrantError for a duration
// or a lifetime purchase the plan is not sold with.
Price pricePlan(const Plan& plan, int months, bool lifetime);

} // namespace qvo::billing

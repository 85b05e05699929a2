#pragma once
// Live order queries: the enabled shops of one platform asked through their provider (last 30 days),
// or the archive for the inbound entry, which has no platform of its own to ask.
#include "store/database.h"

#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qvo {
struct Services;
}

namespace qvo::commerce {

struct LiveQuery {
    std::string status;
    std::string keyword;   // order number, phone, name or shop name (contains)
    std::string orderNo;   // exact
    std::string phone;     // exact
    std::string startDate; // YYYY-MM-DD, empty = 30 days back
    std::string endDate;
    std::int64_t shopId = 0;
    std::int64_t limit = 50;
};

struct LiveResult {
    std::vector<boost::json::object> orders; // newest first, each with shop_id and shop_name
    std::vector<std::string> errors;         // "{shop}: {message}" of shops whose platform refused
};

// Throws 400 with the platform's message when every asked shop failed.
LiveResult liveOrders(Services& services, store::Connection& db, std::int64_t tenantId, const std::string& platform,
                      const LiveQuery& q);

} // namespace qvo::commerce

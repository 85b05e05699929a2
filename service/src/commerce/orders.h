#pragma once
// The order archive: upserts from sync, platform callbacks and inbound pushes (idempotent on shop +
// order number, with an event per new order and per change), the periodic sync, and the filtered
// queries of the orders page.
#include "commerce/shops.h"

#include <boost/json.hpp>

#include <string>
#include <variant>
#include <vector>

namespace qvo::commerce {

enum class Upsert { added, updated, unchanged };

// The archive row alone: inserted or updated from `order` (the Order fields, total_amount in yuan);
// `event` describes the change for the caller to record.
Upsert storeOrder(store::Connection& db, std::int64_t tenantId, std::int64_t shopId, const std::string& platform,
                  const std::string& source, const boost::json::object& order, const std::string& now,
                  OrderEvent& event);

// `order` carries the Order fields (total_amount in yuan). The event names the shop as its source.
Upsert upsertOrder(Services& services, store::Connection& db, std::int64_t tenantId, std::int64_t shopId,
                   const std::string& platform, const std::string& source, const boost::json::object& order,
                   const std::string& now);

struct SyncResult {
    std::int64_t added = 0;
    std::int64_t updated = 0;
    std::int64_t failed = 0;
};
// Pulls the recent orders of one shop (since its last sync minus a day, 30 days at first).
// Provider failures count as failed and raise an order.alert event.
SyncResult syncShop(Services& services, store::Connection& db, Shop& shop, const std::string& now);

// The WHERE clause of an archive query (body: platforms, status, keyword, start_date, end_date) and its
// bound values, tenant first.
struct ArchiveFilter {
    std::string where;
    std::vector<std::variant<std::int64_t, std::string>> args;
};
ArchiveFilter archiveFilter(std::int64_t tenantId, const boost::json::object& body);
// Order record of an archive row (selected with kOrderColumns).
boost::json::object orderRecord(const boost::json::object& row);
extern const char* const kOrderColumns;

} // namespace qvo::commerce

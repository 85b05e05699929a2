#pragma once
// The product catalogue of a tenant: products with their card fields and the channels they show on.
#include "store/database.h"

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qvo::commerce {

// The card of an enabled product of the tenant, with the agent's remark, as a message carries it;
// nothing when the tenant has no such product.
std::optional<boost::json::object> productCard(store::Connection& db, std::int64_t tenantId, std::int64_t productId,
                                               const std::string& remark);

} // namespace qvo::commerce

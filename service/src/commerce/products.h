#pragma once
// The product catalogue of a tenant: products with their card fields and the channels they show on.
#include "store/database.h"

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qvo::commerce {

// A product as an administrator saves it (by hand or by import), checked.
struct ProductInput {
    std::string name, sku, type, title, subtitle, coverUrl, unit, tags, actionLabel, actionUrl, channelIds;
    std::optional<std::int64_t> priceFen;
    bool enabled = true;
};

// Checks a product record (name, sku, type, card {title, subtitle, cover_url, price_fen, unit, tags,
// action {label, url}}, channel_ids, enabled); throws http::HttpError 400 with the reason.
ProductInput checkProduct(const boost::json::object& body);
std::int64_t insertProduct(store::Connection& db, std::int64_t tenantId, const ProductInput& in, const std::string& now);
// False when the tenant has no such product.
bool updateProduct(store::Connection& db, std::int64_t tenantId, std::int64_t id, const ProductInput& in);

// The card of an enabled product of the tenant, with the agent's remark, as a message carries it;
// nothing when the tenant has no such product.
std::optional<boost::json::object> productCard(store::Connection& db, std::int64_t tenantId, std::int64_t productId,
                                               const std::string& remark);

} // namespace qvo::commerce

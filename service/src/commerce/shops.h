#pragma once
// Shops of a tenant: sealed credentials, token health, buyer-message access, and the events of the
// order archive (new orders, changes, credential alerts), which are recorded and published on the bus.
#include "commerce/platforms.h"
#include "store/database.h"

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qvo {
struct Services;
}

namespace qvo::commerce {

struct Shop {
    std::int64_t id = 0;
    std::int64_t tenantId = 0;
    std::string platform;
    std::string shopName;
    bool enabled = true;
    std::string credentials; // sealed JSON object of field → value
    std::optional<std::int64_t> channelId;
    std::string tokenExpiresAt;
    std::string lastProbeAt;
    bool lastProbeOk = false;
    std::string lastProbeMsg;
    std::string lastAlertAt;
    bool msgEnabled = false;
    std::string msgKeyHash;
    std::string msgKeyHint;
    std::string msgLastAt;
};

std::optional<Shop> findShop(store::Connection& db, std::int64_t tenantId, std::int64_t id);
std::vector<Shop> tenantShops(store::Connection& db, std::int64_t tenantId);
// Every enabled shop of every tenant on a platform with its own provider (not the inbound entry).
std::vector<Shop> allSyncableShops(store::Connection& db);

std::map<std::string, std::string> openCredentials(const Services& services, const Shop& shop);
std::string sealCredentials(const Services& services, const std::map<std::string, std::string>& fields);
ShopRef shopRef(const Services& services, const Shop& shop);
// All required credentials of the platform stored.
bool configured(const Services& services, const Shop& shop);

// `token` of a shop answer, or null for platforms without tokens.
boost::json::value tokenJson(const Services& services, const Shop& shop, const std::string& now);
// The Platform shop record; `newMsgKey` is put in clear only right after it was generated.
boost::json::object shopJson(const Services& services, const Shop& shop, const std::string& now,
                             const std::string& publicBase, const std::string& newMsgKey = {});

// Records an archive event and publishes it on the bus once the caller's change has committed
// (events are collected by the caller through `pending`).
struct OrderEvent {
    std::string level = "info"; // info, warn, error
    std::string event;          // order.created, order.updated, order.refund, order.logistics, order.alert
    std::string message;
    std::string platform;
    std::string source;
    std::string orderNo;
    boost::json::object detail;
};
void recordEvent(store::Connection& db, Services& services, std::int64_t tenantId, const OrderEvent& e,
                 const std::string& now);

// Renews the shop's access token through its provider and stores it; raises order.alert on failure.
// Answers the new expiry. Throws ProviderError with the platform's message when renewal fails.
std::string refreshShopToken(Services& services, store::Connection& db, Shop& shop, const std::string& now);

// Renews tokens that expire within 30 minutes where a refresh token is stored; raises an alert (at most
// once per six hours per shop) where renewal is impossible or fails.
void renewExpiringTokens(Services& services, store::Connection& db, const std::string& now);

// A random key (43 URL-safe characters) and its stored hash.
std::string newAccessKey();

} // namespace qvo::commerce

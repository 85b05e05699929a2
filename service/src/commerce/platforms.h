#pragma once
// The e-commerce platforms a shop can belong to: their credential fields, their token life, and one
// provider per platform that answers probes, token refreshes, order lists, details and refunds.
//
// Every platform here is answered by the sandbox provider: it checks the credentials as the platform
// would (required fields, a revoked credential, an expired access token), issues short-lived access
// tokens on refresh, serves a deterministic order book per shop that grows and moves on with the clock,
// and records each call in commerce_sandbox_calls. A real platform provider implements the same
// interface.
#include "store/database.h"

#include <boost/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace qvo::commerce {

struct CredentialField {
    std::string field;
    std::string label;
    std::string placeholder;
    bool optional = false;
};

struct PlatformInfo {
    std::string platform;
    std::string name;
    std::string desc;
    std::vector<CredentialField> fields;
    std::vector<CredentialField> extras;
    bool inbound = false;
    std::string portal;
    std::string doc;
    long long tokenLifeSeconds = 0; // access-token life on refresh; 0 = the platform has no tokens
    std::string orderPrefix;
};

const std::vector<PlatformInfo>& platforms();
const PlatformInfo* findPlatform(const std::string& code);
boost::json::object platformJson(const PlatformInfo& p);
// The role a credential field's name gives it (app_key, app_secret, access_token, refresh_token,
// token_expires_at, or the name itself).
std::string fieldRole(const std::string& field);

// What a provider call knows of the shop.
struct ShopRef {
    std::int64_t tenantId = 0;
    std::int64_t shopId = 0;
    std::string platform;
    std::string shopName;
    std::map<std::string, std::string> fields; // opened credentials, by field name
    std::string tokenExpiresAt;                // "" when unknown
};

// A platform refused or could not answer; the message is shown to the user.
struct ProviderError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

struct TokenGrant {
    std::string accessToken;
    std::string refreshToken;
    std::string expiresAt;
};

class ShopProvider {
public:
    virtual ~ShopProvider() = default;
    // A real call that needs valid credentials; answers the platform's description of the shop.
    virtual std::string probe(store::Connection& db, const ShopRef& shop, const std::string& now) = 0;
    virtual TokenGrant refresh(store::Connection& db, const ShopRef& shop, const std::string& now) = 0;
    // Orders placed from `from` up to now (at most 30 days back), newest first.
    virtual std::vector<boost::json::object> orders(store::Connection& db, const ShopRef& shop, const std::string& now,
                                                    const std::string& from) = 0;
    virtual std::optional<boost::json::object> order(store::Connection& db, const ShopRef& shop, const std::string& now,
                                                     const std::string& orderNo) = 0;
    virtual boost::json::array refunds(store::Connection& db, const ShopRef& shop, const std::string& now,
                                       const std::string& orderNo) = 0;
};

ShopProvider& providerFor(const std::string& platform);

} // namespace qvo::commerce

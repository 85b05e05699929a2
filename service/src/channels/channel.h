#pragma once
// One inbound channel of a tenant as the service keeps it: the kind, the outside platform's ids, the
// generated token, the sealed secrets, kind-specific extras and the routing lists.
#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvo::store {
class Connection;
}
namespace qvo::core {
class SecretBox;
}
namespace qvo::http {
class RequestContext;
}

namespace qvo::channels {

struct Channel {
    std::int64_t id = 0;
    std::int64_t tenantId = 0;
    std::string kind;
    std::string name;
    bool enabled = true;
    std::string appId;
    std::string token;
    std::string appSecretSealed;
    std::string aesKeySealed;
    boost::json::object extra;       // non-secret extras (mail servers, ports, ssl)
    std::string extraSecretSealed;   // sealed JSON object of secret extras (alipay_private_key)
    std::string bindType;
    boost::json::object routing;     // kb_categories, bot_ids, flow_ids, group_ids, shop_ids
    boost::json::object widgetConfig;

    // The opened secrets (empty when none is stored).
    std::string appSecret(const core::SecretBox& box) const;
    std::string aesKey(const core::SecretBox& box) const;
};

// The kinds a channel may have, in the order of the editor's picker.
bool knownKind(std::string_view kind);
// Kinds whose platform calls the channel's callback address.
bool hasCallback(std::string_view kind);

std::optional<Channel> loadChannel(store::Connection& db, std::int64_t tenantId, std::int64_t id);
// For platform callbacks, which name only the channel: the channel whatever its tenant.
std::optional<Channel> loadChannelById(store::Connection& db, std::int64_t id);

// The channel of the path's {id} in the caller's tenant; 404 "渠道不存在或无权访问" otherwise.
Channel requireOwnChannel(http::RequestContext& ctx);

// A fresh verification token: 32 characters from [A-Za-z0-9], as every platform accepts.
std::string newToken();

} // namespace qvo::channels

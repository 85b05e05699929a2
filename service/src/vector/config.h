#pragma once
// A tenant's vector search configuration: DashVector when key, endpoint and collection are all set,
// else the database's own vectors. The API key is sealed with the service key and never answered.
#include "vector/dashvector.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <memory>
#include <optional>

namespace qvo {
struct Services;
}
namespace qvo::core {
class SecretBox;
}
namespace qvo::store {
class Connection;
}

namespace qvo::vector {

struct VectorConfig {
    std::string apiKeySealed;
    std::string endpoint;
    std::string collection;
    bool complete() const { return !apiKeySealed.empty() && !endpoint.empty() && !collection.empty(); }
};

VectorConfig loadVectorConfig(store::Connection& db, std::int64_t tenantId);
// GET /admin/vector/config: configured, backend, dimension, api_key (always empty), has_api_key,
// api_key_hint, endpoint, collection.
boost::json::object describeVectorConfig(const VectorConfig& config, const core::SecretBox& box);

struct VectorInput {
    std::string apiKey; // empty keeps the stored one
    std::string endpoint;
    std::string collection;
    bool clearApiKey = false;
};
// Checks and saves; throws http::HttpError 400 naming the field at fault.
void saveVectorConfig(store::Connection& db, std::int64_t tenantId, const VectorInput& input,
                      const core::SecretBox& box);

// The tenant's outside provider, or null for the database backend. Throws ProviderError when the
// stored key cannot be opened.
std::unique_ptr<VectorProvider> openProvider(Services& services, const VectorConfig& config);

} // namespace qvo::vector

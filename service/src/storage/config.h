#pragma once
// A tenant's object-storage configuration: read for the settings page (secret never included), saved
// with the secret sealed by the service key (an empty secret keeps the stored one), and opened into
// S3 settings for the backends.
#include "storage/s3_client.h"

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qvo::core {
class SecretBox;
}
namespace qvo::store {
class Connection;
}

namespace qvo::storage {

struct StorageConfig {
    std::string accessKeyId;
    std::string secretSealed;
    std::string bucket;
    std::string endpoint;
    // All four parts present: files go to the bucket.
    bool complete() const {
        return !accessKeyId.empty() && !secretSealed.empty() && !bucket.empty() && !endpoint.empty();
    }
};

StorageConfig loadStorageConfig(store::Connection& db, std::int64_t tenantId);

// The answer of GET /admin/oss/config: configured, backend, source, has_secret, access_key_id,
// bucket, endpoint, secret_hint (a mask with at most the last four characters).
boost::json::object describeStorageConfig(const StorageConfig& config, const core::SecretBox& box);

struct StorageInput {
    std::string accessKeyId;
    std::string secret; // empty keeps the stored one
    std::string bucket;
    std::string endpoint;
    bool clearSecret = false;
};

// Checks and saves. Throws http::HttpError 400 with the field at fault. An empty AccessKey ID turns the
// tenant's own storage off (files go to the database again) and forgets the stored secret.
void saveStorageConfig(store::Connection& db, std::int64_t tenantId, const StorageInput& input,
                       const core::SecretBox& box);

// S3 settings with the secret opened; nothing when the configuration is not complete. Throws
// S3Error when the stored secret cannot be opened with this service key.
std::optional<S3Settings> s3Settings(const StorageConfig& config, const core::SecretBox& box);

} // namespace qvo::storage

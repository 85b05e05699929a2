#pragma once
// Where the files a tenant's staff upload through the admin pages go: the tenant's own S3-compatible
// bucket when one is configured, else the database. Either way the file is checked like every upload
// (size, type from content, generated name) and recorded in the uploads table. Files in the database
// are served at /api/uploads/{name} like files on disk; files in a bucket at /api/files/{name}, which
// fetches them through the outbound client (so the bucket may stay private).
#include "conversation/upload_store.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvo {
struct Services;
}
namespace qvo::store {
class Connection;
}

namespace qvo::storage {

// Stores one file for the tenant. Throws http::HttpError (413/400 from the upload rules, 502 when the
// bucket refuses the file, with the store's reason).
conversation::StoredUpload storeTenantFile(Services& services, store::Connection& db, std::int64_t tenantId,
                                           std::optional<std::int64_t> uploaderId, std::string_view content,
                                           std::string_view clientFileName,
                                           const conversation::UploadRules& rules = {});

// The bytes of a file kept in the database, for the /api/uploads/{name} answer; nothing for any other.
std::optional<std::string> databaseFileContent(store::Connection& db, std::string_view name);

// The bytes of a file kept by either backend (fetching it from its bucket); nothing when unknown or
// gone. Throws S3Error when the bucket cannot be reached.
std::optional<std::string> storedFileContent(Services& services, store::Connection& db,
                                             std::string_view name);

} // namespace qvo::storage

#pragma once
// The upload store: every file that visitors, agents and administrators upload goes through
// here. Rules: a size limit, the type decided from the file's content (never from the client's
// claim) against an allowlist, a generated random name under {data}/uploads, a row in the
// uploads table. Files are served back by GET /api/uploads/{name} with their real content type,
// `X-Content-Type-Options: nosniff`, and as attachments unless they are images, audio or video.
// See service/docs/uploads.md.

#include "http/multipart.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvo::store {
class Connection;
}

namespace qvo::conversation {

struct UploadRules {
    std::size_t maxBytes = 50 * 1024 * 1024;
    // Media types accepted ("image", "video", "audio", "file"); empty accepts all of them.
    std::vector<std::string> mediaTypes;
    // Detail of the 413 answer for a file over the limit.
    std::string tooLargeDetail = "文件不能超过 50MB";
};

struct StoredUpload {
    std::string name;      // generated stored name, e.g. "3f…9a.png"
    std::string url;       // "/api/uploads/{name}"
    std::string mediaType; // image, video, audio or file
    std::string mime;
    std::string fileName;  // the client's name, cleaned
    std::int64_t size = 0;
    std::optional<std::int64_t> tenantId; // empty for visitor uploads
};

// Stores one file. Throws http::HttpError: 413 over the limit, 400 for an empty file or a type
// outside the allowlist. tenantId/uploaderId are empty for anonymous (visitor) uploads.
StoredUpload storeUpload(store::Connection& db, const std::filesystem::path& dataDir, std::string_view content,
                         std::string_view clientFileName, std::optional<std::int64_t> tenantId,
                         std::optional<std::int64_t> uploaderId, const UploadRules& rules = {});

// The same for a part of a multipart form, also one that stays in a streamed body's file (copied in
// pieces, never held in memory whole).
StoredUpload storeUploadPart(store::Connection& db, const std::filesystem::path& dataDir, const http::FormFile& part,
                             std::optional<std::int64_t> tenantId, std::optional<std::int64_t> uploaderId,
                             const UploadRules& rules = {});

// The checks of storeUpload without storing: size, type from content against the rules, a new
// generated name and its URL. For backends that keep the bytes elsewhere (see storage/file_store.h).
StoredUpload inspectUpload(std::string_view content, std::string_view clientFileName, const UploadRules& rules = {});
// The uploads row of a file stored elsewhere, so it is found by name and URL like every upload.
void recordUpload(store::Connection& db, const StoredUpload& upload, std::optional<std::int64_t> uploaderId);

// A stored upload by name, or by its URL ("/api/uploads/{name}", also with a scheme and host).
std::optional<StoredUpload> findUpload(store::Connection& db, std::string_view name);
std::optional<StoredUpload> findUploadByUrl(store::Connection& db, std::string_view url);

// Path of a stored name inside the data directory; empty when the name is not one we generate.
std::filesystem::path uploadPath(const std::filesystem::path& dataDir, std::string_view name);

// The client's file name reduced to a safe display name (no folders, no control characters,
// at most 120 bytes); "file" when nothing is left.
std::string cleanFileName(std::string_view name);

} // namespace qvo::conversation

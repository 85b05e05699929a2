#pragma once
// Limits and upkeep of uploaded files: hourly quotas for anonymous uploads (per client address and
// per conversation, in count and bytes), the mark that a message refers to an upload, and the
// hourly clean-up — files that no message refers to go after a day, and files sent in a
// conversation go when they are older than the tenant's retention (`log_retention_days`).
#include "jobs/schedule.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qvo::store {
class Connection;
}

namespace qvo::conversation {

struct UploadQuota {
    int filesPerAddress = 100;                                 // an hour
    std::int64_t bytesPerAddress = 1024LL * 1024 * 1024;
    int filesPerConversation = 50;
    std::int64_t bytesPerConversation = 512LL * 1024 * 1024;
};

// Throws http::HttpError 429 (with a message) when one more file of `size` bytes would pass a quota.
void checkUploadQuota(store::Connection& db, const std::string& ip, const std::string& conversationId,
                      std::int64_t size, const UploadQuota& quota = {});

// Notes where a new upload came from.
void noteUploadOrigin(store::Connection& db, std::string_view name, const std::string& ip,
                      const std::string& conversationId);

// Marks the upload a message's media address names as referenced (no-op for other addresses).
void markUploadReferenced(store::Connection& db, std::string_view mediaUrl);

struct UpkeepResult {
    int unreferenced = 0; // removed because no message refers to them
    int expired = 0;      // removed by the tenant's retention
};

// One clean-up round at `now`.
UpkeepResult cleanUploads(store::Connection& db, const std::filesystem::path& dataDir, jobs::TimePoint now);

} // namespace qvo::conversation

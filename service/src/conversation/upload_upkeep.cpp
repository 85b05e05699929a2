/*
 * Enforces hourly upload quotas from rows of the uploads table, records where an upload came from
 * and whether a message uses it, and deletes stale uploads in rounds. checkUploadQuota counts rows
 * by the ip and conversation_id columns that noteUploadOrigin writes, so an upload only counts
 * toward quotas once its origin is noted. Both clean-up passes delete through removeUpload, which
 * drops the file and its row.
 */
#include "conversation/upload_upkeep.h"

#include "conversation/engine.h"
#include "conversation/upload_store.h"
#include "http/error.h"
#include "store/database.h"
#include "util/time.h"

#include <chrono>
#include <vector>

namespace qvo::conversation {

namespace {
std::string utcText(jobs::TimePoint at) { return util::formatUtc(std::chrono::system_clock::to_time_t(at)); }

std::string hourAgo() { return utcText(std::chrono::system_clock::now() - std::chrono::hours(1)); }

void removeUpload(store::Connection& db, const std::filesystem::path& dataDir, const std::string& name) {
    std::error_code ec;
    auto path = uploadPath(dataDir, name);
    // Names that uploadPath rejects give an empty path, so no file is touched but the row is still
    // deleted. The error_code overload keeps a missing or undeletable file from throwing.
    if (!path.empty()) std::filesystem::remove(path, ec);
    db.exec("DELETE FROM uploads WHERE name = ?", name);
}
} // namespace

void checkUploadQuota(store::Connection& db, const std::string& ip, const std::string& conversationId,
                      std::int64_t size, const UploadQuota& quota) {
    // The window is the last hour, and both sums include the file about to be stored through the
    // +1 and + size below.
    const std::string since = hourAgo();
    auto used = [&](const char* column, const std::string& value) {
        auto st = db.prepare(std::string("SELECT COUNT(*), COALESCE(SUM(size), 0) FROM uploads WHERE ") + column +
                             " = ? AND created_at >= ?");
        st.bindAll(value, since);
        st.step();
        return std::pair<std::int64_t, std::int64_t>(st.int64(0), st.int64(1));
    };
    auto [files, bytes] = used("ip", ip);
    // With the defaults, 100 files from this address this hour gives 101 > 100 and a 429. Likewise
    // 900 MiB already used plus a 200 MiB file passes the 1024 MiB limit.
    if (files + 1 > quota.filesPerAddress || bytes + size > quota.bytesPerAddress)
        throw http::HttpError(429, "上传过于频繁，请稍后再试");
    // The per-conversation quota is checked only when the upload names a conversation.
    if (!conversationId.empty()) {
        auto [convFiles, convBytes] = used("conversation_id", conversationId);
        if (convFiles + 1 > quota.filesPerConversation || convBytes + size > quota.bytesPerConversation)
            throw http::HttpError(429, "本次会话上传的文件过多，请稍后再试");
    }
}

void noteUploadOrigin(store::Connection& db, std::string_view name, const std::string& ip,
                      const std::string& conversationId) {
    db.exec("UPDATE uploads SET ip = ?, conversation_id = ? WHERE name = ?", ip, conversationId, std::string(name));
}

void markUploadReferenced(store::Connection& db, std::string_view mediaUrl) {
    if (mediaUrl.empty()) return;
    // Only URLs that resolve to a stored upload are marked, and the referenced = 0 condition makes
    // repeated calls write nothing.
    if (auto upload = findUploadByUrl(db, mediaUrl))
        db.exec("UPDATE uploads SET referenced = 1 WHERE name = ? AND referenced = 0", upload->name);
}

UpkeepResult cleanUploads(store::Connection& db, const std::filesystem::path& dataDir, jobs::TimePoint now) {
    UpkeepResult result;
    std::vector<std::string> names;
    {
        // Anonymous files that no message refers to a day after their upload.
        auto st = db.prepare("SELECT name FROM uploads WHERE referenced = 0 AND tenant_id IS NULL AND created_at < ? "
                             "ORDER BY created_at LIMIT 1000");
        // The first pass takes anonymous uploads still unreferenced 24 hours after creation,
        // oldest first, at most 1000 per round; the rest wait for later rounds. Names are
        // collected and the statement closed before any row is deleted.
        st.bindAll(utcText(now - std::chrono::hours(24)));
        while (st.step()) names.push_back(st.text(0));
    }
    for (const auto& name : names) removeUpload(db, dataDir, name);
    result.unreferenced = static_cast<int>(names.size());

    std::vector<std::int64_t> tenants;
    {
        auto st = db.prepare("SELECT id FROM tenants WHERE id > 0");
        while (st.step()) tenants.push_back(st.int64(0));
    }
    for (auto tenant : tenants) {
        auto settings = tenantSettings(db, tenant);
        std::int64_t days = 180;
        // The setting may be a number or a numeric string. Text that atoll cannot read gives 0,
        // which, like any value below 1, skips the tenant.
        if (auto* v = settings.if_contains("log_retention_days")) {
            if (v->is_int64()) days = v->as_int64();
            else if (v->is_string()) days = std::atoll(std::string(v->as_string()).c_str());
        }
        if (days < 1) continue;
        names.clear();
        auto st = db.prepare("SELECT u.name FROM uploads u JOIN conversations c ON c.id = u.conversation_id "
                             "WHERE c.tenant_id = ? AND u.conversation_id <> '' AND u.created_at < ? LIMIT 1000");
        // This pass ignores the referenced flag: every upload in one of the tenant's conversations
        // older than days × 24 hours goes, at most 1000 per tenant per round. For example, 30 days
        // puts the cutoff 720 hours before now.
        st.bindAll(tenant, utcText(now - std::chrono::hours(24 * days)));
        while (st.step()) names.push_back(st.text(0));
        for (const auto& name : names) removeUpload(db, dataDir, name);
        result.expired += static_cast<int>(names.size());
    }
    return result;
}

} // namespace qvo::conversation

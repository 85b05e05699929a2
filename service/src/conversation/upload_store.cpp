/*
 * Checks uploaded files, stores them under random names in the data directory's uploads folder,
 * records them in the uploads table, and finds them again by name or address. inspectHead checks
 * the size and the sniffed type and builds the record. keep writes through a temporary file,
 * renames it and inserts the row, removing the file again if the insert fails. storeUpload takes
 * content held in memory; storeUploadPart also takes content lying in a spooled file at an offset.
 * Lookups accept only names of the generated shape.
 */
#include "conversation/upload_store.h"

#include "conversation/file_sniff.h"
#include "http/error.h"
#include "store/database.h"

#include <sodium.h>

#include <algorithm>
#include <fstream>
#include <system_error>

namespace qvo::conversation {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kUrlPrefix = "/api/uploads/";

// sodium_bin2hex writes a terminating NUL, hence the extra byte that pop_back removes; 16 random
// bytes give the 32 hex digits isGeneratedName expects.
std::string randomHex(std::size_t bytes) {
    std::vector<unsigned char> raw(bytes);
    randombytes_buf(raw.data(), raw.size());
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), raw.data(), raw.size());
    hex.pop_back();
    return hex;
}

// Generated names are 32 lower-case hex digits, a dot and a short lower-case extension.
bool isGeneratedName(std::string_view name) {
    auto dot = name.find('.');
    // Exactly 32 characters before the first dot and 1 to 8 extension characters, so sizes 34 to
    // 41; a second dot fails the character check below.
    if (dot != 32 || name.size() > 32 + 1 + 8 || name.size() < 34) return false;
    for (size_t i = 0; i < name.size(); ++i) {
        char c = name[i];
        if (i == dot) continue;
        bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z');
        // Before the dot only 0–9 and a–f pass; the extension may use any lower-case letter or
        // digit.
        if (!ok || (i < dot && c > 'f')) return false;
    }
    return true;
}

std::optional<StoredUpload> readRow(store::Connection& db, std::string_view name) {
    auto st = db.prepare("SELECT name, mime, media_type, file_name, size, tenant_id FROM uploads WHERE name = ?");
    st.bindAll(name);
    if (!st.step()) return std::nullopt;
    StoredUpload u;
    u.name = st.text(0);
    u.url = std::string(kUrlPrefix) + u.name;
    u.mime = st.text(1);
    u.mediaType = st.text(2);
    u.fileName = st.text(3);
    u.size = st.int64(4);
    u.tenantId = st.optInt64(5);
    return u;
}

} // namespace

std::string cleanFileName(std::string_view name) {
    // Keeps only the part after the last slash or backslash, so "../../.env" becomes ".env" and
    // then, after the leading-dot trim, "env".
    auto slash = name.find_last_of("/\\");
    if (slash != std::string_view::npos) name.remove_prefix(slash + 1);
    std::string out;
    for (unsigned char c : name) {
        if (c < 0x20 || c == 0x7F || c == '"' || c == '<' || c == '>') continue;
        out.push_back(static_cast<char>(c));
    }
    // Cut at 120 bytes without splitting a UTF-8 character.
    if (out.size() > 120) {
        size_t cut = 120;
        while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) --cut;
        out.resize(cut);
    }
    while (!out.empty() && (out.front() == '.' || out.front() == ' ')) out.erase(out.begin());
    // A name made up only of dropped or trimmed characters falls back to "file".
    if (out.empty()) out = "file";
    return out;
}

fs::path uploadPath(const fs::path& dataDir, std::string_view name) {
    // Any other name, including one with separators or "..", yields an empty path instead of a
    // location under the data directory.
    if (!isGeneratedName(name)) return {};
    return dataDir / "uploads" / std::string(name);
}

namespace {
StoredUpload inspectHead(std::string_view head, std::uint64_t size, std::string_view clientFileName,
                         const UploadRules& rules) {
    // The size is checked before sniffing, so empty or oversized input fails first; the sniffer
    // sees at most the first 4096 bytes.
    if (size > rules.maxBytes) throw http::HttpError(413, rules.tooLargeDetail);
    if (size == 0) throw http::HttpError(400, "文件为空");
    const std::string fileName = cleanFileName(clientFileName);
    auto type = sniffFileType(head.substr(0, std::min<size_t>(head.size(), 4096)), fileName);
    if (!type) throw http::HttpError(400, "不支持的文件类型");
    // An empty mediaTypes list accepts every type the sniffer recognises.
    if (!rules.mediaTypes.empty() &&
        std::find(rules.mediaTypes.begin(), rules.mediaTypes.end(), type->mediaType) == rules.mediaTypes.end()) {
        throw http::HttpError(400, "不支持的文件类型");
    }
    StoredUpload u;
    u.name = randomHex(16) + "." + type->extension;
    u.url = std::string(kUrlPrefix) + u.name;
    u.mediaType = type->mediaType;
    u.mime = type->mime;
    u.fileName = fileName;
    u.size = static_cast<std::int64_t>(size);
    return u;
}
} // namespace

StoredUpload inspectUpload(std::string_view content, std::string_view clientFileName, const UploadRules& rules) {
    return inspectHead(content.substr(0, std::min<size_t>(content.size(), 4096)), content.size(), clientFileName, rules);
}

void recordUpload(store::Connection& db, const StoredUpload& u, std::optional<std::int64_t> uploaderId) {
    db.exec("INSERT INTO uploads (name, tenant_id, uploader_id, mime, media_type, file_name, size, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, strftime('%Y-%m-%dT%H:%M:%S', 'now'))",
            u.name, u.tenantId, uploaderId, u.mime, u.mediaType, u.fileName, u.size);
}

namespace {
// Writes the file under its generated name (through a ".part" file renamed at the end) and records it.
template <typename Write>
StoredUpload keep(store::Connection& db, const fs::path& dataDir, StoredUpload u, std::optional<std::int64_t> uploaderId,
                  Write&& write) {
    const fs::path dir = dataDir / "uploads";
    std::error_code ec;
    fs::create_directories(dir, ec);
    const fs::path finalPath = dir / u.name;
    const fs::path tmpPath = dir / (u.name + ".part");
    {
        std::ofstream out(tmpPath, std::ios::binary | std::ios::trunc);
        // A failed write or a stream error removes the partial file and answers 500, so a broken
        // upload never takes the final name.
        if (!write(out) || !out) {
            out.close();
            fs::remove(tmpPath, ec);
            throw http::HttpError(500, "文件保存失败");
        }
    }
    fs::rename(tmpPath, finalPath, ec);
    if (ec) {
        fs::remove(tmpPath, ec);
        throw http::HttpError(500, "文件保存失败");
    }
    try {
        recordUpload(db, u, uploaderId);
    } catch (...) {
        fs::remove(finalPath, ec);
        throw;
    }
    return u;
}
} // namespace

StoredUpload storeUpload(store::Connection& db, const fs::path& dataDir, std::string_view content,
                         std::string_view clientFileName, std::optional<std::int64_t> tenantId,
                         std::optional<std::int64_t> uploaderId, const UploadRules& rules) {
    StoredUpload u = inspectUpload(content, clientFileName, rules);
    u.tenantId = tenantId;
    return keep(db, dataDir, std::move(u), uploaderId, [&](std::ofstream& out) {
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        return static_cast<bool>(out);
    });
}

StoredUpload storeUploadPart(store::Connection& db, const fs::path& dataDir, const http::FormFile& part,
                             std::optional<std::int64_t> tenantId, std::optional<std::int64_t> uploaderId,
                             const UploadRules& rules) {
    // A part without a source file holds its bytes in memory and goes through storeUpload.
    if (part.source.empty())
        return storeUpload(db, dataDir, part.data, part.fileName, tenantId, uploaderId, rules);
    // Checking uses the part's head bytes and declared length rather than reading the whole
    // content.
    StoredUpload u = inspectHead(part.head, part.length, part.fileName, rules);
    u.tenantId = tenantId;
    return keep(db, dataDir, std::move(u), uploaderId, [&](std::ofstream& out) {
        std::ifstream in(part.source, std::ios::binary);
        in.seekg(static_cast<std::streamoff>(part.offset));
        std::vector<char> buffer(256 * 1024);
        std::uint64_t left = part.length;
        while (left > 0 && in) {
            const auto n = static_cast<std::streamsize>(std::min<std::uint64_t>(left, buffer.size()));
            in.read(buffer.data(), n);
            // A short read, when the file ends before offset plus length, fails the write, so a
            // truncated copy is never kept.
            if (in.gcount() != n) return false;
            out.write(buffer.data(), n);
            left -= static_cast<std::uint64_t>(n);
        }
        return left == 0 && static_cast<bool>(out);
    });
}

std::optional<StoredUpload> findUpload(store::Connection& db, std::string_view name) {
    // The name is checked before any query, so malformed names never reach the database.
    if (!isGeneratedName(name)) return std::nullopt;
    return readRow(db, name);
}

std::optional<StoredUpload> findUploadByUrl(store::Connection& db, std::string_view url) {
    // Accept the path alone or a full address of this service.
    auto pos = url.find(kUrlPrefix);
    if (pos == std::string_view::npos) return std::nullopt;
    if (pos != 0) {
        auto scheme = url.substr(0, pos);
        if (!(scheme.starts_with("http://") || scheme.starts_with("https://")) ||
            scheme.find('/', scheme.find("//") + 2) != std::string_view::npos) {
            return std::nullopt;
        }
    }
    return findUpload(db, url.substr(pos + kUrlPrefix.size()));
}

} // namespace qvo::conversation

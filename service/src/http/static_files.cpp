/*
 * Maps decoded request path segments to files under a root directory and builds file Responses for
 * them. resolveUnder is the single gate: it rejects hidden or separator-bearing segments, then
 * requires a regular file whose canonical path lies under the canonical root, so symlinks leading
 * out of the root fail. serveStatic tries several candidate paths for the client build, picks a
 * precompressed sibling and sets caching and framing headers. serveDataFile splits a stored
 * relative path and sends everything except non-SVG media as an attachment.
 */
#include "http/static_files.h"

#include "http/compression.h"
#include "http/error.h"

#include <boost/beast/core/string.hpp>

#include <algorithm>
#include <map>
#include <system_error>

namespace qvo::http {

namespace fs = std::filesystem;

namespace {
// Hidden files (".env", ".git/…") are never served, nor anything under a hidden folder.
bool segmentSafe(const std::string& s) {
    if (s.empty() || s.front() == '.')
        return false;
    // Forbids '/', '\\', NUL and ':' inside one segment; the explicit length 4 is what keeps the
    // NUL in the set.
    return s.find_first_of(std::string_view("/\\\0:", 4)) == std::string::npos;
}

bool isInside(const fs::path& root, const fs::path& candidate) {
    std::error_code ec;
    // weakly_canonical resolves symlinks and "..", so a link pointing out of root produces a path
    // outside realRoot. Any filesystem error refuses.
    fs::path realRoot = fs::weakly_canonical(root, ec);
    if (ec)
        return false;
    fs::path real = fs::weakly_canonical(candidate, ec);
    if (ec)
        return false;
    auto rel = real.lexically_relative(realRoot);
    // With root /srv/www, the file /srv/www/a/b.js gives "a/b.js" and passes, while /srv/x.txt
    // gives "../x.txt" and is refused.
    return !rel.empty() && *rel.begin() != ".." && !rel.is_absolute();
}

bool isRegularFile(const fs::path& p) {
    std::error_code ec;
    // The error-code overload turns a missing or unreadable path into false instead of an
    // exception.
    return fs::is_regular_file(p, ec);
}

bool isMedia(const std::string& type) {
    // SVG also counts as media here; serveDataFile tests for it separately.
    return type.starts_with("image/") || type.starts_with("audio/") || type.starts_with("video/");
}
} // namespace

std::optional<fs::path> resolveUnder(const fs::path& root, const std::vector<std::string>& segments) {
    fs::path p = root;
    for (const auto& s : segments) {
        // Checked before anything touches the disk.
        if (!segmentSafe(s))
            return std::nullopt;
        p /= s;
    }
    // The path must be a regular file (after following symlinks) and its canonical location must
    // lie inside root.
    if (!isRegularFile(p) || !isInside(root, p))
        return std::nullopt;
    return p;
}

std::string contentTypeFor(const fs::path& file) {
    static const std::map<std::string, std::string> types{
        {".html", "text/html; charset=utf-8"},  {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"}, {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},    {".json", "application/json; charset=utf-8"},
        {".map", "application/json; charset=utf-8"}, {".txt", "text/plain; charset=utf-8"},
        {".csv", "text/csv; charset=utf-8"},    {".svg", "image/svg+xml"},
        {".png", "image/png"},                  {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},                {".gif", "image/gif"},
        {".webp", "image/webp"},                {".ico", "image/x-icon"},
        {".bmp", "image/bmp"},                  {".woff", "font/woff"},
        {".woff2", "font/woff2"},               {".ttf", "font/ttf"},
        {".wav", "audio/wav"},                  {".mp3", "audio/mpeg"},
        {".ogg", "audio/ogg"},                  {".webm", "video/webm"},
        {".mp4", "video/mp4"},                  {".pdf", "application/pdf"},
        {".xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
        {".docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
        {".zip", "application/zip"},            {".wasm", "application/wasm"},
    };
    std::string ext = file.extension().string();
    // The extension is lower-cased so "LOGO.PNG" maps like "logo.png". Unknown or missing
    // extensions fall back to application/octet-stream.
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    auto it = types.find(ext);
    return it == types.end() ? "application/octet-stream" : it->second;
}

Response serveStatic(const fs::path& root, const std::vector<std::string>& segments, const HttpRequest& request) {
    std::optional<fs::path> found;
    // This is the same test as segmentSafe except that empty segments pass, since a trailing slash
    // produces one. An unsafe path skips every lookup, including the index fallback, and ends in
    // 404.
    bool unsafe = std::any_of(segments.begin(), segments.end(), [](const std::string& s) {
        return s.starts_with('.') || s.find_first_of(std::string_view("/\\\0:", 4)) != std::string::npos;
    });
    if (!unsafe) {
        // A trailing slash ("/admin/") gives an empty last segment: treat it as the folder.
        std::vector<std::string> parts(segments);
        while (!parts.empty() && parts.back().empty())
            parts.pop_back();
        // A request for "/" leaves parts empty and goes straight to the index fallback.
        if (!parts.empty()) {
            // Candidates in order, for "/admin/users": admin/users, admin/users.html,
            // admin/users/index.html.
            found = resolveUnder(root, parts);
            if (!found) {
                auto withHtml = parts;
                withHtml.back() += ".html";
                found = resolveUnder(root, withHtml);
            }
            if (!found) {
                auto withIndex = parts;
                withIndex.push_back("index.html");
                found = resolveUnder(root, withIndex);
            }
        }
        // Single-page fallback: any unknown safe path gets the root index.html. A 404 here means
        // the path was unsafe or index.html itself is missing.
        if (!found)
            found = resolveUnder(root, {"index.html"});
    }
    if (!found)
        return errorResponse(404, "文件不存在");

    Response r;
    r.contentType = contentTypeFor(*found);
    r.file = *found;
    // A precompressed sibling of the build in the coding the client prefers (Brotli, else gzip).
    if (auto coding = preferredCoding(request); coding != ContentCoding::identity) {
        const bool brotli = coding == ContentCoding::brotli;
        // app.js becomes app.js.br or app.js.gz. The sibling must itself be a regular file inside
        // root, and contentType keeps the original file's type.
        fs::path packed = found->string() + (brotli ? ".br" : ".gz");
        if (isRegularFile(packed) && isInside(root, packed)) {
            r.file = packed;
            r.header("Content-Encoding", brotli ? "br" : "gzip");
        }
    }
    // Sent whether or not a sibling was chosen, because the file chosen depends on
    // Accept-Encoding.
    r.header("Vary", "Accept-Encoding");
    // Files whose first request segment is "assets" get a one-year immutable cache. Everything
    // else, the index fallback included, must revalidate.
    bool hashedAsset = !segments.empty() && segments.front() == "assets";
    r.header("Cache-Control", hashedAsset ? "public, max-age=31536000, immutable" : "no-cache");
    r.header("X-Content-Type-Options", "nosniff");
    // The console and the workbench may only be framed by this origin; the chat page is embedded
    // in tenants' sites and stays frameable.
    if (!segments.empty() && (segments.front() == "admin" || segments.front() == "agent"))
        r.header("Content-Security-Policy", "frame-ancestors 'self'");
    return r;
}

Response serveDataFile(const fs::path& dataDir, std::string_view relativePath) {
    std::vector<std::string> segments;
    std::string_view rest = relativePath;
    // Splits on '/': "uploads/1/abc.png" gives uploads, 1, abc.png. "a//b" keeps an empty segment,
    // which resolveUnder refuses.
    while (!rest.empty()) {
        auto slash = rest.find('/');
        segments.emplace_back(rest.substr(0, slash));
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
    // An empty relative path gives no segments and a 404 without touching the disk.
    auto found = segments.empty() ? std::nullopt : resolveUnder(dataDir, segments);
    if (!found)
        return errorResponse(404, "文件不存在");
    Response r;
    r.contentType = contentTypeFor(*found);
    // SVG can carry script: never show it inline from the service origin.
    if (!isMedia(r.contentType) || r.contentType == "image/svg+xml")
        r.header("Content-Disposition", "attachment");
    r.header("X-Content-Type-Options", "nosniff");
    // Unlike serveStatic, no precompressed sibling and no Cache-Control header are set here.
    r.file = *found;
    return r;
}

} // namespace qvo::http

/*
 * Looks up embedded Brotli-compressed assets by path, decompresses them, and chooses a
 * Content-Type from the file extension. find binary-searches a table that must be sorted by path.
 * resolve tries page-style variants through find and falls back to /index.html, so a client route
 * with no file still gets the entry page. Decompression must produce exactly the recorded size, or
 * no result is returned.
 */
#include "asset_table.h"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>

namespace qvo {

// lower_bound requires m_entries sorted ascending in string_view order. The returned pointer
// points into the table.
const AssetEntry *AssetTable::find(std::string_view path) const {
    auto it = std::lower_bound(m_entries.begin(), m_entries.end(), path,
                               [](const AssetEntry &e, std::string_view p) { return e.path < p; });
    return (it != m_entries.end() && it->path == path) ? &*it : nullptr;
}

// Tries the exact path, then path + ".html", then the directory index. "/docs" tries "/docs",
// "/docs.html" and "/docs/index.html", while "/docs/" ends with "/docs/index.html". An empty path
// goes straight to /index.html, and null is returned only if that is absent too.
const AssetEntry *AssetTable::resolve(std::string_view path) const {
    if (!path.empty()) {
        if (const AssetEntry *e = find(path))
            return e;
        const std::string p(path);
        if (const AssetEntry *e = find(p + ".html"))
            return e;
        const std::string index = p.back() == '/' ? p + "index.html" : p + "/index.html";
        if (const AssetEntry *e = find(index))
            return e;
    }
    return find("/index.html");
}

std::optional<QByteArray> decompressAsset(const AssetEntry &entry) {
    // The output is sized from rawSize. The decoder cannot write past it, and the size check
    // rejects shorter output.
    QByteArray out(static_cast<qsizetype>(entry.rawSize), Qt::Uninitialized);
    size_t decodedSize = out.size();
    const BrotliDecoderResult result = BrotliDecoderDecompress(entry.size, entry.data, &decodedSize,
                                                               reinterpret_cast<uint8_t *>(out.data()));
    if (result != BROTLI_DECODER_RESULT_SUCCESS || decodedSize != entry.rawSize)
        return std::nullopt;
    return out;
}

// Only the extension of the last path segment counts, compared lowercase. "/a.b/app.JS" maps to
// ".js", while "/a.b/c" has no dot after its slash and gets application/octet-stream.
QByteArray contentTypeFor(std::string_view path) {
    static constexpr std::array<std::pair<std::string_view, std::string_view>, 22> types{{
        {".html", "text/html; charset=utf-8"},
        {".htm", "text/html; charset=utf-8"},
        {".js", "text/javascript; charset=utf-8"},
        {".mjs", "text/javascript; charset=utf-8"},
        {".css", "text/css; charset=utf-8"},
        {".json", "application/json"},
        {".map", "application/json"},
        {".txt", "text/plain; charset=utf-8"},
        {".svg", "image/svg+xml"},
        {".png", "image/png"},
        {".jpg", "image/jpeg"},
        {".jpeg", "image/jpeg"},
        {".gif", "image/gif"},
        {".webp", "image/webp"},
        {".ico", "image/x-icon"},
        {".woff2", "font/woff2"},
        {".woff", "font/woff"},
        {".ttf", "font/ttf"},
        {".wasm", "application/wasm"},
        {".mp3", "audio/mpeg"},
        {".wav", "audio/wav"},
        {".webmanifest", "application/manifest+json"},
    }};
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    if (dot != std::string_view::npos) {
        std::string ext(name.substr(dot));
        std::transform(ext.begin(), ext.end(), ext.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        for (const auto &[suffix, type] : types)
            if (ext == suffix)
                return QByteArray(type.data(), static_cast<qsizetype>(type.size()));
    }
    return QByteArrayLiteral("application/octet-stream");
}

} // namespace qvo

/*
 * Compresses in-memory answer bodies. compressAnswer filters out files, bodyless statuses, HEAD
 * requests, small or non-text bodies and already-encoded answers. preferredCoding reads
 * Accept-Encoding, compressIn dispatches to brotliCompress or gzipCompress, and markCompressed
 * sets the headers; markCompressed is also usable for bodies that arrive already compressed.
 */
#include "http/compression.h"

#include <brotli/encode.h>
#include <zlib.h>

#include <boost/algorithm/string/trim.hpp>
#include <boost/beast/core/string.hpp>

#include <stdexcept>

namespace qvo::http {

namespace {

// Quality and window of the on-the-fly Brotli: fast enough to run on every list answer of the
// workbench (the built client's siblings are made at quality 11 once, at build time).
constexpr int kBrotliQuality = 4;
// Brotli's lgwin: a 2^18-byte window.
constexpr int kBrotliWindow = 18;
// A middle point of zlib's 1–9 scale.
constexpr int kGzipLevel = 5;

// A prefix match, so types with parameters such as "; charset=utf-8" still qualify; the match is
// case-sensitive.
bool isCompressibleType(std::string_view type) {
    return type.starts_with("application/json") || type.starts_with("text/") ||
           type.starts_with("application/javascript") || type.starts_with("image/svg+xml");
}

bool hasHeader(const Response& response, std::string_view name) {
    for (const auto& [key, value] : response.headers) {
        if (boost::beast::iequals(key, name)) return true;
    }
    return false;
}

} // namespace

ContentCoding preferredCoding(const HttpRequest& request) {
    auto it = request.find(beast_http::field::accept_encoding);
    if (it == request.end()) return ContentCoding::identity;
    bool brotli = false;
    bool gzip = false;
    // Example: "gzip;q=0.5, br;q=0" skips br and picks gzip. Brotli wins over gzip whenever its q
    // is above 0, whatever the two weights. An unparsable q counts as 0, "*" enables gzip only,
    // and parameters other than q are ignored.
    std::string_view list = it->value();
    while (!list.empty()) {
        auto comma = list.find(',');
        std::string_view item = list.substr(0, comma);
        list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
        auto semicolon = item.find(';');
        std::string name(item.substr(0, semicolon));
        boost::algorithm::trim(name);
        double q = 1.0;
        if (semicolon != std::string_view::npos) {
            std::string param(item.substr(semicolon + 1));
            boost::algorithm::trim(param);
            if (param.size() > 2 && (param[0] == 'q' || param[0] == 'Q') && param[1] == '=') {
                try {
                    q = std::stod(param.substr(2));
                } catch (const std::exception&) {
                    q = 0;
                }
            }
        }
        if (q <= 0) continue;
        if (boost::beast::iequals(name, "br")) brotli = true;
        else if (boost::beast::iequals(name, "gzip") || boost::beast::iequals(name, "x-gzip") || name == "*") gzip = true;
    }
    if (brotli) return ContentCoding::brotli;
    return gzip ? ContentCoding::gzip : ContentCoding::identity;
}

std::string brotliCompress(std::string_view data) {
    // The buffer is sized to the library's worst case so a single call always has room; size is
    // updated to the real length.
    std::string out(BrotliEncoderMaxCompressedSize(data.size()), '\0');
    std::size_t size = out.size();
    if (!BrotliEncoderCompress(kBrotliQuality, kBrotliWindow, BROTLI_MODE_TEXT, data.size(),
                               reinterpret_cast<const uint8_t*>(data.data()), &size,
                               reinterpret_cast<uint8_t*>(out.data()))) {
        throw std::runtime_error("brotli compression failed");
    }
    out.resize(size);
    return out;
}

std::string gzipCompress(std::string_view data) {
    z_stream z{};
    // windowBits 15 + 16: a gzip wrapper instead of zlib's.
    if (deflateInit2(&z, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        throw std::runtime_error("gzip compression failed");
    // deflateBound plus 32 bytes of margin lets one Z_FINISH call finish; if it does not, rc is
    // not Z_STREAM_END and the function throws.
    std::string out(deflateBound(&z, data.size()) + 32, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    z.avail_in = static_cast<uInt>(data.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    const int rc = deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    // The stream is freed before any throw.
    deflateEnd(&z);
    if (rc != Z_STREAM_END) throw std::runtime_error("gzip compression failed");
    return out;
}

void compressAnswer(const HttpRequest& request, Response& response) {
    if (response.file || response.status == 204 || response.status == 304 || request.method() == Verb::head) return;
    if (response.body.size() < kCompressFrom || !isCompressibleType(response.contentType)) return;
    if (hasHeader(response, "Content-Encoding")) return;
    // Vary is set before the coding check, so an uncompressed answer to a qualifying request also
    // varies on Accept-Encoding.
    response.header("Vary", "Accept-Encoding");
    const auto coding = preferredCoding(request);
    if (coding == ContentCoding::identity) return;
    std::string packed = compressIn(coding, response.body);
    // The compressed form is kept only when it is strictly smaller.
    if (packed.size() >= response.body.size()) return;
    response.body = std::move(packed);
    markCompressed(response, coding);
}

std::string compressIn(ContentCoding coding, std::string_view data) {
    return coding == ContentCoding::brotli ? brotliCompress(data) : gzipCompress(data);
}

void markCompressed(Response& response, ContentCoding coding) {
    response.header("Content-Encoding", coding == ContentCoding::brotli ? "br" : "gzip");
    // Vary is not added a second time when it is already present.
    if (!hasHeader(response, "Vary")) response.header("Vary", "Accept-Encoding");
}

} // namespace qvo::http

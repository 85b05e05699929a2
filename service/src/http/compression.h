#pragma once
// Answers leave compressed when the client accepts it: Brotli, else gzip, for text answers (JSON,
// text, scripts) of at least kCompressFrom bytes held in memory. Files on disk are left to their
// precompressed siblings (see static_files).
#include "http/response.h"
#include "http/types.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace qvo::http {

enum class ContentCoding { identity, brotli, gzip };

// Below this size the header and the work cost more than the bytes saved.
inline constexpr std::size_t kCompressFrom = 1024;

// The coding to answer in, from the request's Accept-Encoding (q-values respected, "br" preferred).
ContentCoding preferredCoding(const HttpRequest& request);

// Compresses the body in place and sets Content-Encoding and Vary, when worth it and accepted.
void compressAnswer(const HttpRequest& request, Response& response);

std::string brotliCompress(std::string_view data);
std::string gzipCompress(std::string_view data);
// The data in `coding` (Brotli or gzip).
std::string compressIn(ContentCoding coding, std::string_view data);
// For a body already in `coding` (Brotli or gzip): sets Content-Encoding and Vary.
void markCompressed(Response& response, ContentCoding coding);

} // namespace qvo::http

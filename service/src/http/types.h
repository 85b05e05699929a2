/*
 * The shared request type, the verb alias and body-size caps: 2 MiB for JSON bodies and 50 MiB for
 * uploads.
 */
#pragma once
#include <boost/beast/http.hpp>

#include <cstddef>

namespace qvo::http {

namespace beast_http = boost::beast::http;
using HttpRequest = beast_http::request<beast_http::string_body>;
using Verb = beast_http::verb;

inline constexpr std::size_t kJsonBodyLimit = 2 * 1024 * 1024;
inline constexpr std::size_t kUploadBodyLimit = 50 * 1024 * 1024;

} // namespace qvo::http

/*
 * Decides which cross-origin callers may read an answer and writes the CORS headers. originAllowed
 * is the single test; applyCors echoes an allowed origin back, or sends a wildcard on anyOrigin
 * routes, and preflight reuses applyCors before adding the method, header and cache-age lists.
 */
#include "http/cors.h"

#include <algorithm>

namespace qvo::http {

namespace {
constexpr std::string_view kDesktopOrigin = "qvo://app";

std::string originOf(const HttpRequest& request) {
    auto it = request.find(beast_http::field::origin);
    return it == request.end() ? std::string() : std::string(it->value());
}
} // namespace

bool originAllowed(const Config& config, std::string_view origin) {
    if (origin.empty())
        return false;
    // The desktop origin passes even when config.corsOrigins is empty.
    if (origin == kDesktopOrigin)
        return true;
    return std::find(config.corsOrigins.begin(), config.corsOrigins.end(), origin) != config.corsOrigins.end();
}

void applyCors(const Config& config, const HttpRequest& request, bool anyOrigin, Response& response) {
    auto origin = originOf(request);
    if (origin.empty())
        return;
    if (originAllowed(config, origin))
        response.header("Access-Control-Allow-Origin", origin);
    else if (anyOrigin)
        response.header("Access-Control-Allow-Origin", "*");
    else
        return;
    // The answer now depends on the Origin header, so caches must not serve one origin's copy to
    // another.
    response.header("Vary", "Origin");
    response.header("Access-Control-Expose-Headers", "Content-Disposition");
}

Response preflight(const Config& config, const HttpRequest& request, bool anyOrigin) {
    Response r;
    r.status = 204;
    r.contentType.clear();
    auto origin = originOf(request);
    // A refused origin gets a bare 204 with no method or header lists, so the preflight fails.
    if (origin.empty() || (!originAllowed(config, origin) && !anyOrigin))
        return r; // no CORS headers: the browser refuses the real request
    applyCors(config, request, anyOrigin, r);
    r.header("Access-Control-Allow-Methods", "GET, POST, PUT, PATCH, DELETE, OPTIONS");
    r.header("Access-Control-Allow-Headers", "Authorization, Content-Type, X-Requested-With");
    r.header("Access-Control-Max-Age", "600");
    return r;
}

} // namespace qvo::http

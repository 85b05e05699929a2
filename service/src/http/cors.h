#pragma once
// Cross-origin calls: the desktop origin qvo://app and configured origins may call every route;
// routes marked anyOrigin (public widget data) answer any origin. No cookies are used, so no
// credentials are ever allowed.
#include "config.h"
#include "http/response.h"
#include "http/types.h"

#include <string>

namespace qvo::http {

bool originAllowed(const Config& config, std::string_view origin);
// Adds the CORS headers to a response when the request's origin may read it.
void applyCors(const Config& config, const HttpRequest& request, bool anyOrigin, Response& response);
// The answer to a preflight OPTIONS request.
Response preflight(const Config& config, const HttpRequest& request, bool anyOrigin);

} // namespace qvo::http

#pragma once
// Turns one parsed request into a response: CORS preflight, /api routes (token, role, JSON body,
// handler, errors) and, for any other GET, the built client.
#include "http/response.h"
#include "http/types.h"
#include "http/websocket.h"

#include <map>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qvo {
struct Services;
}

namespace qvo::http {

struct Target {
    bool valid = false;
    std::string path;                       // decoded path, no query
    std::vector<std::string> segments;      // decoded path segments
    std::map<std::string, std::string> query;
    bool isApi() const { return !segments.empty() && segments.front() == "api"; }
};

Target parseTarget(std::string_view target);

// What the route a request header names asks of the connection: its body limit (the JSON limit when
// no route matches) and whether its handler runs on the worker pool.
struct RouteTraits {
    std::size_t bodyLimit = kJsonBodyLimit;
    bool cpuHeavy = false;
    bool streamBody = false;
};
RouteTraits routeTraitsFor(const Services& services, const HttpRequest& request);

// `bodyFile`: where a streamed body was written (routes with streamBody); the request's own body is empty then.
Response dispatch(Services& services, const HttpRequest& request, const std::string& clientIp,
                  const std::filesystem::path& bodyFile = {});

// For an upgrade request: the handlers of the matching endpoint, or nullopt with `refusal` set.
std::optional<WsHandlers> acceptSocket(Services& services, const HttpRequest& request, const std::string& clientIp,
                                       Response& refusal);

// Logs one line to stderr (never with a query string).
void logLine(const std::string& line);

} // namespace qvo::http

/*
 * Turns one parsed request into a response. Non-API GET and HEAD requests go to root files or the
 * static directory. OPTIONS requests get a preflight built from the route the browser asks about.
 * Other API calls are matched by the router and run through handle, which identifies the
 * bearer-token user, checks the route's access rules, parses a JSON body and maps exceptions to
 * error statuses. dispatch then adds CORS headers and compression. routeTraitsFor repeats the
 * parse and match from the header alone, so the session can set its limits before the body
 * arrives; acceptSocket does the same matching and token step for upgrade requests.
 */
#include "http/dispatcher.h"

#include "audit/audit.h"
#include "auth/auth.h"
#include "http/compression.h"
#include "http/cors.h"
#include "http/root_files.h"
#include "http/static_files.h"
#include "services.h"

#include <boost/url/parse.hpp>

#include <cstdio>

namespace qvo::http {

namespace {
// Lets "/api/items/" match the same route as "/api/items": segments ["api","items",""] become
// ["api","items"]. At least one segment is always kept.
void stripTrailingEmpty(std::vector<std::string>& segments) {
    while (segments.size() > 1 && segments.back().empty())
        segments.pop_back();
}

// A missing Content-Type counts as JSON. Otherwise any type containing "json" is parsed; other
// types leave ctx.body unset for the handler.
bool wantsJson(const HttpRequest& request) {
    auto it = request.find(beast_http::field::content_type);
    if (it == request.end())
        return true;
    std::string_view type = it->value();
    return type.find("json") != std::string_view::npos;
}

Response handle(RequestContext& ctx, const HttpRequest& request, const Route& route) {
    try {
        // The user is identified on public routes too, so public handlers can still see who is
        // calling.
        auto token = auth::bearerToken(request);
        if (!token.empty())
            ctx.user = auth::identify(ctx.db(), token);
        if (!route.access.isPublic()) {
            if (!ctx.user)
                return errorResponse(401, detail_text::kUnauthorized);
            if (!route.access.allowsRole(ctx.user->role))
                return errorResponse(403, detail_text::kForbidden);
            // Accounts with tenantId 0 may only read on routes that refuse platform writes; GET
            // and HEAD pass, and every other verb gets 403.
            if (route.access.refusesPlatformWrites() && ctx.user->tenantId == 0 && route.method != Verb::get &&
                route.method != Verb::head)
                return errorResponse(403, detail_text::kPlatformTenant);
        }
        // The body is parsed only after the access checks pass, so a refused caller never costs a
        // JSON parse.
        if (!request.body().empty() && wantsJson(request)) {
            boost::system::error_code ec;
            ctx.body = boost::json::parse(request.body(), ec);
            if (ec)
                return errorResponse(400, detail_text::kBadJson);
        }
        return route.handler(ctx);
    } catch (const HttpError& e) {
        return errorResponse(e.status(), e.detail());
    } catch (const store::DbError& e) {
        logLine(std::string("error: ") + route.pattern + ": " + e.what());
        if (e.isConstraintUnique())
            return errorResponse(409, "数据已存在，请勿重复提交");
        return errorResponse(500, detail_text::kInternal);
    } catch (const std::exception& e) {
        logLine(std::string("error: ") + route.pattern + ": " + e.what());
        return errorResponse(500, detail_text::kInternal);
    } catch (...) {
        logLine("error: " + route.pattern + ": unknown exception");
        return errorResponse(500, detail_text::kInternal);
    }
}

Response runHandler(Services& services, const HttpRequest& request, const std::string& ip, const Target& target,
                    const Route& route, std::map<std::string, std::string> params, const std::filesystem::path& bodyFile) {
    RequestContext ctx(services, request, ip);
    ctx.bodyFile = bodyFile;
    ctx.path = target.path;
    ctx.params = std::move(params);
    ctx.query = target.query;
    auto response = handle(ctx, request, route);
    // Runs after handle, so every outcome is recorded with its final status, error responses
    // included.
    audit::recordWrite(ctx, route, response.status);
    return response;
}
} // namespace

void logLine(const std::string& line) {
    std::string out = line + '\n';
    std::fwrite(out.data(), 1, out.size(), stderr);
}

// Returns valid=false when the text is not origin-form. Example: "/api/a%20b?x=1&y" gives segments
// ["api","a b"], path "/api/a b" and query {x:"1", y:""}. A repeated key keeps its last value.
Target parseTarget(std::string_view text) {
    Target t;
    auto parsed = boost::urls::parse_origin_form(text);
    if (!parsed)
        return t;
    auto url = *parsed;
    for (auto segment : url.segments())
        t.segments.emplace_back(segment);
    t.path = "/";
    // A trailing empty segment leaves a trailing slash: ["api",""] gives "/api/".
    for (size_t i = 0; i < t.segments.size(); ++i)
        t.path += (i ? "/" : "") + t.segments[i];
    for (auto param : url.params())
        t.query[std::string(param.key)] = param.has_value ? std::string(param.value) : std::string();
    t.valid = true;
    return t;
}

RouteTraits routeTraitsFor(const Services& services, const HttpRequest& request) {
    auto target = parseTarget(request.target());
    // A non-API path or an unmatched route gets the default traits, with the JSON body limit.
    if (!target.valid || !target.isApi())
        return {};
    stripTrailingEmpty(target.segments);
    auto match = services.registry.router.match(request.method(), target.segments);
    if (!match.route)
        return {};
    return {match.route->bodyLimit, match.route->cpuHeavy, match.route->streamBody};
}

Response dispatch(Services& services, const HttpRequest& request, const std::string& ip,
                  const std::filesystem::path& bodyFile) {
    auto target = parseTarget(request.target());
    if (!target.valid)
        return errorResponse(400, "请求地址格式错误");
    const auto& config = services.config;

    if (!target.isApi()) {
        if (request.method() != Verb::get && request.method() != Verb::head)
            return errorResponse(405, detail_text::kMethodNotAllowed);
        // A single-segment path such as "/name" is first offered to rootFile; anything else, or no
        // root file, goes to the static directory.
        if (target.segments.size() == 1)
            if (auto file = rootFile(services, target.segments[0]))
                return *file;
        return serveStatic(config.staticDir, target.segments, request);
    }

    stripTrailingEmpty(target.segments);
    const auto& router = services.registry.router;
    if (request.method() == Verb::options) {
        auto it = request.find(beast_http::field::access_control_request_method);
        // The preflight looks up the route for the method the browser intends, with GET when that
        // header is absent. An unknown method string matches no route, so anyOrigin stays false.
        auto wanted = it == request.end() ? Verb::get : beast_http::string_to_verb(it->value());
        auto match = router.match(wanted, target.segments);
        return preflight(config, request, match.route && match.route->anyOrigin);
    }

    auto match = router.match(request.method(), target.segments);
    Response response;
    bool anyOrigin = false;
    if (!match.route) {
        // pathKnown separates "path exists under another method" (405) from "no such path" (404).
        response = match.pathKnown ? errorResponse(405, detail_text::kMethodNotAllowed)
                                   : errorResponse(404, detail_text::kNotFound);
    } else {
        anyOrigin = match.route->anyOrigin;
        response = runHandler(services, request, ip, target, *match.route, std::move(match.params), bodyFile);
    }
    // Error answers get CORS headers too, so a browser script can read their detail.
    applyCors(config, request, anyOrigin, response);
    compressAnswer(request, response);
    return response;
}

std::optional<WsHandlers> acceptSocket(Services& services, const HttpRequest& request, const std::string& ip,
                                       Response& refusal) {
    auto target = parseTarget(request.target());
    if (!target.valid) {
        refusal = errorResponse(400, "请求地址格式错误");
        return std::nullopt;
    }
    stripTrailingEmpty(target.segments);
    // Endpoints are tried in registry order, and only the first whose pattern matches is used. A
    // refusal from it ends the search and is not passed on to later endpoints.
    for (const auto& endpoint : services.registry.sockets) {
        PathPattern pattern(endpoint.pattern);
        // A fresh context for each pattern, since match writes the captured params into it.
        RequestContext ctx(services, request, ip);
        if (!pattern.match(target.segments, ctx.params))
            continue;
        ctx.path = target.path;
        ctx.query = target.query;
        try {
            auto token = auth::bearerToken(request);
            if (!token.empty())
                ctx.user = auth::identify(ctx.db(), token);
            return endpoint.accept(ctx);
        } catch (const HttpError& e) {
            refusal = errorResponse(e.status(), e.detail());
        } catch (const std::exception& e) {
            logLine(std::string("error: ") + endpoint.pattern + ": " + e.what());
            refusal = errorResponse(500, detail_text::kInternal);
        }
        return std::nullopt;
    }
    refusal = errorResponse(404, detail_text::kNotFound);
    return std::nullopt;
}

} // namespace qvo::http

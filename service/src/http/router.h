#pragma once
// Route tables: each domain lists its routes as rows of (method, path pattern, access, handler, help).
// Patterns are paths under /api with `{name}` segments, e.g. "/api/admin/agents/{id}".
#include "http/request_context.h"
#include "http/response.h"
#include "http/types.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <vector>

namespace qvo::http {

using Handler = std::function<Response(RequestContext&)>;

// Who may call a route.
class Access {
public:
    static Access open() { return Access(Kind::Public, {}); }         // no token needed
    static Access signedIn() { return Access(Kind::SignedIn, {}); }   // any valid token
    static Access roles(std::initializer_list<std::string> roles) { return Access(Kind::Roles, roles); }

    // Marks routes that change records belonging to one tenant: callers of the platform tenant (0),
    // which holds no agents, groups, replies or settings, are refused on every write.
    Access tenantScoped() const {
        Access copy = *this;
        copy.m_tenantScoped = true;
        return copy;
    }
    bool refusesPlatformWrites() const { return m_tenantScoped; }

    bool isPublic() const { return m_kind == Kind::Public; }
    bool allowsRole(const std::string& role) const;
    std::string describe() const;

private:
    enum class Kind { Public, SignedIn, Roles };
    Access(Kind kind, std::vector<std::string> roles) : m_kind(kind), m_roles(std::move(roles)) {}
    Kind m_kind;
    std::vector<std::string> m_roles;
    bool m_tenantScoped = false;
};

struct Route {
    Verb method;
    std::string pattern;
    Access access;
    Handler handler;
    std::string help;
    std::size_t bodyLimit = kJsonBodyLimit; // larger for multipart uploads (kUploadBodyLimit)
    bool anyOrigin = false;                 // answer cross-origin calls from any site (public widget data)
    bool cpuHeavy = false;                  // runs on the worker pool, see cpuHeavy() below
    // The body goes to a temporary file as it arrives instead of memory (RequestContext::bodyFile), so
    // large uploads from many clients at once keep the service's memory flat.
    bool streamBody = false;
};

// Marks a route whose handler keeps a processor busy for a long time (password hashing): it runs on the
// service's worker pool, so the IO threads go on serving other requests and socket events meanwhile.
inline Route cpuHeavy(Route route) {
    route.cpuHeavy = true;
    return route;
}

// Splits a pattern or a path into its segments; a pattern segment "{x}" matches any one segment.
class PathPattern {
public:
    explicit PathPattern(const std::string& pattern);
    bool match(const std::vector<std::string>& segments, std::map<std::string, std::string>& params) const;
    size_t size() const { return m_segments.size(); }

private:
    struct Segment {
        std::string text;
        bool isParam = false;
    };
    std::vector<Segment> m_segments;
};

class Router {
public:
    void add(Route route);
    void add(std::vector<Route> routes);

    struct Match {
        const Route* route = nullptr;
        bool pathKnown = false; // some route has this path, with another method (→ 405)
        std::map<std::string, std::string> params;
    };
    Match match(Verb method, const std::vector<std::string>& segments) const;

    // One line per route: "GET /api/profile/me [signed-in] — help".
    std::string describe() const;
    const std::vector<Route>& routes() const { return m_routes; }

private:
    std::vector<Route> m_routes;
    std::vector<PathPattern> m_patterns;
    // Route positions by their number of path segments (a path only matches patterns of its length), in
    // the order the routes were added.
    std::vector<std::vector<std::size_t>> m_bySize;
};

} // namespace qvo::http

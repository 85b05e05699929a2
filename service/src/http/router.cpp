/*
 * Implements route matching. Each Route added to a Router gets a parsed PathPattern at the same
 * index and is filed by its segment count, so match only tries patterns of the request path's
 * length. Among the patterns whose segments fit, a route of the right verb with the fewest
 * parameters wins, and pathKnown records that the path fitted some route under any verb, so a
 * caller can tell 405 from 404. Access decides which roles may call a route, and describe lists
 * the whole table.
 */
#include "http/router.h"

#include <algorithm>
#include <sstream>
#include <stdexcept>

namespace qvo::http {

bool Access::allowsRole(const std::string& role) const {
    switch (m_kind) {
    case Kind::Public:
    case Kind::SignedIn:
        return true;
    case Kind::Roles:
        // Only a role named in roles() passes, so an empty role list admits nobody.
        return std::find(m_roles.begin(), m_roles.end(), role) != m_roles.end();
    }
    // Reached only if m_kind holds a value outside the enum.
    return false;
}

std::string Access::describe() const {
    if (m_kind == Kind::Public)
        return "public";
    if (m_kind == Kind::SignedIn)
        return "signed-in";
    std::string out;
    for (const auto& r : m_roles)
        out += (out.empty() ? "" : ",") + r;
    return out;
}

PathPattern::PathPattern(const std::string& pattern) {
    if (pattern.empty() || pattern[0] != '/')
        throw std::invalid_argument("route pattern must start with '/': " + pattern);
    std::string_view rest(pattern);
    rest.remove_prefix(1);
    while (!rest.empty()) {
        auto slash = rest.find('/');
        std::string_view part = rest.substr(0, slash);
        Segment s;
        // A segment is a parameter only with at least one character between the braces, so "{}"
        // stays literal. "/api/x/{id}" yields literal "api", literal "x", then parameter "id". A
        // trailing slash adds no segment, and "/" alone gives none.
        if (part.size() > 2 && part.front() == '{' && part.back() == '}') {
            s.isParam = true;
            s.text = std::string(part.substr(1, part.size() - 2));
        } else {
            s.text = std::string(part);
        }
        m_segments.push_back(std::move(s));
        if (slash == std::string_view::npos)
            break;
        rest.remove_prefix(slash + 1);
    }
}

bool PathPattern::match(const std::vector<std::string>& segments, std::map<std::string, std::string>& params) const {
    if (segments.size() != m_segments.size())
        return false;
    for (size_t i = 0; i < segments.size(); ++i) {
        if (!m_segments[i].isParam && m_segments[i].text != segments[i])
            return false;
        // A parameter needs a non-empty segment, so a path ending in "/x/" (empty last segment)
        // does not fit "/x/{id}".
        if (m_segments[i].isParam && segments[i].empty())
            return false;
    }
    // Parameters are written only after every segment has fitted, so a failed match leaves the
    // caller's params map untouched.
    for (size_t i = 0; i < segments.size(); ++i)
        if (m_segments[i].isParam)
            params[m_segments[i].text] = segments[i];
    return true;
}

void Router::add(Route route) {
    // Only an identical method and pattern string counts as a duplicate.
    for (const auto& existing : m_routes)
        if (existing.method == route.method && existing.pattern == route.pattern)
            throw std::logic_error("route registered twice: " + route.pattern);
    // m_patterns stays index-aligned with m_routes, and m_bySize stores that shared index, taken
    // before the route is pushed.
    m_patterns.emplace_back(route.pattern);
    const auto size = m_patterns.back().size();
    // Grown so that slot `size` exists: a three-segment pattern needs four slots.
    if (m_bySize.size() <= size)
        m_bySize.resize(size + 1);
    m_bySize[size].push_back(m_routes.size());
    m_routes.push_back(std::move(route));
}

void Router::add(std::vector<Route> routes) {
    for (auto& r : routes)
        add(std::move(r));
}

Router::Match Router::match(Verb method, const std::vector<std::string>& segments) const {
    Match result;
    // Literal segments win over parameters: "/x/new" is preferred to "/x/{id}" when both exist.
    int bestParams = -1;
    // No pattern has this many segments, so nothing fits and pathKnown stays false (404 rather
    // than 405).
    if (segments.size() >= m_bySize.size())
        return result;
    for (size_t i : m_bySize[segments.size()]) {
        std::map<std::string, std::string> params;
        if (!m_patterns[i].match(segments, params))
            continue;
        result.pathKnown = true;
        // A HEAD request is also served by a GET route. pathKnown is already set at this point, so
        // a path that fits only under other verbs yields no route but a known path.
        if (m_routes[i].method != method && !(method == Verb::head && m_routes[i].method == Verb::get))
            continue;
        int count = static_cast<int>(params.size());
        // Strict less-than keeps the earliest added route on a tie. "/x/new" (0 params) beats
        // "/x/{id}" (1 param) whichever was added first.
        if (bestParams < 0 || count < bestParams) {
            bestParams = count;
            result.route = &m_routes[i];
            result.params = std::move(params);
        }
    }
    return result;
}

std::string Router::describe() const {
    std::ostringstream out;
    for (const auto& r : m_routes)
        out << boost::beast::http::to_string(r.method) << ' ' << r.pattern << " [" << r.access.describe() << "] — "
            << r.help << '\n';
    return out.str();
}

} // namespace qvo::http

/*
 * Turns text into a Url of scheme, host, port and target. Both fresh URLs and redirect Locations
 * pass through fromParsed, so they meet the same rules: http or https only, no user info, a
 * non-empty host and a non-zero port. The parsed view's fragment is dropped. hostHeader and origin
 * rebuild the text form used for the Host header, finalUrl and redirect resolution.
 */
#include "outbound/url.h"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <algorithm>

namespace qvo::outbound {

namespace {
std::optional<Url> fromParsed(const boost::urls::url_view& parsed) {
    std::string scheme(parsed.scheme());
    std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
    if (scheme != "http" && scheme != "https")
        return std::nullopt;
    if (!parsed.has_authority() || parsed.has_userinfo())
        return std::nullopt;
    Url url;
    url.scheme = scheme;
    // IP-literal hosts come from host_address, which holds the address without brackets.
    // hostHeader adds the brackets back when the host contains ':'.
    url.host = parsed.host_type() == boost::urls::host_type::name ? std::string(parsed.host_name())
                                                                  : std::string(parsed.host_address());
    std::transform(url.host.begin(), url.host.end(), url.host.begin(), [](unsigned char c) { return std::tolower(c); });
    if (url.host.empty())
        return std::nullopt;
    if (parsed.has_port()) {
        if (parsed.port().empty() || parsed.port_number() == 0)
            return std::nullopt;
        url.port = parsed.port_number();
    } else {
        url.port = url.tls() ? 443 : 80;
    }
    url.target = std::string(parsed.encoded_path());
    if (url.target.empty())
        url.target = "/";
    if (parsed.has_query())
        url.target += "?" + std::string(parsed.encoded_query());
    return url;
}
} // namespace

std::string Url::hostHeader() const {
    // For example, http on "::1" port 80 gives "[::1]", and https on port 8443 gives "h:8443".
    std::string name = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != (tls() ? 443 : 80))
        name += ":" + std::to_string(port);
    return name;
}

std::string Url::origin() const { return scheme + "://" + hostHeader(); }

std::optional<Url> parseUrl(std::string_view text) {
    auto parsed = boost::urls::parse_absolute_uri(text);
    if (!parsed)
        return std::nullopt;
    return fromParsed(*parsed);
}

std::optional<Url> resolveLocation(const Url& base, std::string_view location) {
    auto reference = boost::urls::parse_uri_reference(location);
    if (!reference)
        return std::nullopt;
    // baseText must outlive baseParsed, which only views it.
    const std::string baseText = base.origin() + base.target; // the view below points into it
    auto baseParsed = boost::urls::parse_absolute_uri(baseText);
    if (!baseParsed)
        return std::nullopt;
    boost::urls::url resolved;
    // Relative, absolute and scheme-relative Locations all resolve here. The result then passes
    // fromParsed, so a Location to a non-http scheme or with user info gives nothing.
    if (!boost::urls::resolve(*baseParsed, *reference, resolved))
        return std::nullopt;
    return fromParsed(resolved);
}

std::optional<std::string> typedEndpointOrigin(std::string_view text) {
    while (!text.empty() && (text.back() == '/' || text.back() == ' ')) text.remove_suffix(1);
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::string full(text);
    if (full.find("://") == std::string::npos) full = "https://" + full;
    auto url = parseUrl(full);
    // A path or query left after trimming makes the entry invalid.
    if (!url || url->target != "/") return std::nullopt;
    return url->origin();
}

} // namespace qvo::outbound

#pragma once
// Absolute http(s) URLs as outbound calls need them: scheme, host, port and request target.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvo::outbound {

struct Url {
    std::string scheme;   // "http" or "https"
    std::string host;     // lower case, without brackets
    std::uint16_t port = 0;
    std::string target;   // path and query, at least "/"
    bool tls() const { return scheme == "https"; }
    std::string hostHeader() const; // host, with the port when it is not the scheme's default
    std::string origin() const;     // scheme://host[:port]
};

// Nothing for anything but an absolute http or https URL with a host (user info is refused: it would
// let "http://good@evil" read as the wrong host in logs and answers).
std::optional<Url> parseUrl(std::string_view text);
// The origin of an endpoint an administrator typed: a host name ("oss-cn-hangzhou.aliyuncs.com", https
// assumed) or an http(s) address without a path, trailing slashes and blanks ignored. Nothing otherwise.
std::optional<std::string> typedEndpointOrigin(std::string_view text);
// A redirect's Location resolved against the URL it came from.
std::optional<Url> resolveLocation(const Url& base, std::string_view location);

} // namespace qvo::outbound

/*
 * Decides whether an outbound connection to a host's address is refused. parseHostAddress reads a
 * literal host: bracketed or colon forms are read as IPv6 with any zone dropped, and everything
 * else goes through a lenient inet_aton-style parser, so "2130706433" and "0x7f.1" both read as
 * 127.0.0.1. refusalReason matches IPv4 against a table of special-use ranges and IPv6 against
 * prefixes, judging forms that embed an IPv4 address by that address. checkAddress lets the
 * policy's host and address allowances win first, then turns a reason into a message naming the
 * address and the host.
 */
#include "outbound/address_guard.h"

#include <array>
#include <cstdint>
#include <vector>

namespace qvo::outbound {

namespace ip = boost::asio::ip;

namespace {
// One part of an inet_aton address: decimal, 0x-hex or 0-octal.
std::optional<std::uint64_t> parsePart(std::string_view part) {
    // An empty part, as in "1..2" or ".1", is rejected.
    if (part.empty())
        return std::nullopt;
    unsigned base = 10;
    // "0x1A" reads as 26 and "017" as 15. A lone "0" stays decimal zero, and "08" fails because 8
    // is not an octal digit.
    if (part.size() > 1 && part[0] == '0' && (part[1] == 'x' || part[1] == 'X')) {
        base = 16;
        part.remove_prefix(2);
        if (part.empty())
            return std::uint64_t{0}; // "0x" alone reads as zero
    } else if (part.size() > 1 && part[0] == '0') {
        base = 8;
        part.remove_prefix(1);
    }
    std::uint64_t value = 0;
    for (char c : part) {
        unsigned digit;
        if (c >= '0' && c <= '9')
            digit = static_cast<unsigned>(c - '0');
        else if (c >= 'a' && c <= 'f')
            digit = static_cast<unsigned>(c - 'a' + 10);
        else if (c >= 'A' && c <= 'F')
            digit = static_cast<unsigned>(c - 'A' + 10);
        else
            return std::nullopt;
        if (digit >= base)
            return std::nullopt;
        value = value * base + digit;
        // Checking after every digit keeps the value from overflowing 64 bits and rejects any part
        // above 32 bits.
        if (value > 0xFFFFFFFFull)
            return std::nullopt;
    }
    return value;
}

std::optional<ip::address_v4> parseInetAton(std::string_view host) {
    if (!host.empty() && host.back() == '.')
        host.remove_suffix(1); // "127.0.0.1." names the same address
    std::vector<std::uint64_t> parts;
    while (true) {
        auto dot = host.find('.');
        auto value = parsePart(host.substr(0, dot));
        if (!value)
            return std::nullopt;
        parts.push_back(*value);
        if (dot == std::string_view::npos)
            break;
        host.remove_prefix(dot + 1);
        // A fourth dot followed by more text is refused, so at most four parts are accepted.
        if (parts.size() == 4)
            return std::nullopt;
    }
    // The last part fills the remaining bytes; every earlier part is one byte.
    std::uint64_t result = 0;
    // For "10.1.258" the parts are 10, 1 and 258. This gives 10<<24 | 1<<16, the last part may use
    // 16 bits, and 258 adds bytes 1 and 2, so the result is 10.1.1.2.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
        if (parts[i] > 0xFF)
            return std::nullopt;
        result |= parts[i] << (24 - 8 * i);
    }
    unsigned lastBits = 32 - 8 * static_cast<unsigned>(parts.size() - 1);
    // With a single part lastBits is 32. No check is needed then, because parsePart already caps
    // each part at 0xFFFFFFFF.
    if (lastBits < 32 && parts.back() >= (std::uint64_t{1} << lastBits))
        return std::nullopt;
    result |= parts.back();
    return ip::address_v4(static_cast<std::uint32_t>(result));
}

struct V4Range {
    std::uint32_t base;
    unsigned prefix;
    const char* reason;
};

constexpr std::uint32_t v4(unsigned a, unsigned b, unsigned c, unsigned d) {
    return (a << 24) | (b << 16) | (c << 8) | d;
}

// The first match wins, so the /32 metadata entry is listed before its enclosing link-local /16 to
// keep its own reason.
constexpr std::array<V4Range, 17> RefusedV4{{
    {v4(0, 0, 0, 0), 8, "an unspecified (this-network) address"},
    {v4(10, 0, 0, 0), 8, "a private address"},
    {v4(100, 64, 0, 0), 10, "a shared (carrier-grade NAT) address"},
    {v4(127, 0, 0, 0), 8, "a loopback address"},
    {v4(169, 254, 169, 254), 32, "a cloud metadata address"},
    {v4(169, 254, 0, 0), 16, "a link-local address"},
    {v4(172, 16, 0, 0), 12, "a private address"},
    {v4(192, 0, 0, 0), 24, "a reserved address"},
    {v4(192, 0, 2, 0), 24, "a documentation address"},
    {v4(192, 88, 99, 0), 24, "a reserved address"},
    {v4(192, 168, 0, 0), 16, "a private address"},
    {v4(198, 18, 0, 0), 15, "a benchmarking address"},
    {v4(198, 51, 100, 0), 24, "a documentation address"},
    {v4(203, 0, 113, 0), 24, "a documentation address"},
    {v4(224, 0, 0, 0), 4, "a multicast address"},
    {v4(255, 255, 255, 255), 32, "a broadcast address"},
    {v4(240, 0, 0, 0), 4, "a reserved address"},
}};

std::optional<std::string> v4Reason(const ip::address_v4& address) {
    std::uint32_t value = address.to_uint();
    for (const auto& range : RefusedV4) {
        // A prefix of 32 gives an all-ones mask. The zero case avoids a shift by 32, which is
        // undefined. Each base must have zero host bits or its entry never matches.
        std::uint32_t mask = range.prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - range.prefix);
        if ((value & mask) == range.base)
            return std::string(range.reason);
    }
    return std::nullopt;
}

// Compares only the first bits bits; bytes past them are ignored. {0xfe, 0x80} with 10 bits checks
// byte 0 fully and the top two bits of byte 1. {0xfc} with 7 bits matches both fc and fd.
bool hasPrefix(const ip::address_v6::bytes_type& bytes, std::initializer_list<unsigned char> prefix,
               unsigned bits) {
    unsigned i = 0;
    for (unsigned char expected : prefix) {
        unsigned take = std::min(bits, 8u);
        unsigned char mask = static_cast<unsigned char>(0xFF << (8 - take));
        if ((bytes[i] & mask) != (expected & mask))
            return false;
        bits -= take;
        ++i;
        if (bits == 0)
            break;
    }
    return true;
}

ip::address_v4 v4At(const ip::address_v6::bytes_type& bytes, std::size_t offset) {
    return ip::address_v4({bytes[offset], bytes[offset + 1], bytes[offset + 2], bytes[offset + 3]});
}

std::optional<std::string> v6Reason(const ip::address_v6& address) {
    auto bytes = address.to_bytes();
    if (address.is_unspecified())
        return "an unspecified address";
    if (address.is_loopback())
        return "a loopback address";
    // Forms that carry an IPv4 address are judged by it.
    if (address.is_v4_mapped())
        return v4Reason(v4At(bytes, 12));
    if (hasPrefix(bytes, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 96)) // IPv4-compatible (deprecated)
        return v4Reason(v4At(bytes, 12)).value_or("a deprecated IPv4-compatible address");
    // The embedded IPv4 address decides, so a NAT64 form of a public address passes.
    if (hasPrefix(bytes, {0x00, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0}, 96)) // NAT64
        return v4Reason(v4At(bytes, 12));
    if (hasPrefix(bytes, {0x00, 0x64, 0xff, 0x9b, 0x00, 0x01}, 48))
        return "a local-use NAT64 address";
    // 6to4 carries its IPv4 address in bytes 2 to 5, not at the end.
    if (hasPrefix(bytes, {0x20, 0x02}, 16)) // 6to4
        return v4Reason(v4At(bytes, 2));
    if (hasPrefix(bytes, {0x20, 0x01, 0x00, 0x00}, 32))
        return "a Teredo tunnel address";
    if (hasPrefix(bytes, {0x20, 0x01, 0x0d, 0xb8}, 32))
        return "a documentation address";
    if (hasPrefix(bytes, {0x01, 0x00, 0, 0, 0, 0, 0, 0}, 64))
        return "a discard-only address";
    if (hasPrefix(bytes, {0xfc}, 7))
        return "a private (unique local) address";
    if (hasPrefix(bytes, {0xfe, 0x80}, 10))
        return "a link-local address";
    if (hasPrefix(bytes, {0xfe, 0xc0}, 10))
        return "a site-local address";
    if (hasPrefix(bytes, {0xff}, 8))
        return "a multicast address";
    return std::nullopt;
}
} // namespace

std::optional<ip::address> parseHostAddress(std::string_view host) {
    // The size > 2 test leaves "[]" as it is, which then fails to parse.
    if (host.size() > 2 && host.front() == '[' && host.back() == ']')
        host = host.substr(1, host.size() - 2);
    if (host.find(':') != std::string_view::npos) {
        // A zone ("fe80::1%eth0") names the same address on one interface.
        std::string text(host.substr(0, host.find('%')));
        boost::system::error_code ec;
        auto address = ip::make_address_v6(text, ec);
        if (ec)
            return std::nullopt;
        return ip::address(address);
    }
    // A host name without a colon fails this parser and yields nullopt.
    if (auto address = parseInetAton(host))
        return ip::address(*address);
    return std::nullopt;
}

std::optional<std::string> refusalReason(const ip::address& address) {
    return address.is_v4() ? v4Reason(address.to_v4()) : v6Reason(address.to_v6());
}

std::optional<std::string> checkAddress(std::string_view host, const ip::address& address,
                                        const Policy& policy) {
    // An allowed host name or address skips every range check. Otherwise nullopt still means
    // allowed when no reason matched.
    if (policy.hostAllowed(host) || policy.addressAllowed(address))
        return std::nullopt;
    auto reason = refusalReason(address);
    if (!reason)
        return std::nullopt;
    return "the address " + address.to_string() + " of " + std::string(host) + " is " + *reason;
}

} // namespace qvo::outbound

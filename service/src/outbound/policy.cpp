/*
 * Holds the operator's exemptions: networks as an address plus prefix, and host names in lower
 * case. Policy::allow sorts each configured entry into one list or the other. The address guard
 * then asks hostAllowed and addressAllowed.
 */
#include "outbound/policy.h"

#include "outbound/address_guard.h"

#include <algorithm>
#include <charconv>
#include <stdexcept>

namespace qvo::outbound {

namespace {
std::string lower(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Compares the first `prefix` bits of two byte strings of equal length.
template <typename Bytes> bool samePrefix(const Bytes& a, const Bytes& b, unsigned prefix) {
    // Compares whole bytes until fewer than 8 bits remain, then masks the top bits. For prefix 12,
    // byte 0 uses mask 0xFF and byte 1 uses 0xF0. Prefix 0 matches everything.
    for (std::size_t i = 0; i < a.size() && prefix > 0; ++i) {
        unsigned bits = std::min(prefix, 8u);
        unsigned char mask = static_cast<unsigned char>(0xFF << (8 - bits));
        if ((a[i] & mask) != (b[i] & mask))
            return false;
        prefix -= bits;
    }
    return true;
}
} // namespace

bool Network::contains(const boost::asio::ip::address& address) const {
    auto candidate = address;
    // An IPv4 network also holds the IPv4-mapped IPv6 form of its addresses.
    if (base.is_v4() && candidate.is_v6() && candidate.to_v6().is_v4_mapped())
        candidate = boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, candidate.to_v6());
    // An IPv6 network never contains a plain IPv4 address, and an IPv4 network never contains an
    // IPv6 address other than the mapped form unwrapped above.
    if (base.is_v4() != candidate.is_v4())
        return false;
    if (base.is_v4())
        return samePrefix(base.to_v4().to_bytes(), candidate.to_v4().to_bytes(), prefix);
    return samePrefix(base.to_v6().to_bytes(), candidate.to_v6().to_bytes(), prefix);
}

Network Network::parse(std::string_view text) {
    auto slash = text.find('/');
    std::string_view addressText = text.substr(0, slash);
    boost::system::error_code ec;
    auto address = boost::asio::ip::make_address(std::string(addressText), ec);
    if (ec)
        throw std::invalid_argument("not a network address: " + std::string(text));
    unsigned maxPrefix = address.is_v4() ? 32 : 128;
    unsigned prefix = maxPrefix;
    if (slash != std::string_view::npos) {
        std::string_view bits = text.substr(slash + 1);
        auto [end, err] = std::from_chars(bits.data(), bits.data() + bits.size(), prefix);
        if (err != std::errc() || end != bits.data() + bits.size() || prefix > maxPrefix)
            throw std::invalid_argument("bad prefix length in " + std::string(text));
    }
    return Network{address, prefix};
}

void Policy::allow(std::string_view entry) {
    if (entry.empty())
        return;
    try {
        allowedNetworks.push_back(Network::parse(entry));
    } catch (const std::invalid_argument&) {
        // An entry with a slash that fails to parse is an error, not a host name, so a mistyped
        // network is never silently kept as a name.
        if (entry.find('/') != std::string_view::npos)
            throw;
        allowedHosts.push_back(lower(entry));
    }
}

bool Policy::hostAllowed(std::string_view host) const {
    auto name = lower(host);
    // Exact match after lower-casing; an allowed name does not cover its subdomains.
    return std::find(allowedHosts.begin(), allowedHosts.end(), name) != allowedHosts.end();
}

bool Policy::addressAllowed(const boost::asio::ip::address& address) const {
    return std::any_of(allowedNetworks.begin(), allowedNetworks.end(),
                       [&](const Network& network) { return network.contains(address); });
}

} // namespace qvo::outbound

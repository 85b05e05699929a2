#pragma once
// What the operator allows outbound calls to tenant-typed addresses to do: which otherwise refused
// hosts or networks may be reached (named by configuration; tests name their loopback servers here),
// and the caps on time, size and redirects.
#include <boost/asio/ip/address.hpp>

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvo::outbound {

// An address range "ADDRESS/PREFIX" (a bare address is a single host).
struct Network {
    boost::asio::ip::address base;
    unsigned prefix = 0;
    bool contains(const boost::asio::ip::address& address) const;
    // Throws std::invalid_argument for a text that is no network.
    static Network parse(std::string_view text);
};

struct Policy {
    std::vector<std::string> allowedHosts;   // host names (lower case), exempt from the address check
    std::vector<Network> allowedNetworks;    // addresses inside these are exempt from the address check
    std::chrono::milliseconds timeout{15000}; // whole exchange: resolve, connect, TLS, write, read
    std::size_t maxResponseBytes = 8 * 1024 * 1024;
    int maxRedirects = 3;
    std::string caFile;                      // extra trusted certificates (PEM); system store always

    // "host.name", "10.0.0.0/8", "127.0.0.1", "::1/128": a network when it parses as one, else a host.
    void allow(std::string_view entry);
    bool hostAllowed(std::string_view host) const;
    bool addressAllowed(const boost::asio::ip::address& address) const;
};

} // namespace qvo::outbound

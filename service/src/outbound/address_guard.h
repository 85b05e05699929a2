#pragma once
// The decision half of the outbound guard: which addresses a tenant-typed URL may reach. Pure functions,
// so every refused range can be tested without opening a connection.
#include "outbound/policy.h"

#include <boost/asio/ip/address.hpp>

#include <optional>
#include <string>
#include <string_view>

namespace qvo::outbound {

// A host written as an address, in any form a resolver would accept: dotted quads, the short and
// numeric forms inet_aton takes ("127.1", "2130706433", "0x7f.0.0.1", "0177.0.0.1"), and IPv6 with or
// without brackets. Nothing for a host name.
std::optional<boost::asio::ip::address> parseHostAddress(std::string_view host);

// Why an address is refused, or nothing when it is a public unicast address. IPv4-mapped, IPv4-compatible,
// NAT64 and 6to4 IPv6 forms are judged by the IPv4 address they carry.
std::optional<std::string> refusalReason(const boost::asio::ip::address& address);

// The guard's answer for one address a host resolved to: empty when the connection may go there.
std::optional<std::string> checkAddress(std::string_view host, const boost::asio::ip::address& address,
                                        const Policy& policy);

} // namespace qvo::outbound

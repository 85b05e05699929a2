// The guard's decisions on addresses, without opening any connection.
#include "outbound/address_guard.h"
#include "outbound/url.h"

#include <gtest/gtest.h>

namespace qvo::outbound {
namespace {

namespace ip = boost::asio::ip;

TEST(AddressGuard, ReadsEveryNumericHostFormAResolverAccepts) {
    struct Case {
        const char* host;
        const char* address;
    };
    const Case cases[] = {
        {"127.0.0.1", "127.0.0.1"},   {"127.1", "127.0.0.1"},        {"2130706433", "127.0.0.1"},
        {"0x7f000001", "127.0.0.1"},  {"0x7f.0.0.1", "127.0.0.1"},   {"0177.0.0.1", "127.0.0.1"},
        {"127.0.1", "127.0.0.1"},     {"10.1", "10.0.0.1"},          {"0", "0.0.0.0"},
        {"127.0.0.1.", "127.0.0.1"},  {"[::1]", "::1"},              {"::ffff:127.0.0.1", "::ffff:127.0.0.1"},
        {"[::ffff:7f00:1]", "::ffff:127.0.0.1"}, {"fe80::1%eth0", "fe80::1"},
    };
    for (const auto& c : cases) {
        auto parsed = parseHostAddress(c.host);
        ASSERT_TRUE(parsed) << c.host;
        EXPECT_EQ(*parsed, ip::make_address(c.address)) << c.host;
    }
    // Names, a fifth part, an octet above 255, "08" (8 is not an octal digit) and the empty string
    // must not parse as addresses.
    for (const char* name : {"example.com", "127.0.0.1.example.com", "1.2.3.4.5", "256.1.1.1", "08.1.1.1", ""})
        EXPECT_FALSE(parseHostAddress(name)) << name;
}

TEST(AddressGuard, RefusesEveryInternalRangeInBothFamilies) {
    const char* refused[] = {
        "0.0.0.0", "10.0.0.1", "10.255.255.255", "100.64.0.1", "100.100.100.200", "127.0.0.1", "127.255.0.9",
        "169.254.169.254", "169.254.1.1", "172.16.0.1", "172.31.255.255", "192.0.0.170", "192.0.2.1",
        "192.168.1.1", "198.18.0.1", "198.51.100.7", "203.0.113.9", "224.0.0.251", "239.255.255.250",
        "240.0.0.1", "255.255.255.255",
        // IPv6, and IPv6 forms that carry a refused IPv4 address
        "::", "::1", "fc00::1", "fd00:ec2::254", "fe80::1", "fec0::1", "ff02::1", "2001:db8::1", "100::1",
        "::ffff:127.0.0.1", "::ffff:169.254.169.254", "::ffff:10.0.0.1", "::127.0.0.1", "64:ff9b::a00:1",
        "64:ff9b:1::1", "2002:7f00:1::", "2002:a9fe:a9fe::1", "2001:0:4136:e378::1",
    };
    for (const char* text : refused)
        EXPECT_TRUE(refusalReason(ip::make_address(text))) << text;
    const char* allowed[] = {"8.8.8.8", "1.1.1.1", "172.32.0.1", "100.128.0.1", "11.0.0.1", "2606:4700::1111",
                             "::ffff:8.8.8.8", "64:ff9b::808:808", "2002:808:808::1"};
    for (const char* text : allowed)
        EXPECT_FALSE(refusalReason(ip::make_address(text))) << text;
}

// A truthy checkAddress result means refused; a /32 exempts one address, including its IPv4-mapped
// form, host names match without regard to case, and the name exemption holds whatever address the
// name resolved to.
TEST(AddressGuard, OperatorAllowListExemptsNamedHostsAndNetworksOnly) {
    Policy policy;
    policy.allow("127.0.0.1/32");
    policy.allow("Model.Internal");
    policy.allow("fd00::/8");
    EXPECT_FALSE(checkAddress("x", ip::make_address("127.0.0.1"), policy));
    EXPECT_FALSE(checkAddress("x", ip::make_address("::ffff:127.0.0.1"), policy)); // mapped form of the same
    EXPECT_TRUE(checkAddress("x", ip::make_address("127.0.0.2"), policy));
    EXPECT_FALSE(checkAddress("model.internal", ip::make_address("10.0.0.5"), policy));
    EXPECT_TRUE(checkAddress("other.internal", ip::make_address("10.0.0.5"), policy));
    EXPECT_FALSE(checkAddress("x", ip::make_address("fd12::1"), policy));
    EXPECT_TRUE(checkAddress("x", ip::make_address("fe80::1"), policy));
    // A prefix of 33 exceeds the 32 bits of IPv4 and is rejected by throwing.
    EXPECT_THROW(policy.allow("10.0.0.0/33"), std::invalid_argument);
}

// Scheme and host are lowercased, https defaults to port 443, and the target keeps its query.
TEST(OutboundUrl, AcceptsHttpAndHttpsOnlyAndResolvesRedirects) {
    auto url = parseUrl("HTTPS://API.Example.com/v1/chat?x=1");
    ASSERT_TRUE(url);
    EXPECT_EQ(url->host, "api.example.com");
    EXPECT_EQ(url->port, 443);
    EXPECT_EQ(url->target, "/v1/chat?x=1");
    auto v6 = parseUrl("http://[::1]:8080");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    // The host is stored without brackets, but hostHeader puts them back with the port; an empty
    // path becomes "/".
    EXPECT_EQ(v6->hostHeader(), "[::1]:8080");
    EXPECT_EQ(v6->target, "/");
    // Other schemes, a missing scheme, user info, an empty host and port 0 are all refused.
    for (const char* bad : {"ftp://example.com/", "file:///etc/passwd", "gopher://x/", "//example.com/", "example.com",
                            "http://user@example.com/", "http:///path", "http://example.com:0/"})
        EXPECT_FALSE(parseUrl(bad)) << bad;
    // A relative Location keeps the current origin, while an absolute one replaces it with its
    // host kept as written, so "127.1" stays unnormalised here.
    auto next = resolveLocation(*url, "/other");
    ASSERT_TRUE(next);
    EXPECT_EQ(next->origin() + next->target, "https://api.example.com/other");
    auto elsewhere = resolveLocation(*url, "http://127.1:99/x");
    ASSERT_TRUE(elsewhere);
    EXPECT_EQ(elsewhere->host, "127.1");
    EXPECT_FALSE(resolveLocation(*url, "ftp://example.com/"));
}

} // namespace
} // namespace qvo::outbound

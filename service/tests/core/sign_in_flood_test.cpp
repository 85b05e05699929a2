// Sign-in floods: failures lock the account from any address, an address that keeps failing is
// throttled before any hashing, and one address cannot fill the hashing queue (429 + Retry-After).
#include "auth/auth.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <future>

namespace qvo::test {
namespace {

// Signs in with a JSON body. HttpClient is given the caller-chosen from address, which the tests
// use as the request's source address, so each call can appear to come from a different loopback
// address.
HttpResult signIn(const std::string& from, std::uint16_t port, const std::string& user, const std::string& password) {
    return HttpClient(port, from).post("/api/login", boost::json::object{{"username", user}, {"password", password}});
}

// Ten wrong passwords for agent1, each from a different address, then the right password from an
// eleventh address. That last attempt must be refused, so the failure count is kept per account,
// not per address.
TEST(SignInFlood, FailuresLockTheAccountFromEveryAddress) {
    TestServer server;
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(signIn("127.0.0." + std::to_string(30 + i), server.port(), "agent1", "bad").status, 400);
    auto locked = signIn("127.0.0.41", server.port(), "agent1", TestServer::kPassword);
    EXPECT_EQ(locked.status, 429) << "new addresses do not reset the count";
    // The lock belongs to agent1 only: agent2 signs in from the same address.
    EXPECT_EQ(signIn("127.0.0.41", server.port(), "agent2", TestServer::kPassword).status, 200);
}

// Fifty failures for fifty unknown names from one address, then the correct password for a real
// account. That address is refused with 429 while a neighbouring address succeeds, so the address
// limit is independent of the account.
TEST(SignInFlood, AnAddressSprayingNamesIsThrottledOthersAreNot) {
    TestServer server;
    for (int i = 0; i < 50; ++i)
        ASSERT_EQ(signIn("127.0.0.50", server.port(), "nobody" + std::to_string(i), "guess").status, 400) << i;
    EXPECT_EQ(signIn("127.0.0.50", server.port(), "agent2", TestServer::kPassword).status, 429);
    EXPECT_EQ(signIn("127.0.0.51", server.port(), "agent2", TestServer::kPassword).status, 200);
}

// Two worker threads and a share of two hashing slots per address. Six simultaneous sign-ins from
// one address must not hold up a sign-in from another address.
TEST(SignInFlood, OneAddressCannotQueueMoreThanItsShareOfHashing) {
    TestServerOptions options;
    options.configure = [](Config& c) {
        c.threads = 2;
        c.hashingPerAddress = 2;
    };
    TestServer server(options);
    // agent2's stored hash is slow to check, so the flood's sign-ins stay in the pool a while.
    server.db()->exec("UPDATE users SET password_hash = ? WHERE username = 'agent2'",
                      auth::hashPassword("slow-pass-1", PasswordCost{4, 128ull * 1024 * 1024}));
    std::vector<std::future<HttpResult>> flood;
    for (int i = 0; i < 6; ++i)
        flood.push_back(std::async(std::launch::async,
                                   [&] { return signIn("127.0.0.61", server.port(), "agent2", "slow-pass-1"); }));
    // Gives the flood's six requests time to reach the server before the other address tries.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(signIn("127.0.0.62", server.port(), "agent1", TestServer::kPassword).status, 200);
    int refused = 0;
    for (auto& f : flood) {
        auto r = f.get();
        if (r.status == 429) {
            ++refused;
            // Refusals tell the client to retry after 2 seconds.
            EXPECT_EQ(r.header("retry-after"), "2");
        } else {
            EXPECT_EQ(r.status, 200) << r.body;
        }
    }
    // With a share of two, at least three of the six requests must be refused, and any request
    // that is not refused must sign in normally.
    EXPECT_GE(refused, 3);
}

} // namespace
} // namespace qvo::test

// Password hashing runs on the worker pool: a slow sign-in does not hold up other requests, even when
// the service has a single IO thread.
#include "auth/auth.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace qvo::test {
namespace {

TEST(WorkerPool, SlowSignInDoesNotHoldTheOnlyIoThread) {
    TestServerOptions options;
    options.configure = [](Config& c) { c.threads = 1; };
    TestServer server(options);
    auto http = server.http();
    const auto token = server.login("agent1");

    // A stored hash of high cost makes checking agent2's password take well over a second.
    const auto slowHash = auth::hashPassword("slow-pass-1", PasswordCost{4, 256ull * 1024 * 1024});
    server.db()->exec("UPDATE users SET password_hash = ? WHERE username = 'agent2'", slowHash);

    std::atomic<bool> signInAnswered{false};
    auto signIn = std::async(std::launch::async, [&] {
        auto result = http.post("/api/login", boost::json::object{{"username", "agent2"}, {"password", "slow-pass-1"}});
        signInAnswered = true;
        return result;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto profile = http.get("/api/profile/me", token);
    const bool answeredFirst = !signInAnswered;

    EXPECT_EQ(profile.status, 200u) << profile.body;
    EXPECT_TRUE(answeredFirst) << "the profile call waited for the sign-in's password check";
    auto result = signIn.get();
    EXPECT_EQ(result.status, 200u) << result.body;
    EXPECT_FALSE(result.json.at("token").as_string().empty());
}

} // namespace
} // namespace qvo::test

// Sign-in, tokens (expiry, revocation), roles and tenant walls of the core calls.
#include "support/test_server.h"

#include "util/time.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {

namespace json = boost::json;

// Each test gets a fresh server. `http` is declared after `server`, so it is built from an already
// constructed server.
class AuthTest : public ::testing::Test {
protected:
    TestServer server;
    HttpClient http = server.http();
};

TEST_F(AuthTest, SignInAnswersTokenRoleAndTenantStatus) {
    auto r = http.post("/api/login", {{"username", "admin"}, {"password", TestServer::kPassword}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json.at("role"), "admin");
    EXPECT_EQ(r.json.at("nickname"), "管理员");
    EXPECT_EQ(r.json.at("company_status"), "enabled");
    EXPECT_GT(r.json.at("user_id").as_int64(), 0);
    EXPECT_EQ(r.json.at("token").as_string().size(), 64u);

    // The token itself is never stored, only its hash.
    auto db = server.db();
    std::string token(r.json.at("token").as_string());
    // The raw token is looked up in the hash column. A count of zero shows that the value handed
    // to the client is not what the table keeps.
    EXPECT_FALSE(db->scalarInt("SELECT COUNT(*) FROM tokens WHERE token_hash = ?", token).value_or(0));
}

TEST_F(AuthTest, WrongCredentialsAre400WithTheUserMessage) {
    struct Case {
        const char* username;
        const char* password;
    } cases[] = {{"admin", "wrong-password"}, {"nobody", "whatever"}, {"ADMIN", TestServer::kPassword}};
    for (const auto& c : cases) {
        auto r = http.post("/api/login", {{"username", c.username}, {"password", c.password}});
        EXPECT_EQ(r.status, 400) << c.username;
        EXPECT_EQ(r.detail(), "账号或密码错误") << c.username;
    }
}

TEST_F(AuthTest, TooManyFailuresAre429PerAccountAndAddressEvenWithTheRightPassword) {
    // Ten failed tries come first; the eleventh try is refused with 429 even though its password
    // is right.
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(http.post("/api/login", {{"username", "agent1"}, {"password", "bad"}}).status, 400);
    auto blocked = http.post("/api/login", {{"username", "agent1"}, {"password", TestServer::kPassword}});
    EXPECT_EQ(blocked.status, 429);
    EXPECT_FALSE(blocked.detail().empty());
    // Another account from the same address is not affected.
    EXPECT_EQ(http.post("/api/login", {{"username", "agent2"}, {"password", TestServer::kPassword}}).status, 200);
}

TEST_F(AuthTest, MissingBadExpiredAndRevokedTokensAre401) {
    auto token = server.login("agent1");
    ASSERT_EQ(http.get("/api/profile/me", token).status, 200);

    EXPECT_EQ(http.get("/api/profile/me").status, 401);
    // The token has the right length of 64 characters but was never issued, so it is refused with
    // the expired-session message.
    auto bad = http.get("/api/profile/me", std::string(64, 'a'));
    EXPECT_EQ(bad.status, 401);
    EXPECT_EQ(bad.detail(), "登录已失效，请重新登录");

    auto expired = server.login("agent2");
    // The update has no WHERE clause and so moves every token's expiry one second into the past.
    // Only the newest token is used afterwards.
    server.db()->exec("UPDATE tokens SET expires_at = ?", util::utcFromNow(-1));
    EXPECT_EQ(http.get("/api/profile/me", expired).status, 401);

    auto revoked = server.login("admin");
    // Every token row is marked revoked, including the administrator's new one.
    server.db()->exec("UPDATE tokens SET revoked = 1");
    EXPECT_EQ(http.get("/api/profile/me", revoked).status, 401);
}

TEST_F(AuthTest, DisabledAccountsAndDisabledTenantsRefuseAgentsButNotAdministrators) {
    auto agentToken = server.login("agent1");
    server.db()->exec("UPDATE tenants SET status = 'disabled' WHERE id = 1");

    auto agent = http.post("/api/login", {{"username", "agent2"}, {"password", TestServer::kPassword}});
    EXPECT_EQ(agent.status, 403);
    // An agent token issued before tenant 1 was disabled stops working at once.
    EXPECT_EQ(http.get("/api/profile/me", agentToken).status, 401) << "an agent's session ends with the tenant";

    auto admin = http.post("/api/login", {{"username", "admin"}, {"password", TestServer::kPassword}});
    ASSERT_EQ(admin.status, 200);
    // An administrator of the disabled tenant still signs in, and the answer reports the tenant's
    // status.
    EXPECT_EQ(admin.json.at("company_status"), "disabled");

    // agent3 belongs to tenant 2, which is still enabled, so this case checks a disabled account
    // on its own.
    server.db()->exec("UPDATE users SET enabled = 0 WHERE username = 'agent3'");
    EXPECT_EQ(http.post("/api/login", {{"username", "agent3"}, {"password", TestServer::kPassword}}).status, 403);
}

TEST_F(AuthTest, NamingATenantNarrowsTheSignInToThatTenant) {
    auto own = http.post("/api/login", {{"username", "agent3"}, {"password", TestServer::kPassword}, {"company_id", 2}});
    ASSERT_EQ(own.status, 200);
    EXPECT_EQ(own.json.at("company_id"), 2);
    // Naming a tenant the account does not belong to gets the same answer as wrong credentials.
    auto other = http.post("/api/login", {{"username", "agent3"}, {"password", TestServer::kPassword}, {"company_id", 1}});
    EXPECT_EQ(other.status, 400);
    EXPECT_EQ(other.detail(), "账号或密码错误");
}

TEST_F(AuthTest, PasswordChangeChecksTheOldOneAndSignsOutEverywhere) {
    auto token = server.login("agent1");
    auto other = server.login("agent1");

    struct Case {
        json::object body;
        const char* detail;
    } refused[] = {{{{"old_password", ""}, {"new_password", "abcdef"}}, "请输入原密码"},
                   {{{"old_password", TestServer::kPassword}, {"new_password", "abc"}}, "新密码至少 6 位"},
                   {{{"old_password", "wrong-old"}, {"new_password", "abcdef"}}, "原密码错误"}};
    for (const auto& c : refused) {
        auto r = http.post("/api/profile/password", c.body, token);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.detail(), c.detail);
    }
    ASSERT_EQ(http.get("/api/profile/me", token).status, 200) << "a refused change keeps the session";

    auto changed = http.post("/api/profile/password",
                             {{"old_password", TestServer::kPassword}, {"new_password", "new-secret-9"}}, token);
    ASSERT_EQ(changed.status, 200) << changed.body;
    // After the change both of agent1's tokens are refused, the old password no longer signs in,
    // and the new one does.
    EXPECT_EQ(http.get("/api/profile/me", token).status, 401);
    EXPECT_EQ(http.get("/api/profile/me", other).status, 401);
    EXPECT_EQ(http.post("/api/login", {{"username", "agent1"}, {"password", TestServer::kPassword}}).status, 400);
    EXPECT_NO_THROW(server.login("agent1", "new-secret-9"));
}

TEST_F(AuthTest, ProfileAndUsageShowOnlyTheCallersOwnTenant) {
    auto first = http.get("/api/profile/me", server.login("admin"));
    auto second = http.get("/api/profile/me", server.login("agent3"));
    ASSERT_EQ(first.status, 200);
    ASSERT_EQ(second.status, 200);
    EXPECT_EQ(first.json.at("company_name"), "演示企业");
    EXPECT_EQ(first.json.at("role_name"), "管理员");
    EXPECT_EQ(second.json.at("company_name"), "第二企业");
    EXPECT_EQ(second.json.at("company_id"), 2);
    EXPECT_EQ(second.json.at("username"), "agent3");
    // The profile answer must not contain the password hash.
    EXPECT_FALSE(first.json.as_object().contains("password_hash"));
    EXPECT_FALSE(first.json.at("last_login").is_null());

    auto usage = http.get("/api/billing/usage", server.login("admin2"));
    ASSERT_EQ(usage.status, 200);
    EXPECT_EQ(usage.json.at("status"), "enabled");
    EXPECT_EQ(usage.json.at("username"), "admin2");
    EXPECT_EQ(usage.json.at("is_channel"), false);
    EXPECT_EQ(usage.json.at("pay_settings_visible"), false);
}

TEST_F(AuthTest, SuperAdministratorBelongsToThePlatformTenant) {
    auto r = http.post("/api/login", {{"username", "root"}, {"password", TestServer::kPassword}});
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json.at("role"), "superadmin");
    // The super administrator's tenant id is 0.
    EXPECT_EQ(r.json.at("company_id"), 0);
}

} // namespace
} // namespace qvo::test

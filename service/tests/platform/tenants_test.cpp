// The platform's tenant administration: only platform operators reach it; stopping a tenant ends its
// accounts' sessions and sockets at once and refuses their sign-in until it is started again; a
// password reset reaches the administrator named; entering a tenant's console is short-lived and
// recorded in that tenant's audit trail.
#include "auth/auth.h"
#include "conversation/agent_presence.h"
#include "conversation/chat_fixture.h"
#include "conversation/outbox.h"
#include "util/time.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {

namespace json = boost::json;
using Verb = boost::beast::http::verb;

// Waits up to 100 receives of 100 ms each, about 10 s, and returns as soon as the socket is
// closed.
bool closesSoon(WsClient& ws) {
    for (int i = 0; i < 100 && !ws.closed(); ++i)
        ws.receive(std::chrono::milliseconds(100));
    return ws.closed();
}

HttpResult tryLogin(const TestServer& server, const std::string& user, const std::string& password = TestServer::kPassword) {
    return server.http().post("/api/login", {{"username", user}, {"password", password}});
}

TEST(PlatformTenants, EveryPlatformCallRefusesTenantAccounts) {
    TestServer server;
    auto http = server.http();
    // Non-GET calls send an empty object, so a 403 can only come from the role check, not from
    // checks on the body.
    const std::vector<std::pair<Verb, std::string>> calls{
        {Verb::get, "/api/saas/companies"},
        {Verb::post, "/api/saas/companies"},
        {Verb::put, "/api/saas/companies/2"},
        {Verb::post, "/api/saas/companies/2/toggle"},
        {Verb::post, "/api/saas/companies/2/approve"},
        {Verb::post, "/api/saas/companies/2/grant-plan"},
        {Verb::get, "/api/saas/companies/2/admins"},
        {Verb::post, "/api/saas/companies/2/reset-password"},
        {Verb::post, "/api/saas/companies/2/impersonate"},
        {Verb::get, "/api/channel-agent/admin/withdrawals"},
        {Verb::post, "/api/channel-agent/admin/withdrawals/1/review"},
        {Verb::get, "/api/admin/site-pages"},
        {Verb::put, "/api/admin/site-pages/zh_index"},
        {Verb::post, "/api/admin/site-pages/zh_index/reset"},
    };
    // Both the tenant administrator and an agent must be refused on every call.
    for (const char* user : {"admin", "agent1"}) {
        const auto token = server.login(user);
        for (const auto& [verb, target] : calls) {
            auto r = http.request(verb, target, verb == Verb::get ? "" : "{}",
                                  {{"Authorization", "Bearer " + token}, {"Content-Type", "application/json"}});
            EXPECT_EQ(r.status, 403u) << user << " " << target << " " << r.body;
        }
    }
    // admin2 can still sign in, so the refused toggle and reset-password calls on tenant 2 changed
    // nothing.
    EXPECT_EQ(tryLogin(server, "admin2").status, 200u) << "nothing was changed by the refused calls";
    auto r = http.get("/api/saas/companies", server.login("root"));
    ASSERT_EQ(r.status, 200u) << r.body;
    const auto& list = r.json.at("items").as_array();
    // Two tenants listed, and no entry has id 0.
    ASSERT_EQ(list.size(), 2u) << "the platform tenant itself is not listed";
    for (const auto& t : list)
        EXPECT_NE(t.at("id").as_int64(), 0);
}

TEST(PlatformTenants, StoppingATenantEndsItsSessionsUntilItIsStartedAgain) {
    TestServer server;
    auto http = server.http();
    const auto root = server.login("root");
    const auto adminToken = server.login("admin");
    // Tokens are taken before the stop so that their revocation can be checked afterwards.
    const auto agentToken = server.login("agent1");
    const auto otherTenant = server.login("admin2");
    WsClient agentWs(server.port(), "/api/agent/ws/agent?token=" + agentToken);
    WsClient adminWs(server.port(), "/api/agent/ws/agent?token=" + adminToken);
    ASSERT_TRUE(agentWs.connected() && adminWs.connected());
    const auto agentId = *server.db()->scalarInt("SELECT id FROM users WHERE username = 'agent1'");
    // Waits up to 2 s, 200 × 10 ms, until the agent's socket has joined its topic. Without this
    // wait, the zero count after the stop would prove nothing.
    for (int i = 0; i < 200 && server.services().hub.memberCount(conversation::agentTopic(1, agentId)) < 1; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));

    // Toggle flips the tenant between enabled and disabled.
    auto r = http.post("/api/saas/companies/1/toggle", json::object{}, root);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json.at("status").as_string(), "disabled");
    // Already zero when the toggle answers: membership is removed before the response is sent.
    EXPECT_EQ(server.services().hub.memberCount(conversation::agentTopic(1, agentId)), 0u);
    for (WsClient* ws : {&agentWs, &adminWs}) {
        ASSERT_TRUE(closesSoon(*ws));
        EXPECT_EQ(ws->closeCode(), conversation::kSignedOutCode);
    }
    // Existing tokens get 401, while new sign-ins below get 403.
    EXPECT_EQ(http.get("/api/profile/me", adminToken).status, 401u);
    EXPECT_EQ(http.get("/api/profile/me", agentToken).status, 401u);
    for (const char* user : {"admin", "agent1"}) {
        auto login = tryLogin(server, user);
        EXPECT_EQ(login.status, 403u) << user << " " << login.body;
    }
    EXPECT_EQ(http.get("/api/profile/me", otherTenant).status, 200u) << "other tenants keep their sessions";
    // A stopped tenant cannot be entered: 409.
    EXPECT_EQ(http.post("/api/saas/companies/1/impersonate", json::object{}, root).status, 409u);

    r = http.post("/api/saas/companies/1/toggle", json::object{}, root);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(r.json.at("status").as_string(), "enabled");
    for (const char* user : {"admin", "agent1"})
        EXPECT_EQ(tryLogin(server, user).status, 200u) << user;
    // Starting the tenant again allows new sign-ins but does not bring back the revoked tokens.
    EXPECT_EQ(http.get("/api/profile/me", adminToken).status, 401u) << "revoked sessions stay ended";
}

TEST(PlatformTenants, ApprovalEnablesOnlyPendingTenants) {
    TestServer server;
    auto http = server.http();
    const auto root = server.login("root");
    server.db()->exec("UPDATE tenants SET status = 'pending' WHERE id = 2");
    // Toggle refuses a pending tenant; only approve moves it out of pending.
    EXPECT_EQ(http.post("/api/saas/companies/2/toggle", json::object{}, root).status, 409u);
    auto r = http.post("/api/saas/companies/2/approve", json::object{}, root);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(server.db()->scalarText("SELECT status FROM tenants WHERE id = 2"), "enabled");
    // A second approve is 409 because the tenant is now enabled.
    EXPECT_EQ(http.post("/api/saas/companies/2/approve", json::object{}, root).status, 409u);
}

TEST(PlatformTenants, PasswordResetReachesTheAdministratorNamed) {
    TestServer server;
    auto http = server.http();
    const auto root = server.login("root");
    // Adds a second administrator to tenant 1, hashed with the server's configured cost so the
    // normal test password works.
    server.db()->exec("INSERT INTO users (tenant_id, username, nickname, role, password_hash) VALUES (1, 'boss', '老板', "
                      "'admin', ?)",
                      auth::hashPassword(TestServer::kPassword, server.services().config.passwordCost));
    const auto bossToken = server.login("boss");
    const auto adminToken = server.login("admin");

    auto admins = http.get("/api/saas/companies/1/admins", root);
    ASSERT_EQ(admins.status, 200u);
    // Lists admin and boss.
    EXPECT_EQ(admins.json.at("items").as_array().size(), 2u);

    auto r = http.post("/api/saas/companies/1/reset-password", {{"username", "boss"}, {"password", "boss-new-pass"}}, root);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_FALSE(r.json.as_object().contains("password")) << "a typed password is not echoed";
    // The reset ends boss's existing session.
    EXPECT_EQ(http.get("/api/profile/me", bossToken).status, 401u);
    // The old password now fails sign-in with 400.
    EXPECT_EQ(tryLogin(server, "boss").status, 400u);
    EXPECT_EQ(tryLogin(server, "boss", "boss-new-pass").status, 200u);
    EXPECT_EQ(http.get("/api/profile/me", adminToken).status, 200u) << "the other administrator is untouched";

    // No built-in default: an empty password is generated, answered once, and works.
    r = http.post("/api/saas/companies/1/reset-password", {{"username", "boss"}, {"password", ""}}, root);
    ASSERT_EQ(r.status, 200u) << r.body;
    const std::string generated(r.json.at("password").as_string());
    // The generated password has at least 12 characters.
    EXPECT_GE(generated.size(), 12u);
    EXPECT_EQ(tryLogin(server, "boss", generated).status, 200u);

    // Refused targets: an agent of tenant 1, an administrator of another tenant, and a password
    // that is too short.
    EXPECT_EQ(http.post("/api/saas/companies/1/reset-password", {{"username", "agent1"}, {"password", "x-123456"}}, root)
                  .status,
              400u)
        << "only administrators of that tenant";
    EXPECT_EQ(http.post("/api/saas/companies/1/reset-password", {{"username", "admin2"}, {"password", "x-123456"}}, root)
                  .status,
              400u);
    EXPECT_EQ(http.post("/api/saas/companies/1/reset-password", {{"username", "boss"}, {"password", "short"}}, root).status,
              400u);
}

TEST(PlatformTenants, EnteringATenantIsShortLivedAndAudited) {
    TestServer server;
    auto http = server.http();
    const auto root = server.login("root");
    auto r = http.post("/api/saas/companies/2/impersonate", json::object{}, root);
    ASSERT_EQ(r.status, 200u) << r.body;
    const std::string token(r.json.at("token").as_string());
    // The token acts as tenant 2's administrator account admin2.
    EXPECT_EQ(r.json.at("role").as_string(), "admin");
    auto me = http.get("/api/profile/me", token);
    ASSERT_EQ(me.status, 200u);
    EXPECT_EQ(me.json.at("company_id").as_int64(), 2);
    EXPECT_EQ(me.json.at("username").as_string(), "admin2");

    auto db = server.db();
    // expires_at is text in the same form as utcFromNow, so comparing the strings compares times:
    // at most one hour, with 5 s of slack.
    auto expires = *db->scalarText("SELECT expires_at FROM tokens WHERE token_hash = ?", auth::tokenHash(token));
    EXPECT_LE(expires, util::utcFromNow(3600 + 5));
    // The audit row is filed under the entered tenant 2 and records the platform operator's name
    // and role. Its detail names the target account and company.
    auto detail = db->scalarText("SELECT detail FROM audit_logs WHERE tenant_id = 2 AND action = 'impersonate'"
                                 " AND username = 'root' AND role = 'superadmin'");
    ASSERT_TRUE(detail);
    EXPECT_NE(detail->find("admin2"), std::string::npos);
    EXPECT_NE(detail->find("第二企业"), std::string::npos);

    EXPECT_EQ(http.post("/api/saas/companies/99/impersonate", json::object{}, root).status, 404u);
    // Id 0 is answered as not found, so this call cannot enter a tenant with id 0.
    EXPECT_EQ(http.post("/api/saas/companies/0/impersonate", json::object{}, root).status, 404u);
}

TEST(PlatformTenants, OpeningAndEditingATenant) {
    TestServer server;
    auto http = server.http();
    const auto root = server.login("root");
    // The empty admin_password makes the server generate one and return it in the answer.
    auto r = http.post("/api/saas/companies",
                       {{"name", "新开企业"},
                        {"plan", "standard"},
                        {"max_agents", 8},
                        {"max_channels", 2},
                        {"contact_name", "王五"},
                        {"contact_phone", "13800000009"},
                        {"expire_at", "2030-01-31T16:00:00.000Z"},
                        {"admin_username", "newboss"},
                        {"admin_password", ""}},
                       root);
    ASSERT_EQ(r.status, 200u) << r.body;
    const auto id = r.json.at("id").as_int64();
    const std::string password(r.json.at("admin_password").as_string());
    ASSERT_EQ(tryLogin(server, "newboss", password).status, 200u);
    // The administrator name must be unique: a different company name with the same name is still
    // 409.
    EXPECT_EQ(http.post("/api/saas/companies", {{"name", "重名"}, {"admin_username", "newboss"}}, root).status, 409u);

    // The edit form sends the administrator name "admin" and an empty password: both are kept.
    r = http.put("/api/saas/companies/" + std::to_string(id),
                 {{"name", "改名企业"},
                  {"contact_name", "赵六"},
                  {"contact_phone", "13800000010"},
                  {"remark", "<b>备注</b>"},
                  {"admin_username", "admin"},
                  {"admin_password", ""}},
                 root);
    // The administrator name "admin" sent by the form did not rename or replace newboss, and the
    // empty password left the old one working.
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(tryLogin(server, "newboss", password).status, 200u);
    auto list = http.get("/api/saas/companies", root).json.at("items").as_array();
    auto it = std::find_if(list.begin(), list.end(), [&](const json::value& v) { return v.at("id").as_int64() == id; });
    ASSERT_NE(it, list.end());
    const auto& t = it->as_object();
    EXPECT_EQ(t.at("name").as_string(), "改名企业");
    // The remark is stored as sent, markup included.
    EXPECT_EQ(t.at("remark").as_string(), "<b>备注</b>");
    // Sent with milliseconds and a Z suffix; returned without either.
    EXPECT_EQ(t.at("expire_at").as_string(), "2030-01-31T16:00:00") << "expiry kept when not sent";
    EXPECT_EQ(t.at("plan").as_string(), "standard");
    // The 8 sent at creation is not kept: the standard plan's quota of 5 applies.
    EXPECT_EQ(t.at("max_agents").as_int64(), 5) << "quotas follow the plan";
    EXPECT_EQ(t.at("status").as_string(), "enabled");

    // An explicit null expiry is accepted, unlike the unparsable text below.
    r = http.put("/api/saas/companies/" + std::to_string(id), {{"name", "改名企业"}, {"expire_at", nullptr}}, root);
    ASSERT_EQ(r.status, 200u) << r.body;
    EXPECT_EQ(http.put("/api/saas/companies/" + std::to_string(id), {{"name", "x"}, {"expire_at", "明天"}}, root).status,
              400u);
    // A name of only whitespace is refused.
    EXPECT_EQ(http.put("/api/saas/companies/" + std::to_string(id), {{"name", " "}}, root).status, 400u);
}

TEST(PlatformTenants, AGrantAppliesThePlanAndExtendsTheExpiry) {
    TestServer server;
    auto http = server.http();
    const auto root = server.login("root");
    // Re-reads the list and returns tenant 2's entry, or an empty object if it is missing.
    auto company = [&] {
        const auto list = http.get("/api/saas/companies", root);
        for (const auto& t : list.json.at("items").as_array())
            if (t.at("id").as_int64() == 2) return t.as_object();
        return json::object{};
    };
    auto r = http.post("/api/saas/companies/2/grant-plan", {{"plan_code", "pro"}, {"months", 3}, {"lifetime", false}}, root);
    ASSERT_EQ(r.status, 200u) << r.body;
    auto t = company();
    EXPECT_EQ(t.at("plan").as_string(), "pro");
    EXPECT_EQ(t.at("max_agents").as_int64(), 20) << "quotas of the granted plan";
    const std::string first(t.at("expire_at").as_string());
    // Three months lands between 80 and 100 days from now.
    EXPECT_GT(first, util::utcFromNow(80 * 86400));
    EXPECT_LT(first, util::utcFromNow(100 * 86400));

    ASSERT_EQ(http.post("/api/saas/companies/2/grant-plan", {{"plan_code", "pro"}, {"months", 3}}, root).status, 200u);
    // The second grant adds three months to the current expiry, reaching past 170 days.
    EXPECT_GT(std::string(company().at("expire_at").as_string()), util::utcFromNow(170 * 86400)) << "extended, not reset";

    ASSERT_EQ(http.post("/api/saas/companies/2/grant-plan", {{"plan_code", "pro"}, {"lifetime", true}}, root).status, 200u);
    // A lifetime grant is shown with an empty expiry.
    EXPECT_EQ(company().at("expire_at").as_string(), "") << "a lifetime grant never expires";

    EXPECT_EQ(http.post("/api/saas/companies/2/grant-plan", {{"plan_code", "nope"}, {"months", 3}}, root).status, 400u);
    // An unknown plan is refused, and so is 5 months, while 3 months was accepted above.
    EXPECT_EQ(http.post("/api/saas/companies/2/grant-plan", {{"plan_code", "pro"}, {"months", 5}}, root).status, 400u);
}

} // namespace
} // namespace qvo::test

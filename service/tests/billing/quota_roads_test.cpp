// The plan's quotas on the roads outside the billing domain: knowledge entries added one by one or
// imported, conversations opened by platform channels; and the registration and recovery limits shared
// by every instance on one store.
#include "auth/login_limiter.h"
#include "billing/quotas.h"
#include "conversation/inbound.h"
#include "knowledge/import.h"
#include "support/test_server.h"
#include "util/time.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {

namespace json = boost::json;

class QuotaRoadsTest : public ::testing::Test {
protected:
    void SetUp() override { admin = server.login("admin"); }

    // Puts tenant 1 on a plan with room for `kbRoom` more knowledge entries and `sessions` conversations a month.
    void planWithRoom(std::int64_t kbRoom, std::int64_t sessions) {
        auto db = server.db();
        auto kb = *db->scalarInt("SELECT COUNT(*) FROM knowledge_entries WHERE tenant_id = 1");
        db->exec("INSERT INTO plans (code, name, max_agents, max_channels, max_sessions, kb_limit) "
                 "VALUES ('tiny', 'Tiny', 50, 50, ?, ?)",
                 sessions, kb + kbRoom);
        db->exec("DELETE FROM subscriptions WHERE tenant_id = 1");
        db->exec("INSERT INTO subscriptions (tenant_id, plan_code, expire_at) VALUES (1, 'tiny', NULL)");
    }
    std::int64_t conversationsThisMonth() {
        return billing::sessionsThisMonth(*server.db(), 1, std::time(nullptr));
    }

    TestServer server;
    HttpClient http = server.http();
    std::string admin;
};

TEST_F(QuotaRoadsTest, KnowledgeEntriesStopAtThePlansLimit) {
    planWithRoom(1, 0);
    auto first = http.post("/api/admin/knowledge", {{"question", "配额内的问题"}, {"answer", "可以"}}, admin);
    ASSERT_EQ(first.status, 200) << first.body;
    auto refused = http.post("/api/admin/knowledge", {{"question", "超出配额的问题"}, {"answer", "不行"}}, admin);
    EXPECT_EQ(refused.status, 403);
    EXPECT_NE(refused.body.find("知识库条目已达套餐上限"), std::string::npos) << refused.body;
    EXPECT_FALSE(server.db()->scalarInt("SELECT 1 FROM knowledge_entries WHERE question = '超出配额的问题'"));
}

TEST_F(QuotaRoadsTest, AnImportFillsTheRoomLeftAndReportsTheRestAsRefused) {
    planWithRoom(2, 0);
    std::vector<knowledge::ImportRow> rows;
    for (int i = 1; i <= 4; ++i)
        rows.push_back({i + 1, "导入问题 " + std::to_string(i), "答案", "", ""});
    auto result = knowledge::importRows(*server.db(), 1, rows);
    EXPECT_EQ(result.imported, 2);
    EXPECT_EQ(result.failed, 2);
    EXPECT_EQ(result.rows[2].status, "error");
    EXPECT_NE(result.rows[2].reason.find("知识库条目已达套餐上限"), std::string::npos);
    // Full: the next import is refused as a whole with the same message.
    try {
        knowledge::importRows(*server.db(), 1, {{2, "再来一条", "答案", "", ""}});
        ADD_FAILURE() << "no refusal";
    } catch (const http::HttpError& e) {
        EXPECT_EQ(e.status(), 403u);
        EXPECT_NE(e.detail().find("知识库条目已达套餐上限"), std::string::npos);
    }
}

TEST_F(QuotaRoadsTest, PlatformChannelConversationsCountAgainstTheMonthlyQuota) {
    const auto used = conversationsThisMonth();
    planWithRoom(100, used + 1);
    conversation::InboundMessage in;
    in.tenantId = 1;
    in.channelId = 9001;
    in.kind = "wechat_mp";
    in.text = "你好";

    in.externalUser = "openid-within";
    auto within = conversation::receiveInbound(server.services(), in);
    EXPECT_TRUE(within.created);
    EXPECT_FALSE(within.overQuota);

    // The month is spent: a new sender opens nothing and nothing is stored.
    in.externalUser = "openid-over";
    auto over = conversation::receiveInbound(server.services(), in);
    EXPECT_TRUE(over.overQuota);
    EXPECT_TRUE(over.conversationId.empty());
    EXPECT_FALSE(server.db()->scalarInt("SELECT 1 FROM conversations WHERE client_id = 'openid-over'"));

    // A conversation already open goes on; pack credit admits one more new one, and is used up by it.
    in.externalUser = "openid-within";
    auto again = conversation::receiveInbound(server.services(), in);
    EXPECT_FALSE(again.overQuota);
    EXPECT_EQ(again.conversationId, within.conversationId);
    server.db()->exec("UPDATE subscriptions SET session_credit = 1 WHERE tenant_id = 1");
    in.externalUser = "openid-over";
    EXPECT_TRUE(conversation::receiveInbound(server.services(), in).created);
    EXPECT_EQ(server.db()->scalarInt("SELECT session_credit FROM subscriptions WHERE tenant_id = 1"), 0);
}

// Two instances on one store: registrations counted by one are counted by the other.
TEST(SharedAccountLimits, RegistrationAndRecoveryLimitsHoldAcrossInstances) {
    TestServer first;
    TestServer second(TestServerOptions{.seedDemo = false, .sharedDatabase = first.databaseLocation()});
    auto a = first.http(), b = second.http();
    int refusedAt = 0;
    for (int i = 0; i < 22 && !refusedAt; ++i) {
        auto& client = i % 2 ? b : a;
        auto r = client.post("/api/register",
                             {{"company_name", "限流公司" + std::to_string(i)},
                              {"admin_username", "limit_user_" + std::to_string(i)},
                              {"admin_password", "secret-pass-1"},
                              {"admin_email", "limit" + std::to_string(i) + "@example.com"}});
        if (r.status == 429)
            refusedAt = i + 1;
        else
            EXPECT_NE(r.status, 500) << r.body;
    }
    // 20 an hour per address in all, not 20 per instance.
    EXPECT_EQ(refusedAt, 21);

    // Recovery codes the same way (30 an hour per address).
    int codesRefusedAt = 0;
    for (int i = 0; i < 32 && !codesRefusedAt; ++i) {
        auto& client = i % 2 ? b : a;
        auto r = client.post("/api/password-reset/send-code",
                             {{"channel", "email"}, {"account", "nobody" + std::to_string(i) + "@example.com"}});
        if (r.status == 429)
            codesRefusedAt = i + 1;
    }
    EXPECT_EQ(codesRefusedAt, 31);
}

// A short sign-in window's clean-up leaves other kinds of counts (longer windows) alone.
TEST(SharedAccountLimits, CleanUpOfOneKindKeepsTheOthersCounts) {
    TestServer server;
    auto db = server.db();
    const auto old = static_cast<std::int64_t>(std::time(nullptr)) - 600;
    for (int i = 0; i < 3; ++i)
        db->exec("INSERT INTO login_failures (limit_key, failed_at) VALUES ('register|10.0.0.9', ?)", old);
    db->exec("INSERT INTO login_failures (limit_key, failed_at) VALUES ('account|old', ?)", old);
    auth::LoginLimiter signIn(10, 300), registrations(3, 3600);
    signIn.useStore(&server.services().db);
    registrations.useStore(&server.services().db);
    signIn.recordFailure("account|someone");
    EXPECT_FALSE(db->scalarInt("SELECT 1 FROM login_failures WHERE limit_key = 'account|old'"));
    EXPECT_TRUE(registrations.isBlocked("register|10.0.0.9"));
}

} // namespace
} // namespace qvo::test

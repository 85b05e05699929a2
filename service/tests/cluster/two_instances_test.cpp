// Two service instances on one PostgreSQL store with Redis between them (the second run of the suite):
// events cross instances, accepting one conversation from both has exactly one winner, the sign-in
// limit holds across instances, and the leader lease moves when its holder stops.
#include "conversation/chat_fixture.h"
#include "support/test_database.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

namespace qvo::test {
namespace {

namespace json = boost::json;

class TwoInstances : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsUsePostgres() || !std::getenv("QVO_TEST_REDIS"))
            GTEST_SKIP() << "needs QVO_TEST_DB=postgresql://… and QVO_TEST_REDIS (scripts/with-scale-out-stores)";
        // Instances of one deployment share the key of the SMS code hashes.
        ::setenv("QVO_SMS_CODE_KEY", std::string(64, 'a').c_str(), 1);
        database = std::make_unique<TestDatabase>(std::filesystem::temp_directory_path());
        TestServerOptions shared;
        shared.sharedDatabase = database->location();
        a = std::make_unique<TestServer>(shared);
        shared.seedDemo = false; // the first instance seeded the shared store
        b = std::make_unique<TestServer>(shared);
    }
    void TearDown() override {
        b.reset();
        a.reset();
        database.reset();
        ::unsetenv("QVO_SMS_CODE_KEY");
    }
    std::unique_ptr<TestDatabase> database;
    std::unique_ptr<TestServer> a;
    std::unique_ptr<TestServer> b;
};

TEST_F(TwoInstances, VisitorOnOneAgentOnTheOtherSeeTheWholeConversation) {
    auto agent = agentSocket(*b, "agent1");
    auto id = startChat(a->http());
    auto visitor = visitorSocket(a->port(), id);
    sendFrame(*visitor, {{"type", "transfer"}});
    // The only online agent is on the other instance: assigned at once.
    auto assigned = waitFor(*agent, "session_assigned");
    ASSERT_TRUE(assigned);
    EXPECT_EQ(str(*assigned, "session_id"), id);
    ASSERT_TRUE(waitFor(*visitor, "agent_joined"));

    std::vector<json::object> seen;
    // Fifteen at once: within the visitor socket's burst allowance (the transfer frame took one).
    for (int i = 0; i < 15; ++i)
        sendFrame(*visitor, {{"type", "message"}, {"content", "第" + std::to_string(i) + "条"}});
    for (int i = 0; i < 15; ++i) {
        auto m = waitFor(*agent, "new_message");
        ASSERT_TRUE(m) << i;
        // In the order the visitor sent them.
        EXPECT_EQ(str(*m, "content"), "第" + std::to_string(i) + "条");
    }
    const auto token = b->login("agent1");
    ASSERT_EQ(b->http().post("/api/agent/message", json::object{{"session_id", id}, {"content", "您好"}}, token).status, 200);
    // The visitor's own messages come back first (echoes), then the agent's reply.
    std::optional<json::object> reply;
    while ((reply = waitFor(*visitor, "message")) && str(*reply, "sender") == "customer") {
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(str(*reply, "content"), "您好");
    ASSERT_EQ(b->http().post("/api/agent/close", json::object{{"session_id", id}}, token).status, 200);
    EXPECT_TRUE(waitFor(*visitor, "agent_ended"));
}

TEST_F(TwoInstances, AcceptingFromBothInstancesHasExactlyOneWinner) {
    auto agent1 = agentSocket(*a, "agent1");
    auto agent2 = agentSocket(*b, "agent2");
    const auto t1 = a->login("agent1");
    const auto t2 = b->login("agent2");
    for (int round = 0; round < 15; ++round) {
        auto id = startChat(a->http(), 1, "race-" + std::to_string(round));
        auto visitor = visitorSocket(a->port(), id);
        sendFrame(*visitor, {{"type", "transfer"}});
        auto result = waitFor(*visitor, "transfer_result");
        ASSERT_TRUE(result);
        ASSERT_EQ(str(*result, "status"), "waiting") << "two agents are online, on two instances";
        auto one = std::async(std::launch::async, [&] {
            return a->http().post("/api/agent/accept", json::object{{"session_id", id}}, t1).status;
        });
        auto two = std::async(std::launch::async, [&] {
            return b->http().post("/api/agent/accept", json::object{{"session_id", id}}, t2).status;
        });
        std::multiset<unsigned> statuses{one.get(), two.get()};
        EXPECT_EQ(statuses, (std::multiset<unsigned>{200, 409})) << "round " << round;
        EXPECT_EQ(a->db()->scalarInt("SELECT COUNT(*) FROM participants WHERE conversation_id = ? AND role = 'owner'", id),
                  1);
        a->http().post("/api/agent/close", json::object{{"session_id", id}},
                       a->db()->scalarInt("SELECT owner_id FROM conversations WHERE id = ?", id) ==
                               a->db()->scalarInt("SELECT id FROM users WHERE username = 'agent1'")
                           ? t1
                           : t2);
    }
}

TEST_F(TwoInstances, SignInLimitCountsFailuresOfEveryInstance) {
    for (int i = 0; i < 10; ++i) {
        auto& server = i % 2 ? *a : *b;
        EXPECT_EQ(server.http().post("/api/login", {{"username", "agent2"}, {"password", "wrong"}}).status, 400);
    }
    EXPECT_EQ(a->http().post("/api/login", {{"username", "agent2"}, {"password", TestServer::kPassword}}).status, 429);
    EXPECT_EQ(b->http().post("/api/login", {{"username", "agent2"}, {"password", TestServer::kPassword}}).status, 429);
}

TEST_F(TwoInstances, SmsCodeSentByOneInstanceVerifiesOnTheOther) {
    auto id = startChat(a->http());
    const std::string mobile = "13800138001";
    ASSERT_EQ(a->http().post("/api/sms/verify-code", json::object{{"session_id", id}, {"mobile", mobile}}).status, 200);
    // The resend window holds on the other instance too.
    EXPECT_EQ(b->http().post("/api/sms/verify-code", json::object{{"session_id", id}, {"mobile", mobile}}).status, 429);
    auto code = codeFromOutbox(*a, mobile);
    ASSERT_EQ(code.size(), 6u);
    auto checked =
        b->http().post("/api/sms/verify-code/check", json::object{{"session_id", id}, {"mobile", mobile}, {"code", code}});
    EXPECT_EQ(checked.status, 200) << checked.body;
}

TEST_F(TwoInstances, OneLeaderAtATimeAndTheOtherTakesOver) {
    auto leaders = [&] { return int(a && a->services().leader.isLeader()) + int(b->services().leader.isLeader()); };
    EXPECT_EQ(leaders(), 1);
    const bool aLeads = a->services().leader.isLeader();
    if (!aLeads)
        std::swap(a, b);
    a.reset(); // the leader stops (and gives the lease up)
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!b->services().leader.isLeader() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_TRUE(b->services().leader.isLeader());
}

} // namespace
} // namespace qvo::test

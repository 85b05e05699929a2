// Timed work of the conversations: the idle-close scan under a moved clock, and the queue handed to an
// agent who comes online as the tenant's only one.
#include "conversation/chat_fixture.h"
#include "jobs/job_runner.h"

#include <algorithm>
#include <thread>

namespace qvo::test {
namespace json = boost::json;

namespace {
std::string queued(TestServer& server, std::int64_t tenant, const std::string& client) {
    auto id = startChat(server.http(), tenant, client);
    auto visitor = visitorSocket(server.port(), id);
    sendFrame(*visitor, {{"type", "message"}, {"content", "转人工"}});
    auto result = waitFor(*visitor, "transfer_result");
    if (!result || str(*result, "status") != "waiting") ADD_FAILURE() << "not queued: " << id;
    return id;
}

std::string statusOf(TestServer& server, const std::string& id) {
    return server.db()->scalarText("SELECT status FROM conversations WHERE id = ?", id).value_or("?");
}

void put(TestServer& server, const char* user, json::array list) {
    ASSERT_EQ(server.http().put("/api/admin/settings", list, server.login(user)).status, 200);
}
} // namespace

TEST(IdleClose, QueuedAndAcceptedConversationsCloseOnTimeByTheMovedClock) {
    TestServer server;
    put(server, "admin", {json::object{{"key", "waiting_idle_close_minutes"}, {"value", "30"}}});
    put(server, "admin2", {json::object{{"key", "waiting_idle_close_enabled"}, {"value", "0"}}});

    // One accepted conversation (the only agent online takes it), then a queued one in each tenant.
    std::string active;
    {
        auto agent = agentSocket(server, "agent1");
        active = startChat(server.http(), 1, "c-active");
        auto visitor = visitorSocket(server.port(), active);
        sendFrame(*visitor, {{"type", "message"}, {"content", "转人工"}});
        ASSERT_TRUE(waitFor(*visitor, "agent_joined"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto waiting = queued(server, 1, "c-wait");
    auto kept = queued(server, 2, "c-kept");
    auto watcher = visitorSocket(server.port(), waiting);
    ASSERT_FALSE(drain(*watcher).empty()); // the replay shows the socket has joined its conversation

    auto clock = std::make_shared<jobs::ManualClock>();
    auto& runner = server.services().jobs;
    runner.setClock(clock);
    clock->advance(std::chrono::minutes(29));
    runner.runDue();
    EXPECT_EQ(statusOf(server, waiting), "waiting");
    clock->advance(std::chrono::minutes(2));
    // Other domains' jobs (reminders) may be due at the same moment; idle-close must be among those run.
    auto ran = runner.runDue();
    EXPECT_NE(std::find(ran.begin(), ran.end(), "idle-close"), ran.end());
    EXPECT_EQ(statusOf(server, waiting), "closed");
    EXPECT_TRUE(waitFor(*watcher, "session_closed"));
    EXPECT_EQ(server.db()->scalarText("SELECT closed_by FROM conversations WHERE id = ?", waiting).value_or(""), "system");
    EXPECT_EQ(statusOf(server, active), "active");

    clock->advance(std::chrono::minutes(150)); // three hours since the last message
    runner.runDue();
    EXPECT_EQ(statusOf(server, active), "closed");
    EXPECT_EQ(statusOf(server, kept), "waiting"); // its tenant switched the close off
}

TEST(AutoAccept, TheSoleAgentComingOnlineTakesTheQueueWhenTheTenantAllowsIt) {
    TestServer server;
    auto first = queued(server, 1, "c-1");
    auto second = queued(server, 1, "c-2");
    auto other = queued(server, 2, "c-3");
    auto agent = agentSocket(server, "agent1");
    std::vector<json::object> seen;
    ASSERT_TRUE(waitFor(*agent, "session_assigned", &seen));
    ASSERT_TRUE(waitFor(*agent, "session_assigned", &seen));
    EXPECT_EQ(statusOf(server, first), "active");
    EXPECT_EQ(statusOf(server, second), "active");
    EXPECT_EQ(statusOf(server, other), "waiting"); // another tenant's queue stays its own
}

TEST(AutoAccept, TheQueueStaysWhenSwitchedOffOrWithTwoAgentsOnline) {
    TestServer server;
    put(server, "admin", {json::object{{"key", "auto_accept_single_agent"}, {"value", "0"}}});
    auto id = queued(server, 1, "c-1");
    {
        auto agent = agentSocket(server, "agent1");
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        EXPECT_EQ(statusOf(server, id), "waiting");
    }
    put(server, "admin", {json::object{{"key", "auto_accept_single_agent"}, {"value", "1"}}});
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto agent1 = agentSocket(server, "agent1"); // alone: takes the first one
    ASSERT_TRUE(waitFor(*agent1, "session_assigned"));
    auto agent2 = agentSocket(server, "agent2");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    auto later = queued(server, 1, "c-2");
    // An agent saying "online" again with a colleague online hands nothing over.
    ASSERT_EQ(server.http().post("/api/agent/status", json::object{{"status", "online"}}, server.login("agent1")).status, 200);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(statusOf(server, later), "waiting"); // two agents online: the queue stays
}

} // namespace qvo::test

// Tickets: creation (from a conversation of the tenant only), handler assignment, the status trail,
// SLA deadlines by priority and the overdue reminder run by the job runner on a moved clock.
#include "../conversation/chat_fixture.h"
#include "crm_fixture.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {

namespace json = boost::json;
using namespace std::chrono_literals;

// Members are initialised in declaration order, so server exists before http and admin are taken
// from it. The clock is the jobs::ManualClock from stoppedClock; the tests move it by hand with
// advance() and then call runDue, so deadlines and overdue checks change only when a test says so.
class TicketsTest : public ::testing::Test {
protected:
    TestServer server;
    HttpClient http = server.http();
    std::string admin = server.login("admin");
    std::shared_ptr<jobs::ManualClock> clock = stoppedClock(server);

    // Posts with the admin token when none is given. On any reply but 201 it records a non-fatal
    // failure with the body and returns 0. Later detail() calls on that id then fail where they
    // are made, instead of the helper aborting the test.
    std::int64_t create(json::object body, const std::string& token = {}) {
        auto r = http.post("/api/tickets", body, token.empty() ? admin : token);
        EXPECT_EQ(r.status, 201) << r.body;
        return r.status == 201 ? r.json.at("id").as_int64() : 0;
    }
    // Fetches one ticket as admin. as_object() throws if the reply body is not a JSON object, so a
    // failed lookup shows up as an exception.
    json::object detail(std::int64_t id) { return http.get("/api/tickets/" + std::to_string(id), admin).json.as_object(); }
};

// The urgent ticket is due four hours after creation. The other ticket omits priority, so it gets
// "normal" and a deadline 24 hours after creation.
TEST_F(TicketsTest, DeadlineByPriorityOverdueReminderOnceAndReopenRestartsIt) {
    std::vector<std::string> published;
    // The "ticket." prefix limits published to ticket events. The handler captures a local vector
    // by reference, so the subscription is removed before the test returns.
    auto sub = server.services().events.subscribe("ticket.", [&](const events::Event& e) { published.push_back(e.type); });
    auto urgent = create({{"title", "支付失败"}, {"priority", "urgent"}});
    auto normal = create({{"title", "开发票"}});
    EXPECT_EQ(detail(urgent).at("sla_due_at").as_string(), "2027-01-15T12:00:00"); // created 08:00, four hours
    EXPECT_EQ(detail(normal).at("sla_due_at").as_string(), "2027-01-16T08:00:00");
    EXPECT_EQ(detail(normal).at("priority").as_string(), "normal");

    // Five hours is past the urgent ticket's four-hour deadline but well inside the normal
    // ticket's 24 hours. Only the urgent ticket should turn overdue when runDue runs the due jobs.
    clock->advance(std::chrono::hours(5));
    server.services().jobs.runDue();
    // Counts every ticket_overdue notice, whatever its ticket. The value taken after the first run
    // is the baseline for checking that later runs add nothing.
    auto notices = [&] { return server.db()->scalarInt("SELECT COUNT(*) FROM crm_notices WHERE kind = 'ticket_overdue'").value_or(0); };
    EXPECT_GE(notices(), 1);
    const auto after = notices();
    EXPECT_TRUE(detail(urgent).at("sla_overdue").as_bool());
    EXPECT_FALSE(detail(normal).at("sla_overdue").as_bool());
    // The second job run, five minutes later, must not add a notice for a ticket that was already
    // reminded.
    clock->advance(std::chrono::minutes(5));
    server.services().jobs.runDue();
    EXPECT_EQ(notices(), after); // reminded once
    // The handler reads the notice in the workbench and marks it read.
    const auto handler = std::string(detail(urgent).at("assignee_name").as_string()) == "坐席一" ? "agent1" : "agent2";
    auto mine = http.get("/api/agent/notices", server.login(handler));
    ASSERT_EQ(mine.status, 200) << mine.body;
    // Exactly one unread notice, because only the urgent ticket went overdue.
    EXPECT_EQ(mine.json.at("unread").as_int64(), 1);
    EXPECT_NE(std::string(mine.json.at("items").as_array()[0].at("text").as_string()).find("支付失败"), std::string::npos);
    // An empty body to the read route clears the unread count for this agent.
    http.post("/api/agent/notices/read", json::object{}, server.login(handler));
    EXPECT_EQ(http.get("/api/agent/notices", server.login(handler)).json.at("unread").as_int64(), 0);

    // Resolving ends the overdue state; reopening gives a fresh deadline.
    ASSERT_EQ(http.put("/api/tickets/" + std::to_string(urgent), {{"status", "resolved"}, {"note", "已退款"}}, admin).status, 200);
    // Resolving clears sla_overdue even though the clock is still past the original deadline.
    EXPECT_FALSE(detail(urgent).at("sla_overdue").as_bool());
    ASSERT_EQ(http.put("/api/tickets/" + std::to_string(urgent), {{"status", "closed"}, {"note", ""}}, admin).status, 200);
    ASSERT_EQ(http.put("/api/tickets/" + std::to_string(urgent), {{"status", "open"}, {"note", "客户再次反馈"}}, admin).status, 200);
    auto d = detail(urgent);
    // The reopened ticket is not overdue although the clock is past its first deadline, because
    // reopening sets a new deadline.
    EXPECT_FALSE(d.at("sla_overdue").as_bool());
    std::vector<std::string> actions;
    for (auto& l : d.at("logs").as_array()) actions.emplace_back(l.at("action").as_string());
    EXPECT_EQ(actions.back(), "reopen");
    // The status trail keeps the order of the changes: the last three entries are the resolve,
    // close and reopen made above.
    EXPECT_EQ(std::vector<std::string>(actions.end() - 3, actions.end()),
              (std::vector<std::string>{"resolve", "close", "reopen"}));
    // Only one ticket.closed is expected across resolve, close and reopen, so resolving does not
    // publish it.
    EXPECT_EQ(std::count(published.begin(), published.end(), "ticket.created"), 2);
    EXPECT_EQ(std::count(published.begin(), published.end(), "ticket.closed"), 1);
    server.services().events.unsubscribe(sub);
}

TEST_F(TicketsTest, FromAConversationAssignsItsAgentElseTheLeastBusy) {
    auto sid = startChat(http, 1, "t-visitor", {{"customer_name", "王先生"}});
    // Sets agent2 as the conversation's owner directly in the database, before any ticket exists.
    server.db()->exec("UPDATE conversations SET owner_id = ? WHERE id = ?",
                      *server.db()->scalarInt("SELECT id FROM users WHERE username = 'agent2'"), sid);
    auto fromChat = create({{"title", "换货"}, {"session_id", sid}});
    auto d = detail(fromChat);
    EXPECT_EQ(d.at("customer_name").as_string(), "王先生");
    EXPECT_EQ(d.at("session_id").as_string(), sid);
    // The owner now holds one unresolved ticket, the one made from the conversation.
    const std::string owner(d.at("assignee_name").as_string());
    // Without a conversation the handler with the fewest unresolved tickets gets it.
    auto loose = detail(create({{"title", "咨询"}}));
    EXPECT_NE(loose.at("assignee_name").as_string(), owner);

    // This conversation is started for tenant 2, so tenant 1's admin cannot attach a ticket to it
    // and gets 400.
    auto foreign = startChat(http, 2, "t-foreign");
    EXPECT_EQ(http.post("/api/tickets", {{"title", "x"}, {"session_id", foreign}}, admin).status, 400);
    // A title of only spaces and an unknown priority are each refused with 400.
    EXPECT_EQ(http.post("/api/tickets", {{"title", "   "}}, admin).status, 400);
    EXPECT_EQ(http.post("/api/tickets", {{"title", "x"}, {"priority", "asap"}}, admin).status, 400);
    // Walls: another tenant neither lists nor moves the ticket; agents do not administer tickets.
    auto admin2 = server.login("admin2");
    EXPECT_EQ(http.get("/api/tickets", admin2).json.at("items").as_array().size(), 0u);
    // Another tenant's admin gets 404, the same answer as for a missing id. An agent of the same
    // tenant gets 403.
    EXPECT_EQ(http.put("/api/tickets/" + std::to_string(fromChat), {{"status", "closed"}}, admin2).status, 404);
    EXPECT_EQ(http.put("/api/tickets/" + std::to_string(fromChat), {{"status", "closed"}}, server.login("agent1")).status, 403);
    // Filters and search.
    auto list = [&](const std::string& q) { return http.get("/api/tickets?" + q, admin).json.at("items").as_array().size(); };
    // The three refused posts created nothing, so tenant 1 lists exactly the two tickets made
    // above.
    EXPECT_EQ(list(""), 2u);
    EXPECT_EQ(list("q=%E7%8E%8B"), 1u); // 王
    EXPECT_EQ(list("status=closed"), 0u);
    // The query decodes to "100%", and the search must return no ticket for it.
    EXPECT_EQ(list("q=100%25"), 0u);
}

} // namespace
} // namespace qvo::test

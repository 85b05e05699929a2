// Queue routing: a channel's agent groups decide who is offered its queued conversations (list, notices,
// automatic acceptance, the accept check); agents' skills decide the recommendation among them.
#include "conversation/chat_fixture.h"
#include "conversation/queue_routing.h"

#include <thread>

namespace qvo::test {
namespace json = boost::json;

namespace {

std::int64_t userId(TestServer& server, const char* name) {
    return *server.db()->scalarInt("SELECT id FROM users WHERE username = ?", std::string(name));
}

// A group holding exactly `members`, and a web channel bound to it.
struct GroupChannel {
    std::int64_t group = 0;
    std::int64_t channel = 0;
};

GroupChannel groupChannel(TestServer& server, const std::string& admin, const std::string& name,
                          std::vector<std::int64_t> members) {
    auto http = server.http();
    auto g = http.post("/api/groups", json::object{{"name", name + "组"}}, admin);
    if (g.status != 200 && g.status != 201) throw std::runtime_error("group: " + g.body);
    GroupChannel out;
    out.group = *server.db()->scalarInt("SELECT id FROM agent_groups WHERE name = ?", name + "组");
    json::array ids;
    for (auto m : members) ids.push_back(m);
    auto set = http.post("/api/groups/" + std::to_string(out.group) + "/members", json::object{{"user_ids", ids}}, admin);
    if (set.status != 200) throw std::runtime_error("members: " + set.body);
    auto ch = http.post("/api/channels",
                        json::object{{"name", name}, {"channel_type", "web"}, {"group_ids", json::array{out.group}}}, admin);
    if (ch.status != 200 && ch.status != 201) throw std::runtime_error("channel: " + ch.body);
    out.channel = *server.db()->scalarInt("SELECT id FROM channels WHERE name = ?", name);
    return out;
}

// A visitor on the channel (0: the plain web chat) who asks for a human after saying `words`.
std::string queued(TestServer& server, const std::string& client, std::int64_t channel, const std::string& words = "") {
    auto http = server.http();
    json::object extra;
    if (channel) extra["channel_id"] = channel;
    auto id = startChat(http, 1, client, extra);
    auto visitor = visitorSocket(server.port(), id);
    if (!words.empty()) {
        sendFrame(*visitor, {{"type", "message"}, {"content", words}});
        waitFor(*visitor, "message"); // the echo: the words are stored
    }
    sendFrame(*visitor, {{"type", "transfer"}});
    if (!waitFor(*visitor, "transfer_result")) throw std::runtime_error("no transfer result");
    return id;
}

bool heardOf(const std::vector<json::object>& frames, const std::string& id) {
    for (const auto& f : frames)
        if (str(f, "session_id") == id) return true;
    return false;
}

bool listed(const HttpClient& http, const std::string& token, const std::string& id) {
    const auto list = http.get("/api/agent/sessions", token);
    for (const auto& row : list.json.as_array())
        if (row.at("session_id").as_string() == id) return true;
    return false;
}

void autoAccept(TestServer& server, bool on) {
    server.db()->exec(std::string("UPDATE tenants SET settings = '{\"auto_accept_single_agent\":\"") + (on ? "1" : "0") +
                      "\"}' WHERE id = 1");
}

} // namespace

TEST(QueueRouting, ChannelGroupsDecideWhoIsOfferedTheConversation) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    const auto t1 = server.login("agent1");
    const auto t2 = server.login("agent2");
    auto overseas = groupChannel(server, admin, "海外站", {userId(server, "agent1")});
    auto agent1 = agentSocket(server, "agent1");
    auto agent2 = agentSocket(server, "agent2");
    waitRegistered(*agent1);
    waitRegistered(*agent2);

    // Two agents online, but only agent1 is offered the channel's conversation: it is handed over at once.
    auto first = queued(server, "c-first", overseas.channel);
    auto assigned = waitFor(*agent1, "session_assigned");
    ASSERT_TRUE(assigned);
    EXPECT_EQ(str(*assigned, "session_id"), first);
    EXPECT_FALSE(heardOf(drain(*agent2), first));

    // With automatic acceptance off it waits: only agent1 hears of it and lists it; agent2 can neither
    // read nor accept it; the administrator lists it too.
    autoAccept(server, false);
    auto second = queued(server, "c-second", overseas.channel);
    auto notice = waitFor(*agent1, "new_session");
    ASSERT_TRUE(notice);
    EXPECT_EQ(str(*notice, "session_id"), second);
    EXPECT_FALSE(heardOf(drain(*agent2), second));
    EXPECT_TRUE(listed(http, t1, second));
    EXPECT_FALSE(listed(http, t2, second));
    EXPECT_TRUE(listed(http, admin, second));
    EXPECT_EQ(http.get("/api/agent/sessions/" + second + "/history", t2).status, 403);
    EXPECT_EQ(http.post("/api/agent/queue/next", json::object{}, t2).json.at("session_id").as_string(), "");
    EXPECT_EQ(http.post("/api/agent/accept", json::object{{"session_id", second}}, t2).status, 403);
    // The visitor's next message reaches only the offered agent.
    auto secondVisitor = visitorSocket(server.port(), second);
    sendFrame(*secondVisitor, {{"type", "message"}, {"content", "还在吗"}});
    EXPECT_TRUE(waitFor(*agent1, "new_message"));
    EXPECT_FALSE(heardOf(drain(*agent2), second));
    ASSERT_EQ(http.post("/api/agent/accept", json::object{{"session_id", second}}, t1).status, 200);

    // A conversation of the plain web chat (no groups) is offered to everyone.
    auto open = queued(server, "c-open", 0);
    EXPECT_TRUE(waitFor(*agent1, "new_session"));
    EXPECT_TRUE(waitFor(*agent2, "new_session"));
    EXPECT_TRUE(listed(http, t2, open));

    // A channel whose groups are all switched off is open to the tenant again.
    server.db()->exec("UPDATE agent_groups SET active = 0 WHERE id = ?", overseas.group);
    auto reopened = queued(server, "c-reopened", overseas.channel);
    auto heard = waitFor(*agent2, "new_session");
    ASSERT_TRUE(heard);
    EXPECT_EQ(str(*heard, "session_id"), reopened);
    EXPECT_EQ(http.post("/api/agent/accept", json::object{{"session_id", reopened}}, t2).status, 200);
}

TEST(QueueRouting, BacklogGoesToTheOnlyOfferedAgentWhenItComesOnline) {
    TestServer server;
    const auto admin = server.login("admin");
    auto overseas = groupChannel(server, admin, "海外站", {userId(server, "agent1")});
    // agent2 is the only agent online, but is not offered the channel's conversation: it waits unseen.
    auto agent2 = agentSocket(server, "agent2");
    waitRegistered(*agent2);
    auto id = queued(server, "c-wait", overseas.channel);
    EXPECT_FALSE(heardOf(drain(*agent2), id));
    EXPECT_EQ(server.db()->scalarText("SELECT status FROM conversations WHERE id = ?", id).value_or(""), "waiting");
    // agent1 comes online: the only agent offered it, so the backlog is handed to it.
    auto agent1 = agentSocket(server, "agent1");
    auto assigned = waitFor(*agent1, "session_assigned");
    ASSERT_TRUE(assigned);
    EXPECT_EQ(str(*assigned, "session_id"), id);
    EXPECT_EQ(server.db()->scalarInt("SELECT owner_id FROM conversations WHERE id = ?", id).value_or(0),
              userId(server, "agent1"));
}

TEST(QueueRouting, RecommendationPrefersMatchingSkills) {
    TestServer server;
    autoAccept(server, false);
    auto http = server.http();
    const auto admin = server.login("admin");
    const auto t1 = server.login("agent1");
    const auto t2 = server.login("agent2");
    ASSERT_EQ(http.post("/api/agent/skills", json::object{{"skills", json::array{"投诉"}}}, t1).status, 200);
    ASSERT_EQ(http.post("/api/agent/skills", json::object{{"skills", json::array{"退款", "售后"}}}, t2).status, 200);
    auto next = [&](const std::string& token) {
        return std::string(http.post("/api/agent/queue/next", json::object{}, token).json.at("session_id").as_string());
    };
    auto setQueued = [&](const std::string& id, const char* at) {
        server.db()->exec("UPDATE conversations SET queued_at = ? WHERE id = ?", std::string(at), id);
    };

    // Oldest first: a plain question; then a complaint in the customer's words; then a channel whose name
    // names an after-sales skill.
    auto plain = queued(server, "c-plain", 0, "请问几点营业");
    auto complaint = queued(server, "c-complaint", 0, "我要投诉你们的快递");
    json::object aftersalesChannel{{"name", "售后专线"}, {"channel_type", "web"}};
    ASSERT_EQ(http.post("/api/channels", aftersalesChannel, admin).status / 100, 2);
    const auto channel = *server.db()->scalarInt("SELECT id FROM channels WHERE name = '售后专线'");
    auto aftersales = queued(server, "c-aftersales", channel);
    setQueued(plain, "2030-01-01T00:00:01");
    setQueued(complaint, "2030-01-01T00:00:02");
    setQueued(aftersales, "2030-01-01T00:00:03");

    EXPECT_EQ(next(t1), complaint);  // its skill beats the longer wait
    EXPECT_EQ(next(t2), aftersales); // the channel's name hits 售后
    EXPECT_EQ(next(admin), plain);   // no skills: the longest wait

    // Words written while queued count too: the plain question turns into a refund case for agent2, who
    // then gets it first of the two matches because it waited longer.
    auto plainVisitor = visitorSocket(server.port(), plain);
    sendFrame(*plainVisitor, {{"type", "message"}, {"content", "另外我想申请退款"}});
    for (int i = 0; i < 50 && next(t2) != plain; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(next(t2), plain);

    // The channel's priority still comes first.
    server.db()->exec("UPDATE channels SET priority = 5 WHERE id = ?", channel);
    EXPECT_EQ(next(t1), aftersales);
}

TEST(QueueRouting, SkillWordsNeedWholeAsciiWordsAndChannelCodesMatchOnlyBySource) {
    using conversation::skillWordsIn;
    struct Case {
        std::vector<std::string> skills;
        std::string text;
        std::vector<std::string> found;
    };
    const Case cases[] = {
        {{"refund"}, "it was refunded already", {}},
        {{"Refund"}, "Refund please", {"refund"}},
        {{"VIP"}, "我是vip客户", {"vip"}},
        {{"售后", "投诉"}, "售后问题怎么处理", {"售后"}},
        {{"line", "email"}, "I am online, send an email", {}}, // channel codes: by source only
        {{" ", ""}, "anything", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(skillWordsIn(c.skills, c.text), c.found) << c.text;
}

} // namespace qvo::test

// The workbench list and its badges at sizes a busy tenant reaches: an agent's sections come from its
// own seats whatever other agents closed, and the badges answer for any number of listed ids.
#include "agent/list_sections.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <string>

namespace qvo::test {
namespace {

namespace json = boost::json;
using conversation::ListSection;

std::int64_t userId(TestServer& server, const std::string& username) {
    return server.db()->scalarInt("SELECT id FROM users WHERE username = ?", username).value_or(0);
}

// A conversation with a seat for `agent`; `endedAt` empty for an active one.
void addSeated(store::Connection& db, const std::string& id, std::int64_t agent, const std::string& endedAt,
               std::int64_t tenant = 1, const std::string& clientId = "") {
    db.exec("INSERT INTO conversations (id, tenant_id, status, client_id, owner_id, created_at, ended_at, last_message_at) "
            "VALUES (?, ?, ?, ?, ?, '2026-01-01T08:00:00', NULLIF(?, ''), '2026-01-01T08:00:00')",
            id, tenant, endedAt.empty() ? "active" : "closed", clientId, agent, endedAt);
    db.exec("INSERT INTO participants (conversation_id, tenant_id, user_id, role, joined_at, ended_at) "
            "VALUES (?, ?, ?, 'owner', '2026-01-01T08:00:00', NULLIF(?, ''))",
            id, tenant, agent, endedAt);
}

std::vector<std::string> listedIds(const HttpResult& r, const std::string& status) {
    std::vector<std::string> ids;
    for (const auto& row : r.json.as_array()) {
        if (row.at("status").as_string() == status) ids.emplace_back(row.at("session_id").as_string());
    }
    return ids;
}

TEST(WorkbenchList, AgentSectionsWalkOnlyTheAgentsOwnSeats) {
    TestServer server;
    auto db = server.db();
    if (db->engine() != store::Engine::sqlite) GTEST_SKIP() << "query plans are read from SQLite";
    for (auto section : {ListSection::active, ListSection::closed}) {
        auto st = db->prepare("EXPLAIN QUERY PLAN " + conversation::listSectionSql(section, true, store::Engine::sqlite));
        st.bindAll(2, 1, 2);
        std::string plan;
        while (st.step()) plan += st.text(3) + "\n";
        SCOPED_TRACE(plan);
        // The caller's seats by index, each conversation by its key; no section index of the tenant.
        EXPECT_NE(plan.find("SEARCH p USING INDEX participants_sections"), std::string::npos);
        EXPECT_NE(plan.find("SEARCH c USING INDEX sqlite_autoindex_conversations_1"), std::string::npos);
        EXPECT_EQ(plan.find("SCAN"), std::string::npos);
        EXPECT_EQ(plan.find("conversations_ended"), std::string::npos);
        EXPECT_EQ(plan.find("conversations_recent"), std::string::npos);
        // The closed section is read newest first from the index and stops after its rows.
        if (section == ListSection::closed) EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos);
    }
}

TEST(WorkbenchList, SectionsFollowSeatsAndEndsWhateverOthersClosed) {
    TestServer server;
    const auto agent1 = userId(server, "agent1");
    const auto agent2 = userId(server, "agent2");
    {
        auto db = server.db();
        db->transaction([&] {
            addSeated(*db, "mine-active", agent1, "");
            addSeated(*db, "mine-to-close", agent1, "");
            addSeated(*db, "mine-old", agent1, "2025-06-01T08:00:00");
            // Newer than anything of agent1: a walk by end time would pass all of these first.
            for (int i = 0; i < 120; ++i) {
                char ended[32];
                std::snprintf(ended, sizeof ended, "2026-02-01T08:%02d:%02d", i / 60, i % 60);
                addSeated(*db, "other-" + std::to_string(i), agent2, ended);
            }
        });
    }
    auto http = server.http();
    const auto token = server.login("agent1");
    ASSERT_EQ(http.post("/api/agent/close", json::object{{"session_id", "mine-to-close"}, {"summary", ""}}, token).status,
              200);

    auto mine = http.get("/api/agent/sessions", token);
    ASSERT_EQ(mine.status, 200);
    EXPECT_EQ(listedIds(mine, "active"), std::vector<std::string>{"mine-active"});
    // Closed through the workbench just now, then the old one; none of agent2's.
    EXPECT_EQ(listedIds(mine, "closed"), (std::vector<std::string>{"mine-to-close", "mine-old"}));

    // An administrator sees the tenant's last 50 closed conversations, newest first.
    auto all = http.get("/api/agent/sessions", server.login("admin"));
    auto closed = listedIds(all, "closed");
    ASSERT_EQ(closed.size(), static_cast<std::size_t>(conversation::kClosedListed));
    EXPECT_EQ(closed.front(), "mine-to-close");
    EXPECT_EQ(closed[1], "other-119");
}

TEST(WorkbenchList, BadgesAnswerForAThousandIdsInTheBody) {
    TestServer server;
    const auto agent1 = userId(server, "agent1");
    json::array ids;
    {
        auto db = server.db();
        db->transaction([&] {
            for (int i = 0; i < 1000; ++i) {
                // Visitors c-0 … c-499 came twice; the second visit of an even one came by WeChat.
                const std::string id = "conv-" + std::to_string(i);
                addSeated(*db, id, agent1, "", 1, "c-" + std::to_string(i % 500));
                if (i >= 500 && i % 2 == 0) db->exec("UPDATE conversations SET source = 'wechat' WHERE id = ?", id);
                ids.emplace_back(id);
            }
            addSeated(*db, "elsewhere", agent1, "", 2, "c-1");
            addSeated(*db, "anonymous", agent1, "", 1, "");
        });
    }
    ids.emplace_back("elsewhere");
    ids.emplace_back("anonymous");
    ids.emplace_back("unknown");
    ids.emplace_back("conv-1");
    auto http = server.http();
    const auto token = server.login("agent1");
    auto r = http.post("/api/agent/sessions-brief", json::object{{"ids", ids}}, token);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto& items = r.json.at("items").as_object();
    EXPECT_EQ(items.size(), 1001u); // another tenant's and unknown ids are left out
    EXPECT_FALSE(items.contains("elsewhere"));
    const auto& twice = items.at("conv-2").as_object();
    EXPECT_EQ(twice.at("merged"), true);
    EXPECT_EQ(twice.at("lifecycle"), "repeated");
    EXPECT_EQ(twice.at("sources"), (json::array{"web", "wechat"}));
    EXPECT_EQ(items.at("conv-1").at("sources"), json::array{"web"});
    EXPECT_EQ(items.at("anonymous"), (json::object{{"tags", json::array{}}, {"merged", false},
                                                   {"sources", json::array{"web"}}, {"lifecycle", "new"}}));

    // The query form answers the same for a short list; malformed and oversized lists are refused.
    auto query = http.get("/api/agent/sessions-brief?ids=conv-2,anonymous", token);
    ASSERT_EQ(query.status, 200);
    EXPECT_EQ(query.json.at("items").at("conv-2"), items.at("conv-2"));
    EXPECT_EQ(http.post("/api/agent/sessions-brief", json::object{{"ids", "conv-1"}}, token).status, 400);
    json::array tooMany;
    for (int i = 0; i < 10001; ++i) tooMany.emplace_back("x" + std::to_string(i));
    EXPECT_EQ(http.post("/api/agent/sessions-brief", json::object{{"ids", tooMany}}, token).status, 400);
}

} // namespace
} // namespace qvo::test

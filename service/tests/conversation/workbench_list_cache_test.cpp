// The workbench list reused between requests: a reused answer is the one a fresh read gives, it is
// never another caller's, and every committed change shows in the very next list.
#include "agent/list_sections.h"
#include "auth/auth.h"
#include "support/decode.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

namespace qvo::test {
namespace {

namespace json = boost::json;
namespace bhttp = boost::beast::http;
using conversation::buildWorkbenchListJson;
using conversation::listCacheCounts;

std::int64_t nowSecond() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Runs `steps` within one second of the clock (a list is only reused within its second), starting just
// after a second begins; tries again when the clock passed a second anyway or `steps` found the attempt
// spoilt (returns false: something outside the test committed meanwhile, say a timed job).
void withinOneSecond(const std::function<bool()>& steps) {
    for (int attempt = 0; attempt < 5; ++attempt) {
        const auto start = std::chrono::system_clock::now();
        std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(start) + std::chrono::milliseconds(5));
        const auto second = nowSecond();
        const bool valid = steps();
        if (::testing::Test::HasFatalFailure()) return;
        if (valid && nowSecond() == second) return;
    }
    FAIL() << "the steps never fitted into one quiet second";
}

http::Identity identityOf(TestServer& server, const std::string& username) {
    auto db = server.db();
    auto row = db->queryOneJson("SELECT id, tenant_id, role FROM users WHERE username = ?", username);
    if (!row) throw std::runtime_error("no user " + username);
    return {row->at("id").as_int64(), row->at("tenant_id").as_int64(), std::string(row->at("role").as_string()), "", username};
}

// Conversations of tenant 1: two queued (for 30 s), one active and one closed seat of agent1, one active of agent2.
void seedConversations(TestServer& server) {
    const auto agent1 = identityOf(server, "agent1").userId;
    const auto agent2 = identityOf(server, "agent2").userId;
    auto db = server.db();
    db->transaction([&] {
        for (const char* id : {"queued-1", "queued-2"})
            db->exec("INSERT INTO conversations (id, tenant_id, status, client_id, created_at, queued_at, last_message) "
                     "VALUES (?, 1, 'waiting', ?, strftime('%Y-%m-%dT%H:%M:%S', 'now', '-30 seconds'), "
                     "strftime('%Y-%m-%dT%H:%M:%S', 'now', '-30 seconds'), '在吗')",
                     id, std::string("client-") + id);
        auto seat = [&](const std::string& id, std::int64_t agent, bool closed) {
            db->exec("INSERT INTO conversations (id, tenant_id, status, client_id, owner_id, created_at, ended_at, "
                     "last_message_at) VALUES (?, 1, ?, ?, ?, '2026-01-01T08:00:00', ?, '2026-01-01T08:00:00')",
                     id, closed ? "closed" : "active", "client-" + id, agent,
                     closed ? std::optional<std::string>("2026-01-01T09:00:00") : std::nullopt);
            db->exec("INSERT INTO participants (conversation_id, tenant_id, user_id, role, joined_at, ended_at) "
                     "VALUES (?, 1, ?, 'owner', '2026-01-01T08:00:00', ?)",
                     id, agent, closed ? std::optional<std::string>("2026-01-01T09:00:00") : std::nullopt);
        };
        seat("served-by-1", agent1, false);
        seat("closed-by-1", agent1, true);
        seat("served-by-2", agent2, false);
    });
}

std::string freshList(TestServer& server, const http::Identity& me) {
    auto db = server.db();
    return buildWorkbenchListJson(*db, me);
}

TEST(WorkbenchListCache, AReusedListIsTheFreshOneAndOnlyEverItsOwnCallers) {
    TestServer server;
    if (server.db()->engine() != store::Engine::sqlite) GTEST_SKIP() << "lists are reused on SQLite only";
    seedConversations(server);
    // An agent of another tenant, signed in by a token of its own.
    std::string otherTenantToken;
    {
        auto db = server.db();
        db->exec("INSERT INTO users (tenant_id, username, password_hash, nickname, role) "
                 "VALUES (2, 'elsewhere-agent', 'x', '别家坐席', 'agent')");
        otherTenantToken = auth::issueToken(*db, db->lastInsertId(), 3600);
    }
    auto http = server.http();
    struct Caller {
        std::string name;
        std::string token;
        http::Identity identity;
    };
    std::vector<Caller> callers;
    for (const char* name : {"agent1", "agent2", "admin"})
        callers.push_back({name, server.login(name), identityOf(server, name)});
    callers.push_back({"elsewhere-agent", otherTenantToken, identityOf(server, "elsewhere-agent")});

    withinOneSecond([&] {
        const auto before = listCacheCounts();
        std::vector<std::string> answers;
        for (const auto& caller : callers) {
            SCOPED_TRACE(caller.name);
            // The first answer is read, the second reused: both are what a fresh read gives now.
            const auto first = http.get("/api/agent/sessions", caller.token);
            const auto second = http.get("/api/agent/sessions", caller.token);
            EXPECT_EQ(first.status, 200);
            EXPECT_EQ(first.body, freshList(server, caller.identity));
            EXPECT_EQ(second.body, first.body);
            answers.push_back(first.body);
        }
        // Each caller was served its own list, and the lists differ from each other.
        for (std::size_t i = 0; i < answers.size(); ++i)
            for (std::size_t j = i + 1; j < answers.size(); ++j)
                EXPECT_NE(answers[i], answers[j]) << callers[i].name << " / " << callers[j].name;
        // Valid only if the second requests were indeed answered from reused lists.
        return listCacheCounts().reused - before.reused >= callers.size();
    });
}

// A connection the test holds: only commits that reach the database file (not a timed job's empty
// transaction on a pooled connection) can change what its snapshots see.
TEST(WorkbenchListCache, AListIsNeverReusedIntoTheNextSecond) {
    TestServer server;
    if (server.db()->engine() != store::Engine::sqlite) GTEST_SKIP() << "lists are reused on SQLite only";
    seedConversations(server);
    const auto me = identityOf(server, "agent1");
    auto db = server.db();
    std::string earlier;
    withinOneSecond([&] {
        earlier = conversation::workbenchListJson(*db, me);
        const auto reused = listCacheCounts().reused;
        EXPECT_EQ(conversation::workbenchListJson(*db, me), earlier);
        return listCacheCounts().reused == reused + 1;
    });
    // The queued conversations have waited a second longer.
    std::this_thread::sleep_until(std::chrono::ceil<std::chrono::seconds>(std::chrono::system_clock::now()) +
                                  std::chrono::milliseconds(5));
    const auto later = conversation::workbenchListJson(*db, me);
    EXPECT_NE(later, earlier);
    EXPECT_EQ(later, freshList(server, me));
}

TEST(WorkbenchListCache, EveryCommittedChangeShowsInTheVeryNextList) {
    TestServer server;
    if (server.db()->engine() != store::Engine::sqlite) GTEST_SKIP() << "lists are reused on SQLite only";
    seedConversations(server);
    auto http = server.http();
    const auto agent1 = server.login("agent1");
    const auto agent2 = server.login("agent2");
    const auto admin = server.login("admin");
    const auto me = identityOf(server, "agent1");

    struct Change {
        const char* what;
        std::function<void()> run;
    };
    const std::vector<Change> changes = {
        {"agent1 sends a message", [&] {
             ASSERT_EQ(http.post("/api/agent/message", json::object{{"session_id", "served-by-1"}, {"content", "马上为您处理"}},
                                 agent1).status, 200);
         }},
        {"another agent accepts a queued one", [&] {
             ASSERT_EQ(http.post("/api/agent/accept", json::object{{"session_id", "queued-1"}}, agent2).status, 200);
         }},
        {"an administrator takes one over", [&] {
             ASSERT_EQ(http.post("/api/agent/takeover", json::object{{"session_id", "served-by-1"}}, admin).status, 200);
         }},
        {"the agent closes one", [&] {
             ASSERT_EQ(http.post("/api/agent/accept", json::object{{"session_id", "queued-2"}}, agent1).status, 200);
             ASSERT_EQ(http.post("/api/agent/close", json::object{{"session_id", "queued-2"}, {"summary", ""}}, agent1).status,
                       200);
         }},
        {"a change through another connection", [&] {
             server.db()->exec("UPDATE conversations SET customer_name = '改过的名字' WHERE id = 'closed-by-1'");
         }},
    };
    // The lists are read on a connection the test holds (see above), as the route reads them.
    auto db = server.db();
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        bool changed = false;
        withinOneSecond([&] {
            if (changed) return true; // the second passed after the change: it ran once, and is checked
            const auto primed = conversation::workbenchListJson(*db, me);
            const auto reused = listCacheCounts().reused;
            EXPECT_EQ(conversation::workbenchListJson(*db, me), primed);
            if (listCacheCounts().reused != reused + 1) return false; // not reused: try again
            change.run();
            changed = true;
            const auto next = conversation::workbenchListJson(*db, me);
            EXPECT_NE(next, primed);
            EXPECT_EQ(next, freshList(server, me));
            EXPECT_EQ(http.get("/api/agent/sessions", agent1).body, next);
            return true;
        });
        EXPECT_TRUE(changed);
    }
}

TEST(WorkbenchListCache, AReusedListLeavesCompressedAsTheFreshOne) {
    TestServer server;
    if (server.db()->engine() != store::Engine::sqlite) GTEST_SKIP() << "lists are reused on SQLite only";
    seedConversations(server);
    const auto token = server.login("agent1");
    const auto me = identityOf(server, "agent1");
    auto list = [&](const std::string& accept) {
        std::map<std::string, std::string> headers{{"Authorization", "Bearer " + token}};
        if (!accept.empty()) headers["Accept-Encoding"] = accept;
        return server.http().request(bhttp::verb::get, "/api/agent/sessions", {}, headers);
    };
    withinOneSecond([&] {
        const auto fresh = freshList(server, me);
        EXPECT_GT(fresh.size(), http::kCompressFrom);
        const auto before = listCacheCounts();
        struct Case {
            const char* accept;
            const char* coding;
            std::string (*decode)(const std::string&);
        };
        for (const auto& c : {Case{"br", "br", brotliDecode}, Case{"gzip", "gzip", gzipDecode},
                              Case{"gzip, br", "br", brotliDecode}, Case{"br;q=0, gzip", "gzip", gzipDecode}}) {
            SCOPED_TRACE(c.accept);
            // The first of each pair may be read, the second is reused; both decode to the fresh text.
            for (int i = 0; i < 2; ++i) {
                const auto r = list(c.accept);
                EXPECT_EQ(r.status, 200);
                EXPECT_EQ(r.header("content-encoding"), c.coding);
                EXPECT_EQ(r.header("vary"), "Accept-Encoding");
                EXPECT_EQ(c.decode(r.body), fresh);
            }
        }
        const auto plain = list("");
        EXPECT_EQ(plain.header("content-encoding"), "");
        EXPECT_EQ(plain.body, fresh);
        return listCacheCounts().reused - before.reused >= 4;
    });
}

} // namespace
} // namespace qvo::test

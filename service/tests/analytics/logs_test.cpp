// The conversation and message logs through the running service: filters (an empty one is unset, dates
// are the tenant's days, LIKE wildcards are plain text), the detail with messages and track, CSV exports
// read back, bad input, and the wall between tenants.
#include "support/test_server.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace json = boost::json;

namespace {

// Every row shares the same phone, ip, referer and rating, so a phone keyword matches all of them
// and the detail's track and rating are known.
void addConversation(store::Connection& db, std::int64_t tenant, const std::string& id, const std::string& name,
                     const std::string& created, const std::string& status) {
    db.exec("INSERT INTO conversations (id, tenant_id, status, customer_name, customer_phone, created_at, ip, referer, rating)"
            " VALUES (?, ?, ?, ?, '13800000000', ?, '203.0.113.9', 'https://shop.example/p', 3)",
            id, tenant, status, name, created);
}

// An empty media type is what the text filter matches. Message ids follow insertion order, 1 to 4,
// with 4 belonging to tenant 2.
void addMessage(store::Connection& db, std::int64_t tenant, const std::string& conv, const std::string& sender,
                const std::string& content, const std::string& created, const std::string& media = "") {
    db.exec("INSERT INTO messages (conversation_id, tenant_id, sender, content, media_type, created_at)"
            " VALUES (?, ?, ?, ?, ?, ?)",
            conv, tenant, sender, content, media, created);
}

// Reads each item's id as text, whether it is a string session id or a numeric message id, so one
// helper serves both lists.
std::vector<std::string> ids(const HttpResult& r, const char* key) {
    std::vector<std::string> out;
    for (const auto& item : r.json.at("items").as_array())
        out.push_back(item.at(key).is_string() ? std::string(item.at(key).as_string())
                                                 : std::to_string(item.at(key).as_int64()));
    return out;
}

} // namespace

TEST(ConversationLogs, FiltersDetailExportsAndWalls) {
    TestServer server;
    {
        auto db = server.db();
        // Demo tenant: Asia/Shanghai unless set. s1 is on local 03-05 (UTC 03-04 17:00), s2 on 03-06.
        addConversation(*db, 1, "s1", "=HYPERLINK(\"http://evil\")", "2026-03-04T17:00:00", "closed");
        // The literal percent sign in this name is used to check that LIKE wildcards are matched
        // as plain text.
        addConversation(*db, 1, "s2", "王五 100%满意", "2026-03-06T02:00:00", "active");
        addConversation(*db, 2, "t1", "别家客户", "2026-03-05T02:00:00", "closed");
        addMessage(*db, 1, "s1", "customer", "我要退货", "2026-03-04T17:00:01");
        addMessage(*db, 1, "s1", "ai", "+请在订单页申请", "2026-03-04T17:00:02");
        addMessage(*db, 1, "s2", "customer", "图片", "2026-03-06T02:00:01", "image");
        addMessage(*db, 2, "t1", "customer", "我要退货", "2026-03-05T02:00:01");
    }
    auto http = server.http();
    auto admin = server.login("admin");
    auto admin2 = server.login("admin2");

    // Rows come newest first. Empty parameters behave as unset. "100%25" matches only the literal
    // "100%", and three encoded percent signs match nothing. Date filters use the tenant's local
    // days with the end day included, so s1 is found on 03-05.
    struct Case {
        const char* query;
        std::vector<std::string> expected;
    } sessionCases[] = {
        {"keyword=&status=&start=&end=", {"s2", "s1"}},
        {"status=closed", {"s1"}},
        {"keyword=100%25", {"s2"}},
        {"keyword=%25%25%25", {}},
        {"keyword=1380000", {"s2", "s1"}},
        {"start=2026-03-05&end=2026-03-05", {"s1"}},
        {"start=2026-03-06", {"s2"}},
        {"keyword=s", {"s2", "s1"}},
    };
    for (const auto& c : sessionCases) {
        SCOPED_TRACE(c.query);
        auto r = http.get(std::string("/api/admin/sessions?") + c.query, admin);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(ids(r, "session_id"), c.expected);
        // total counts the filtered rows, not the tenant's whole log.
        EXPECT_EQ(r.json.at("total").as_int64(), static_cast<std::int64_t>(c.expected.size()));
    }
    // Newest first puts s1 at index 1, with its two messages.
    auto first = http.get("/api/admin/sessions", admin).json.at("items").at(1).as_object();
    EXPECT_EQ(first.at("message_count").as_int64(), 2);

    // Tenant 2's message 4 never shows up, even for the keyword it shares.
    Case messageCases[] = {
        {"session_id=&sender=&media_type=&keyword=", {"3", "2", "1"}},
        {"sender=ai", {"2"}},
        {"media_type=image", {"3"}},
        {"media_type=text", {"2", "1"}},
        {"keyword=%E9%80%80%E8%B4%A7", {"1"}},
        {"session_id=s1&end=2026-03-05", {"2", "1"}},
    };
    for (const auto& c : messageCases) {
        SCOPED_TRACE(c.query);
        auto r = http.get(std::string("/api/admin/logs?") + c.query, admin);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(ids(r, "id"), c.expected);
    }

    // Each of these is rejected: an impossible date, text that is not a date, and a start after
    // the end.
    for (const char* bad : {"start=2026-02-31", "end=yesterday", "start=2026-03-06&end=2026-03-05"})
        EXPECT_EQ(http.get(std::string("/api/admin/sessions?") + bad, admin).status, 400) << bad;

    auto detail = http.get("/api/admin/sessions/s1", admin);
    ASSERT_EQ(detail.status, 200) << detail.body;
    EXPECT_EQ(detail.json.at("messages").as_array().size(), 2u);
    EXPECT_EQ(detail.json.at("track").at("ip").as_string(), "203.0.113.9");
    EXPECT_EQ(detail.json.at("session").at("rating").as_int64(), 3);
    // The conversation insert leaves transferred at its default, which reads back as false.
    EXPECT_FALSE(detail.json.at("session").at("transferred").as_bool());

    // Walls: the other tenant's conversation is neither listed nor opened, and its messages are not found.
    EXPECT_EQ(http.get("/api/admin/sessions/t1", admin).status, 404);
    EXPECT_EQ(ids(http.get("/api/admin/sessions", admin2), "session_id"), std::vector<std::string>{"t1"});
    // admin2's search finds only its own copy of the shared message text.
    EXPECT_EQ(http.get("/api/admin/logs?keyword=%E9%80%80%E8%B4%A7", admin2).json.at("total").as_int64(), 1);
    EXPECT_EQ(http.get("/api/admin/sessions", server.login("agent1")).status, 403);

    // Exports: a BOM, local times, the same filters, formula-looking cells neutralised.
    auto csv = http.get("/api/admin/sessions/export?status=closed", admin);
    ASSERT_EQ(csv.status, 200);
    // The export begins with the byte order mark, and the time column header names the tenant's
    // offset.
    EXPECT_EQ(csv.body.rfind("\xEF\xBB\xBF会话ID,开始时间（UTC+08:00）", 0), 0u) << csv.body;
    // The start time is in local time. The name gets an apostrophe prefix and is quoted because it
    // contains quotes, with each inner quote doubled.
    EXPECT_NE(csv.body.find("s1,2026-03-05 01:00:00,\"'=HYPERLINK(\"\"http://evil\"\")\",13800000000,closed"),
              std::string::npos)
        << csv.body;
    EXPECT_EQ(csv.body.find("s2,"), std::string::npos);
    auto logs = http.get("/api/admin/logs/export?session_id=s1", admin);
    ASSERT_EQ(logs.status, 200);
    // The AI reply starting with "+" is prefixed with an apostrophe in the message export.
    EXPECT_NE(logs.body.find(",ai,text,'+请在订单页申请,"), std::string::npos) << logs.body;
    // Nothing from tenant 2 appears in the export.
    EXPECT_EQ(logs.body.find("别家"), std::string::npos);
}

} // namespace qvo::test

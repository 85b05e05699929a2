// The audit trail and the hand-over records: the store refuses to change or delete audit rows except
// through the retention job (which keeps at least 180 days and the tenant's setting), the lists and
// exports with their filters, and who sees what (own tenant; the platform operator every tenant).
#include "audit/audit.h"
#include "support/test_server.h"
#include "util/time.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace json = boost::json;

namespace {

// Writes an audit row straight into the store with role 'admin' and a fixed path and ip. created
// is a UTC timestamp string, so a test can place a row at any age. Inserts pass even though
// updates and deletes are refused.
void auditRow(store::Connection& db, std::int64_t tenant, const std::string& username, const std::string& module,
              const std::string& action, const std::string& detail, const std::string& created) {
    db.exec("INSERT INTO audit_logs (tenant_id, username, role, module, action, detail, path, ip, created_at)"
            " VALUES (?, ?, 'admin', ?, ?, ?, '/api/x', '127.0.0.1', ?)",
            tenant, username, module, action, detail, created);
}

// Counts only the usernames 'old' and 'kept' that this test inserts, so rows the server writes on
// its own do not skew the totals. A missing result reads as -1.
std::int64_t count(store::Connection& db, std::int64_t tenant) {
    return db.scalarInt("SELECT COUNT(*) FROM audit_logs WHERE tenant_id = ? AND username IN ('old', 'kept')", tenant)
        .value_or(-1);
}

} // namespace

TEST(AuditLogs, TheStoreKeepsRowsAppendOnlyAndRetentionKeepsAtLeastTheSetting) {
    TestServer server;
    auto db = server.db();
    // day(n) is the UTC timestamp n days before now, at 86400 seconds per day. The cast keeps the
    // multiplication in long long.
    const auto day = [](int daysAgo) { return util::utcFromNow(-static_cast<long long>(daysAgo) * 86400); };
    // Tenant 1 keeps logs 365 days; tenant 2 asks for 30, which counts as 180.
    db->exec("UPDATE tenants SET settings = ? WHERE id = 1", R"({"log_retention_days":365})");
    db->exec("UPDATE tenants SET settings = ? WHERE id = 2", R"({"log_retention_days":30})");
    EXPECT_EQ(audit::retentionDays(*db, 1), 365);
    EXPECT_EQ(audit::retentionDays(*db, 2), 180);
    // The ages straddle each cutoff. For tenant 1, 400 days is past 365 and 200 is within it. For
    // tenant 2, 190 is past 180 and 170 is within it. So exactly one row per tenant is due for
    // removal.
    auditRow(*db, 1, "old", "tenants", "update", "", day(400));
    auditRow(*db, 1, "kept", "tenants", "update", "", day(200));
    auditRow(*db, 2, "old", "tenants", "update", "", day(190));
    auditRow(*db, 2, "kept", "tenants", "update", "", day(170));

    // Neither an update nor a delete gets through, however old the row.
    EXPECT_THROW(db->exec("UPDATE audit_logs SET detail = 'changed' WHERE username = 'kept'"), std::exception);
    EXPECT_THROW(db->exec("DELETE FROM audit_logs WHERE username = 'old'"), std::exception);
    // The refused update and delete left all four rows in place.
    EXPECT_EQ(count(*db, 1) + count(*db, 2), 4);
    // Nor a retention gate that reaches into the last 180 days.
    EXPECT_THROW(db->transaction([&] {
        db->exec("INSERT INTO audit_retention_gate (cutoff) VALUES (?)", util::nowUtc());
        return db->exec("DELETE FROM audit_logs WHERE username = 'kept' AND tenant_id = 2");
    }),
                 std::exception);

    // applyRetention returns the number of rows it removed: here 2, the two 'old' rows.
    EXPECT_EQ(audit::applyRetention(*db, util::nowUtc()), 2);
    auto left = db->queryJson("SELECT tenant_id, username FROM audit_logs WHERE username IN ('old', 'kept') ORDER BY tenant_id, id");
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[0].at("username").as_string(), "kept");
    EXPECT_EQ(left[1].at("username").as_string(), "kept");
    // The job empties the gate table when done, so plain deletes are refused again afterwards, as
    // the next check shows.
    EXPECT_EQ(db->scalarInt("SELECT COUNT(*) FROM audit_retention_gate"), 0) << "the gate closes again";
    EXPECT_THROW(db->exec("DELETE FROM audit_logs WHERE username = 'kept'"), std::exception);
}

TEST(AuditLogs, ListsExportsAndWhoSeesWhat) {
    TestServer server;
    auto http = server.http();
    auto admin = server.login("admin");
    auto admin2 = server.login("admin2");
    auto root = server.login("root");
    // A real write through the HTTP layer, recorded on its own.
    ASSERT_EQ(http.post("/api/groups", json::object{{"name", "审计组"}}, admin).status, 201);
    {
        auto db = server.db();
        // 55 rows put the channels module over one page of 50, so page 2 holds 5.
        for (int i = 0; i < 55; ++i)
            auditRow(*db, 1, "bulk", "channels", "update", "批量 " + std::to_string(i), util::nowUtc());
        // The username and the detail both start with '=', to check that the export neutralises
        // formula-like cells.
        auditRow(*db, 1, "=cmd", "knowledge", "delete", "=1+2", util::nowUtc());
        // One row in tenant 2, so the channels total is 1 for admin2 and 55 + 1 = 56 for root.
        auditRow(*db, 2, "other", "channels", "create", "别家的记录", util::nowUtc());
    }

    // An empty username parameter applies no filter. The only groups/create row is the real write
    // above, carrying the caller's name, role, path and a recorded ip.
    auto groups = http.get("/api/audit/logs?module=groups&action=create&username=", admin);
    ASSERT_EQ(groups.status, 200) << groups.body;
    ASSERT_EQ(groups.json.at("total").as_int64(), 1);
    const auto& g = groups.json.at("items").at(0);
    EXPECT_EQ(g.at("username").as_string(), "admin");
    EXPECT_EQ(g.at("role").as_string(), "admin");
    EXPECT_EQ(g.at("path").as_string(), "/api/groups");
    EXPECT_FALSE(g.at("ip").as_string().empty());

    struct Case {
        const char* query;
        std::int64_t total;
        std::size_t items;
    } cases[] = {
        {"?module=channels", 55, 50},
        {"?module=channels&page=2", 55, 5},
        {"?username=bul", 55, 50},
        {"?action=delete", 1, 1},
        {"?username=%25", 0, 0}, // a LIKE wildcard is plain text
    };
    // 'bul' matches all 55 bulk rows, so the username filter matches part of a name. %25 decodes
    // to a percent sign; treated as a LIKE wildcard it would match every row, but the expected
    // total is 0.
    for (const auto& c : cases) {
        auto r = http.get(std::string("/api/audit/logs") + c.query, admin);
        ASSERT_EQ(r.status, 200) << c.query;
        EXPECT_EQ(r.json.at("total").as_int64(), c.total) << c.query;
        EXPECT_EQ(r.json.at("items").as_array().size(), c.items) << c.query;
    }

    // Tenants see their own records; the platform operator sees all of them.
    auto theirs = http.get("/api/audit/logs?module=channels", admin2);
    EXPECT_EQ(theirs.json.at("total").as_int64(), 1);
    auto all = http.get("/api/audit/logs?module=channels", root);
    EXPECT_EQ(all.json.at("total").as_int64(), 56);
    // Agents may not read the audit trail at all.
    EXPECT_EQ(http.get("/api/audit/logs", server.login("agent1")).status, 403);

    auto csv = http.get("/api/audit/export?action=delete", admin);
    ASSERT_EQ(csv.status, 200);
    // The export starts with the UTF-8 byte order mark EF BB BF.
    EXPECT_EQ(csv.body.substr(0, 3), "\xEF\xBB\xBF");
    // Cells starting with '=' are written with a leading single quote, both in the username and
    // the detail column.
    EXPECT_NE(csv.body.find(",'=cmd,"), std::string::npos) << csv.body;
    EXPECT_NE(csv.body.find(",'=1+2,"), std::string::npos);
    EXPECT_EQ(csv.body.find("批量"), std::string::npos) << "the filter applies to the export";
    // Even without filters, the export holds only the caller's tenant.
    EXPECT_EQ(http.get("/api/audit/export", admin).body.find("别家的记录"), std::string::npos);
}

TEST(AuditLogs, HandOverRecordsListedWithTriggerDetailAndContext) {
    TestServer server;
    {
        auto db = server.db();
        // The AI message starts with '=', to show that the list's context summary keeps the text
        // as is.
        auto snapshot = R"({"messages":[{"sender":"customer","content":"我要投诉"},{"sender":"ai","content":"=请稍候"}]})";
        db->exec("INSERT INTO handover_records (tenant_id, session_id, trigger_type, trigger_detail, context_snapshot, created_at)"
                 " VALUES (1, 's-1', 'negative_emotion', ?, ?, '2026-03-05T02:00:00')",
                 R"({"detail":"客户情绪激动","keywords":["投诉","差评"]})", snapshot);
        db->exec("INSERT INTO handover_records (tenant_id, session_id, trigger_type, trigger_detail, created_at)"
                 " VALUES (1, 's-2', 'manual', '{\"detail\":\"客户请求转人工\"}', '2026-03-07T02:00:00')");
        db->exec("INSERT INTO handover_records (tenant_id, session_id, trigger_type, created_at)"
                 " VALUES (2, 't-1', 'manual', '2026-03-05T02:00:00')");
    }
    auto http = server.http();
    auto admin = server.login("admin");
    auto list = http.get("/api/audit/transfer-logs?session_id=&trigger_type=&start=&end=&page=1", admin);
    ASSERT_EQ(list.status, 200) << list.body;
    ASSERT_EQ(list.json.at("total").as_int64(), 2);
    // Records list newest first, so index 1 is s-1 (03-05), behind s-2 (03-07).
    const auto& first = list.json.at("items").at(1); // newest first: s-2, then s-1
    EXPECT_EQ(first.at("session_id").as_string(), "s-1");
    EXPECT_EQ(first.at("trigger_type_label").as_string(), "负面情绪");
    // trigger_detail is built from the JSON detail, followed by its keywords joined with 、 in
    // brackets. trigger_type is shown through a label.
    EXPECT_EQ(first.at("trigger_detail").as_string(), "客户情绪激动（关键词：投诉、差评）");
    // The summary labels each sender and joins the messages with " / ". The raw snapshot is left
    // out of the item.
    EXPECT_EQ(first.at("context_summary").as_string(), "客户：我要投诉 / AI：=请稍候");
    EXPECT_FALSE(first.as_object().contains("context_snapshot"));

    struct Case {
        const char* query;
        std::int64_t total;
    } cases[] = {{"?trigger_type=manual", 1}, {"?start=2026-03-06", 1}, {"?end=2026-03-05", 1}, {"?session_id=t-1", 0}};
    for (const auto& c : cases)
        EXPECT_EQ(http.get(std::string("/api/audit/transfer-logs") + c.query, admin).json.at("total").as_int64(), c.total)
            << c.query;
    // A date with month 13 is rejected with 400 rather than ignored.
    EXPECT_EQ(http.get("/api/audit/transfer-logs?start=2026-13-01", admin).status, 400);

    // The trigger filter applies to the export too, so neither the manual record s-2 nor the other
    // tenant's t-1 appears.
    auto csv = http.get("/api/audit/transfer-export?trigger_type=negative_emotion", admin);
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.body.substr(0, 3), "\xEF\xBB\xBF");
    EXPECT_NE(csv.body.find("负面情绪"), std::string::npos);
    EXPECT_NE(csv.body.find("客户：我要投诉"), std::string::npos);
    EXPECT_EQ(csv.body.find("s-2"), std::string::npos);
    EXPECT_EQ(csv.body.find("t-1"), std::string::npos);
}

} // namespace qvo::test

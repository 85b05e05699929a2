// Deals: reminder steps and renewal on a moved clock (event, notice and text message each once per
// step), the import table (encodings, XLSX, bad rows, blanks, matching, dry run), the export read back,
// and the tenant wall.
#include "crm/deals.h"
#include "crm/table_reader.h"
#include "support/test_server.h"
#include "crm_fixture.h"
#include "util/xlsx.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {

namespace json = boost::json;
using boost::beast::http::verb;

// Each case passes reminderStep a 30-day window and a 5-day step. A days-left count rounds up to
// the next multiple of 5 inside the window: 27 gives 30, 12 gives 15 and 1 gives 5. A count of 31
// is outside the window and -1 is past expiry, so both give no step.
TEST(DealSteps, StepOfTheDaysLeft) {
    struct Case {
        std::int64_t daysLeft;
        std::optional<std::int64_t> step;
    };
    for (auto c : std::vector<Case>{{31, std::nullopt}, {30, 30}, {27, 30}, {25, 25}, {12, 15}, {1, 5}, {0, 0},
                                    {-1, std::nullopt}})
        EXPECT_EQ(crm::reminderStep(c.daysLeft, 30, 5), c.step) << c.daysLeft;
    // 2024 is a leap year, so the span from 28 February to 1 March also crosses 29 February and
    // counts two days.
    EXPECT_EQ(crm::daysBetween("2024-02-28", "2024-03-01"), 2);
    EXPECT_FALSE(crm::isDate("2025-02-29"));
    EXPECT_TRUE(crm::isDate("2024-02-29"));
}

// Each test gets its own server with the admin signed in and the job clock stopped. Its helpers
// fail the test when a call answers with an unexpected status.
class DealsTest : public ::testing::Test {
protected:
    TestServer server;
    HttpClient http = server.http();
    std::string admin = server.login("admin");
    // Members are initialised in declaration order, so the server exists before stoppedClock
    // replaces its job clock.
    std::shared_ptr<jobs::ManualClock> clock = stoppedClock(server);

    // Returns 0 when creation fails, instead of reading an id that is not there, so the failed
    // expectation above is what gets reported.
    std::int64_t create(json::object body) {
        auto r = http.post("/api/deals", body, admin);
        EXPECT_EQ(r.status, 201) << r.body;
        return r.status == 201 ? r.json.at("id").as_int64() : 0;
    }
    // Starts the reminder scan at once and returns its counters, such as scanned, skipped,
    // webhook, notice and sms.
    json::object run() {
        auto r = http.post("/api/deals/remind/run", json::object{}, admin);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json.as_object();
    }
    // size=100 keeps every deal these tests create on one page; the extra query is appended after
    // it.
    json::array list(const std::string& query = "") {
        return http.get("/api/deals?size=100&" + query, admin).json.at("items").as_array();
    }
    // Builds the multipart body by hand: a dry_run field, then the file part under the given name.
    // Each part opens with the boundary, and the final boundary closes with two trailing dashes.
    HttpResult upload(const std::string& name, const std::string& bytes, bool dryRun) {
        const std::string b = "----qvo-boundary";
        std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"dry_run\"\r\n\r\n" +
                           (dryRun ? "true" : "false") + "\r\n--" + b +
                           "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + b + "--\r\n";
        return http.request(verb::post, "/api/deals/import/file", body,
                            {{"Authorization", "Bearer " + admin}, {"Content-Type", "multipart/form-data; boundary=" + b}});
    }
};

TEST_F(DealsTest, ReminderStepsAreSentOnceAndRenewalStartsThemOver) {
    // The owner gets a mobile number so that the step's text, once switched on, is written to
    // sms_outbox for that number.
    auto agentId = *server.db()->scalarInt("SELECT id FROM users WHERE username = 'agent1'");
    server.db()->exec("UPDATE users SET phone = '13900000001' WHERE id = ?", agentId);
    std::vector<json::object> events;
    // The handler captures events by reference; it is unsubscribed further down, before the
    // tenant-wall checks.
    auto sub = server.services().events.subscribe("deal.expiring", [&](const events::Event& e) { events.push_back(e.data); });
    // From the stopped clock's 2027-01-15 to 2027-02-14 is 30 days, which is exactly the first
    // step. The second deal, due 2027-06-30, is outside the window, which is why only one deal is
    // scanned.
    auto id = create({{"customer_name", "甲公司"}, {"expire_at", "2027-02-14"}, {"owner_id", agentId},
                      {"contract_amount", 12000}});
    create({{"customer_name", "乙公司"}, {"expire_at", "2027-06-30"}});

    auto first = run(); // 30 days left: the first step
    EXPECT_EQ(first.at("scanned").as_int64(), 1);
    EXPECT_EQ(first.at("webhook").as_int64(), 1);
    EXPECT_EQ(first.at("notice").as_int64(), 1);
    EXPECT_EQ(first.at("sms").as_int64(), 0); // switched off
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].at("days_left").as_int64(), 30);
    // Same day and same step, so the deal is counted as skipped and nothing is sent again.
    EXPECT_EQ(run().at("skipped").as_int64(), 1);

    // Two days on, still the same step: nothing new; with text messages on and a template, the step's
    // text goes out once.
    clock->advance(std::chrono::hours(48));
    // The template's placeholders are filled from the deal: 30 days minus the two days moved gives
    // 28 in the stored text.
    ASSERT_EQ(http.put("/api/deals/settings", {{"sms_enabled", true}, {"sms_template", "{customer_name} 还有 {days_left} 天到期"}}, admin).status, 200);
    auto again = run();
    EXPECT_EQ(again.at("webhook").as_int64(), 0);
    EXPECT_EQ(again.at("sms").as_int64(), 1);
    EXPECT_EQ(*server.db()->scalarText("SELECT text FROM sms_outbox WHERE mobile = '13900000001'"), "甲公司 还有 28 天到期");
    // The text for step 30 has already gone out, so another run on the same step sends none.
    EXPECT_EQ(run().at("sms").as_int64(), 0);

    // The daily job reaches the next step (25 days left) on its own.
    clock->advance(std::chrono::hours(24 * 3));
    // No manual run here: the due job, on the moved clock, finds 28 - 3 = 25 days left and so
    // reaches step 25.
    server.services().jobs.runDue();
    EXPECT_EQ(events.size(), 2u);
    EXPECT_EQ(events.back().at("days_left").as_int64(), 25);
    // Step 30: event, notice, then the text; step 25: all three.
    EXPECT_EQ(http.get("/api/deals/" + std::to_string(id) + "/reminds", admin).json.at("items").as_array().size(), 6u);

    // Renewal: new expiry, the amount accumulates, the log starts over.
    ASSERT_EQ(http.post("/api/deals/" + std::to_string(id) + "/renew",
                        {{"expire_at", "2028-02-14"}, {"amount", 5000}, {"note", "转账"}}, admin).status, 200);
    auto renewed = list("kw=%E7%94%B2")[0].as_object(); // 甲
    EXPECT_EQ(renewed.at("expire_at").as_string(), "2028-02-14");
    EXPECT_EQ(renewed.at("renew_amount").as_double(), 5000.0);
    EXPECT_EQ(renewed.at("follow_records").as_array().size(), 1u);
    // Renewal empties the reminder log, so the steps for the new expiry start afresh.
    EXPECT_EQ(http.get("/api/deals/" + std::to_string(id) + "/reminds", admin).json.at("items").as_array().size(), 0u);
    auto stats = http.get("/api/deals/stats", admin).json.as_object();
    EXPECT_EQ(stats.at("total").as_int64(), 2);
    // With this expiry now in 2028 and the other deal due in June, neither deal is counted as
    // expiring.
    EXPECT_EQ(stats.at("expiring").as_int64(), 0);
    server.services().events.unsubscribe(sub);

    // Tenant wall.
    auto admin2 = server.login("admin2");
    EXPECT_EQ(http.get("/api/deals", admin2).json.at("total").as_int64(), 0);
    EXPECT_EQ(http.put("/api/deals/" + std::to_string(id), {{"customer_name", "x"}}, admin2).status, 404);
    // Across the tenant wall, batch delete answers with a count of zero rather than an error
    // status.
    EXPECT_EQ(http.post("/api/deals/batch-delete", {{"ids", json::array{id}}}, admin2).json.at("deleted").as_int64(), 0);
    // Agents are refused the deal list outright, even within the deal's own tenant.
    EXPECT_EQ(http.get("/api/deals", server.login("agent1")).status, 403);
}

TEST_F(DealsTest, TheOwnerReadsTheExpiryNoticeAndOpensTheDeal) {
    auto agentId = *server.db()->scalarInt("SELECT id FROM users WHERE username = 'agent1'");
    // Same expiry as above, so the first run lands on step 30 and writes one notice to the owner.
    auto id = create({{"customer_name", "丙公司"}, {"expire_at", "2027-02-14"}, {"owner_id", agentId}});
    ASSERT_EQ(run().at("notice").as_int64(), 1);
    const auto agent = server.login("agent1");

    auto mine = http.get("/api/agent/notices", agent);
    ASSERT_EQ(mine.status, 200) << mine.body;
    EXPECT_EQ(mine.json.at("unread").as_int64(), 1);
    ASSERT_EQ(mine.json.at("items").as_array().size(), 1u);
    const auto notice = mine.json.at("items").as_array()[0].as_object();
    EXPECT_EQ(notice.at("kind").as_string(), "deal_expiring");
    EXPECT_EQ(notice.at("ref_id").as_int64(), id);
    EXPECT_NE(std::string(notice.at("text").as_string()).find("丙公司"), std::string::npos);
    // The same read path is also tried by other users below, who must get the same answer as for
    // an unknown notice.
    const auto readPath = "/api/agent/notices/" + std::to_string(notice.at("id").as_int64()) + "/read";

    // Another user of the tenant and another tenant neither see nor mark it.
    for (const auto& other : {server.login("agent2"), server.login("admin2")}) {
        EXPECT_EQ(http.get("/api/agent/notices", other).json.at("items").as_array().size(), 0u);
        EXPECT_EQ(http.post(readPath, json::object{}, other).status, 404);
    }
    EXPECT_EQ(http.get("/api/agent/notices", agent).json.at("unread").as_int64(), 1);
    auto read = http.post(readPath, json::object{}, agent);
    ASSERT_EQ(read.status, 200) << read.body;
    EXPECT_EQ(read.json.at("unread").as_int64(), 0);
    // Marking the notice read sets read_at and brings unread down to 0.
    EXPECT_FALSE(http.get("/api/agent/notices", agent).json.at("items").as_array()[0].at("read_at").is_null());
    EXPECT_EQ(http.post("/api/agent/notices/999999/read", json::object{}, agent).status, 404);

    // The notice links to the deal: one deal read by id, within the tenant and for administrators.
    auto one = http.get("/api/deals/" + std::to_string(id), admin);
    ASSERT_EQ(one.status, 200) << one.body;
    EXPECT_EQ(one.json.at("customer_name").as_string(), "丙公司");
    // days_left is counted against the stopped clock: 30 days to 2027-02-14.
    EXPECT_EQ(one.json.at("days_left").as_int64(), 30);
    EXPECT_EQ(http.get("/api/deals/" + std::to_string(id), server.login("admin2")).status, 404);
    EXPECT_EQ(http.get("/api/deals/" + std::to_string(id), agent).status, 403);
}

// Import rows match these two deals: the first by its phone, the second by its name, because that
// row has no phone.
TEST_F(DealsTest, ImportTable) {
    create({{"customer_name", "老客户"}, {"phone", "13800000001"}, {"category", "新签"}, {"address", "北京"}});
    create({{"customer_name", "同名"}, {"category", "试用"}});
    const std::string header = "客户名称*,电话,客户分类,客户来源,客户地址,意向时间,成交时间,到期时间,意向内容,成交内容,合同金额,续费金额,坐席专员\n";
    // The quoted "1,200" keeps its comma inside one cell and reads as 1200, and "¥300" reads as
    // 300. The last four rows each fail: a new deal without a name, month 13, an amount in words,
    // and an agent who does not exist.
    const std::string rows =
        "改名了,13800000001,续费,,,,,2027/3/1,,,\"1,200\",,\n"  // by phone: renamed, blanks keep address
        "同名,,增购,,,,,,,,,,\n"                                  // by name (no phone)
        "新客户,13800000009,,官网,上海,,,2027-12-31,,,¥300,,坐席一\n" // new
        ",13800000010,,,,,,,,,,,\n"                             // no name for a new one
        "坏日期,,,,,,,2027-13-01,,,,,\n"
        "坏金额,,,,,,,,,,一千,,\n"
        "坏坐席,,,,,,,,,,,,无此人\n";
    // The dry run's text starts with a UTF-8 byte order mark and the real run's does not, yet both
    // must give the same counts.
    auto dry = http.post("/api/deals/import", {{"csv", "\xEF\xBB\xBF" + header + rows}, {"dry_run", true}}, admin);
    ASSERT_EQ(dry.status, 200) << dry.body;
    EXPECT_EQ(dry.json.at("created").as_int64(), 1);
    EXPECT_EQ(dry.json.at("updated").as_int64(), 2);
    // One created, two updated and four errors together cover all seven rows.
    EXPECT_EQ(dry.json.at("errors").as_array().size(), 4u) << dry.body;
    EXPECT_EQ(list().size(), 2u) << "a dry run writes nothing";

    // The real run gives the same answer and keeps blank cells' old values.
    auto real = http.post("/api/deals/import", {{"csv", header + rows}, {"dry_run", false}}, admin);
    EXPECT_EQ(real.json.at("created").as_int64(), 1);
    EXPECT_EQ(real.json.at("errors").as_array()[0].as_string().rfind("第 5 行", 0), 0u) << real.body;
    std::map<std::string, json::object> byName;
    for (auto& d : list()) byName[std::string(d.at("customer_name").as_string())] = d.as_object();
    ASSERT_TRUE(byName.count("改名了"));
    // The renamed row left the address blank, so the address given at creation stays.
    EXPECT_EQ(byName["改名了"].at("address").as_string(), "北京");
    EXPECT_EQ(byName["改名了"].at("category").as_string(), "续费");
    EXPECT_EQ(byName["改名了"].at("expire_at").as_string(), "2027-03-01");
    EXPECT_EQ(byName["改名了"].at("contract_amount").as_double(), 1200.0);
    EXPECT_EQ(byName["同名"].at("category").as_string(), "增购");
    EXPECT_EQ(byName["新客户"].at("contract_amount").as_double(), 300.0);
    EXPECT_EQ(byName["新客户"].at("owner_name").as_string(), "坐席一");

    // A GB18030 file (as older spreadsheet programs save CSV): "国标客户" and "分类".
    const std::string gbk = "\xB9\xFA\xB1\xEA\xBF\xCD\xBB\xA7,13800000020,\xB7\xD6\xC0\xE0\r\n";
    // The file has no header row, yet its single line still creates a deal named from its first
    // cell.
    auto g = upload("gbk.csv", gbk, false);
    ASSERT_EQ(g.status, 200) << g.body;
    EXPECT_EQ(g.json.at("created").as_int64(), 1);
    EXPECT_EQ(list("kw=13800000020")[0].at("customer_name").as_string(), "国标客户");

    // An XLSX workbook, dates as serial numbers and amounts as numbers.
    util::XlsxWriter book;
    book.header({"客户名称*", "电话", "客户分类", "客户来源", "客户地址", "意向时间", "成交时间", "到期时间"});
    // Only the first eight columns are written, and the expiry cell holds a number, not text.
    book.row({std::string("表格客户"), std::string("13800000030"), std::string("新签"), std::string(""), std::string(""),
              std::string(""), std::string(""), std::int64_t{46387}});
    auto x = upload("deals.xlsx", book.bytes(), false);
    ASSERT_EQ(x.status, 200) << x.body;
    EXPECT_EQ(x.json.at("created").as_int64(), 1) << x.body;
    // The numeric date in the expiry cell is read back as the text date 2026-12-31.
    EXPECT_EQ(list("kw=13800000030")[0].at("expire_at").as_string(), "2026-12-31");
    // A file that starts like a ZIP archive but holds no workbook is refused with 400.
    EXPECT_EQ(upload("broken.xlsx", std::string("PK\x03\x04garbage", 11), false).status, 400);
}

TEST_F(DealsTest, ExportReadsBackAndNeutralisesFormulas) {
    // The name starts with '=', so a spreadsheet would treat it as a formula if it were written
    // raw.
    auto a = create({{"customer_name", "=HYPERLINK(\"x\")"}, {"phone", "13800000001"}, {"contract_amount", 99.5}});
    create({{"customer_name", "普通客户"}, {"phone", "13800000002"}});
    // Filtering by ids limits the export to this one deal: a header row plus one data row.
    auto x = http.get("/api/deals/export.xlsx?ids=" + std::to_string(a), admin);
    ASSERT_EQ(x.status, 200);
    auto table = crm::readXlsx(x.body);
    ASSERT_EQ(table.size(), 2u);
    EXPECT_EQ(table[0][0], "客户名称*");
    EXPECT_EQ(table[1][0], "=HYPERLINK(\"x\")"); // a string cell, not a formula
    EXPECT_EQ(table[1][1], "13800000001");
    // Column 10 is the contract amount, in the same column order as the import header.
    EXPECT_EQ(std::stod(table[1][10]), 99.5);

    auto csv = http.get("/api/deals/export.csv?kw=" + std::string("13800000001"), admin);
    ASSERT_EQ(csv.status, 200);
    // The CSV export begins with a UTF-8 byte order mark.
    EXPECT_EQ(csv.body.rfind("\xEF\xBB\xBF", 0), 0u);
    auto rows = crm::parseCsv(crm::csvTextOf(csv.body));
    ASSERT_EQ(rows.size(), 2u);
    // In CSV the formula-like name gets a leading apostrophe, whereas the XLSX above keeps it
    // unchanged as a string cell.
    EXPECT_EQ(rows[1][0], "'=HYPERLINK(\"x\")");
    // Without a filter the export also holds the second, plain deal.
    EXPECT_EQ(http.get("/api/deals/export.csv", admin).body.find("普通客户") != std::string::npos, true);
}

} // namespace
} // namespace qvo::test

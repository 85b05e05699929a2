// Timed triggers: the form's checks, tenant walls, the test run, the due-schedule job (a missed window
// runs once) and the cron minute in the tenant's zone.
#include "flows/flow_fixture.h"
#include "flows/flow_schedules.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace json = boost::json;
using namespace std::chrono;

namespace {

jobs::TimePoint utc(int y, unsigned mo, unsigned d, int h, int mi) {
    return sys_days(year_month_day(year(y), month(mo), day(d))) + hours(h) + minutes(mi);
}

} // namespace

TEST(FlowSchedules, NextRunInTheTenantZone) {
    const jobs::TimeZone shanghai{8 * 60};
    const jobs::TimeZone utcZone{0};
    struct Case {
        const char* cron;
        jobs::TimeZone zone;
        jobs::TimePoint after;
        const char* next; // UTC
    };
    const Case cases[] = {
        {"0 9 * * *", shanghai, utc(2026, 3, 1, 0, 30), "2026-03-01T01:00:00"},  // 9:00 in Shanghai is 1:00 UTC
        {"0 9 * * *", utcZone, utc(2026, 3, 1, 0, 30), "2026-03-01T09:00:00"},
        {"0 9 * * *", shanghai, utc(2026, 3, 1, 1, 0), "2026-03-02T01:00:00"},   // strictly after
        {"*/30 * * * *", utcZone, utc(2026, 3, 1, 10, 7), "2026-03-01T10:30:00"},
        {"0 0 31 * *", utcZone, utc(2026, 4, 1, 0, 0), "2026-05-31T00:00:00"},  // April has no 31st
        {"0 0 29 2 *", utcZone, utc(2026, 1, 1, 0, 0), "2028-02-29T00:00:00"},  // the next leap day
        {"0 9 * * 1,3,5", utcZone, utc(2026, 3, 3, 12, 0), "2026-03-04T09:00:00"}, // Tue → Wed
        // Day of month and weekday both restricted: either matches (1st of the month or a Monday).
        {"0 8 1 * 1", utcZone, utc(2026, 3, 3, 0, 0), "2026-03-09T08:00:00"},
        {"0 8 1 * 1", utcZone, utc(2026, 3, 30, 9, 0), "2026-04-01T08:00:00"},
        {"15 10-12/2 * * *", utcZone, utc(2026, 3, 1, 10, 20), "2026-03-01T12:15:00"},
    };
    for (const auto& c : cases) EXPECT_EQ(flows::nextRunText(c.cron, c.zone, c.after), c.next) << c.cron;
    EXPECT_THROW(flows::nextRunText("0 9 * *", utcZone, utc(2026, 3, 1, 0, 0)), std::invalid_argument);
}

TEST(FlowSchedules, FormChecksWallsTestAndTheJob) {
    auto clock = std::make_shared<jobs::ManualClock>(utc(2026, 3, 2, 0, 0));
    TestServer server;
    server.services().jobs.setClock(clock);
    auto http = server.http();
    const auto admin = server.login("admin");
    const auto other = server.login("admin2");
    auto flow = http.post("/api/flows",
                          flowBody("早报", {node("s", "start"), node("m", "message", {{"text", "今日早报：{customer}"}})},
                                   {edge("s", "m")}),
                          admin);
    ASSERT_EQ(flow.status, 200u);
    const auto flowId = flow.json.at("id").as_int64();
    const auto base = "/api/flows/" + std::to_string(flowId) + "/schedules";

    json::object form{{"name", "每日早报"}, {"cron", "0 9 * * *"}, {"trigger_text", "行业新闻"},
                      {"channel_type", "web"}, {"channel_id", 0}, {"user_ref", ""}};
    struct Bad {
        const char* key;
        json::value value;
    };
    for (const auto& b : {Bad{"cron", "61 9 * * *"}, Bad{"cron", " "}, Bad{"channel_type", "fax"},
                          Bad{"channel_type", "wechat"}}) {
        auto body = form;
        body[b.key] = b.value;
        EXPECT_EQ(http.post(base, body, admin).status, 400u) << b.key << " " << json::serialize(b.value);
    }
    auto wechat = form;
    wechat["channel_type"] = "wechat";
    wechat["user_ref"] = "openid-1";
    EXPECT_EQ(http.post(base, wechat, admin).status, 200u);
    auto created = http.post(base, form, admin);
    ASSERT_EQ(created.status, 200u) << created.body;
    const auto id = created.json.at("id").as_int64();
    const auto one = "/api/flows/schedules/" + std::to_string(id);

    auto list = http.get(base, admin).json.at("items").as_array();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[1].at("next_run_at").as_string(), "2026-03-02T01:00:00") << "9:00 in the tenant's zone";
    EXPECT_TRUE(list[1].at("enabled").as_bool());

    EXPECT_EQ(http.put(one, form, other).status, 404u);
    EXPECT_EQ(http.post(one + "/test", json::object{}, other).status, 404u);
    EXPECT_EQ(http.del(one, other).status, 404u);
    EXPECT_EQ(http.post("/api/flows/" + std::to_string(flowId) + "/schedules", form, other).status, 404u);

    auto unpublished = http.post(one + "/test", json::object{}, admin);
    ASSERT_EQ(unpublished.status, 200u);
    EXPECT_FALSE(unpublished.json.at("ok").as_bool());
    ASSERT_EQ(http.post("/api/flows/" + std::to_string(flowId) + "/publish", json::object{}, admin).status, 200u);
    auto tested = http.post(one + "/test", json::object{}, admin);
    EXPECT_TRUE(tested.json.at("ok").as_bool());
    EXPECT_EQ(tested.json.at("push").as_string(), "skipped");
    EXPECT_EQ(tested.json.at("reply").as_string(), "今日早报：行业新闻");

    auto db = server.db();
    const auto runsOf = [&] { return *db->scalarInt("SELECT COUNT(*) FROM flow_runs WHERE tenant_id = 1 AND session_id = ''"); };
    const auto afterTest = runsOf();
    // Switched off: not run even when due.
    auto off = form;
    off["enabled"] = false;
    ASSERT_EQ(http.put(one, off, admin).status, 200u);
    flows::runDueSchedules(server.services(), utc(2026, 3, 5, 0, 0));
    // The wechat schedule was due too (and ran): count only ours by its last run.
    EXPECT_FALSE(db->scalarText("SELECT last_run_at FROM flow_schedules WHERE id = ? AND last_run_at > '2026-03-03'", id));

    ASSERT_EQ(http.put(one, form, admin).status, 200u);
    // The service was down for days: many windows missed, one run, then the next window from now.
    const auto before = runsOf();
    flows::runDueSchedules(server.services(), utc(2026, 3, 9, 3, 0));
    flows::runDueSchedules(server.services(), utc(2026, 3, 9, 3, 1));
    EXPECT_EQ(runsOf() - before, 2) << "ours and the wechat one, once each";
    EXPECT_EQ(db->scalarText("SELECT next_run_at FROM flow_schedules WHERE id = ?", id), "2026-03-10T01:00:00");
    EXPECT_GT(afterTest, 0);

    // The tenant moves from Shanghai to UTC: the stored 01:00 UTC (9:00 in Shanghai) is counted again
    // as 9:00 UTC. The new zone's window after the last run has passed, so it runs once, no more.
    auto settings = json::parse(db->scalarText("SELECT settings FROM tenants WHERE id = 1").value_or("{}")).as_object();
    settings["timezone"] = "UTC";
    db->exec("UPDATE tenants SET settings = ? WHERE id = 1", json::serialize(settings));
    const auto beforeMove = runsOf();
    flows::runDueSchedules(server.services(), utc(2026, 3, 10, 1, 0));
    flows::runDueSchedules(server.services(), utc(2026, 3, 10, 1, 1));
    EXPECT_EQ(db->scalarText("SELECT next_run_at FROM flow_schedules WHERE id = ?", id), "2026-03-10T09:00:00");
    flows::runDueSchedules(server.services(), utc(2026, 3, 10, 9, 0));
    EXPECT_EQ(db->scalarText("SELECT next_run_at FROM flow_schedules WHERE id = ?", id), "2026-03-11T09:00:00");
    EXPECT_EQ(runsOf() - beforeMove, 4) << "both schedules: once after the move, once at 9:00 UTC";

    EXPECT_EQ(http.del(one, admin).status, 200u);
    EXPECT_EQ(http.get(base, admin).json.at("items").as_array().size(), 1u);
}

} // namespace qvo::test

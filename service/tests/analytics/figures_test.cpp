// The dashboard figures on a fixed data set and a fixed clock: the window of local days, each rate and
// series, the day and hour boundaries of the tenant's zone, an empty tenant, and the wall between
// tenants; then the calls themselves: roles, range checks and the demo tenants' figures.
#include "analytics/figures.h"
#include "support/test_server.h"
#include "util/time.h"

#include <gtest/gtest.h>

#include <numeric>

namespace qvo::test {
namespace json = boost::json;
using analytics::windowFor;

namespace {

// 2026-03-10T17:30:00Z: already 2026-03-11 01:30 in +08:00.
constexpr std::time_t kNow = 1773163800;

// Inserts a tenant with raw settings JSON and returns the id from RETURNING, dereferencing the
// result on the assumption that the insert yields a row.
std::int64_t addTenant(store::Connection& db, const std::string& name, const std::string& settings) {
    return *db.scalarInt("INSERT INTO tenants (name, settings) VALUES (?, ?) RETURNING id", name, settings);
}

// Writes one conversation row: `transferred` is stored as 0 or 1, `std::nullopt` marks an unrated
// conversation, and the source defaults to web, which the sources breakdown counts.
void addConversation(store::Connection& db, std::int64_t tenant, const std::string& id, const std::string& created,
                     const std::string& status, bool transferred, std::optional<std::int64_t> rating,
                     const std::string& source = "web") {
    db.exec("INSERT INTO conversations (id, tenant_id, source, status, transferred, created_at, rating) "
            "VALUES (?, ?, ?, ?, ?, ?, ?)",
            id, tenant, source, status, transferred ? 1 : 0, created, rating);
}

// A rate can come back as an integer or a double in the JSON, so both are turned into a double
// before comparing.
double num(const json::value& v) { return v.is_double() ? v.as_double() : static_cast<double>(v.as_int64()); }

// Collects one integer field from each element of a JSON array, in order, so a whole series can be
// compared as one vector.
std::vector<std::int64_t> column(const json::value& list, const char* key) {
    std::vector<std::int64_t> out;
    for (const auto& e : list.as_array())
        out.push_back(e.at(key).as_int64());
    return out;
}

} // namespace

// Worked case at +480: kNow is 17:30Z on 03-10, which is 01:30 on 03-11 local. Local today
// therefore starts at 03-10T16:00Z, which is todayFromUtc. The window ends at the close of today,
// 03-11T16:00Z, and opens seven days earlier. At +330 local time is 23:00 on 03-10, so today
// starts at 03-09T18:30Z.
TEST(AnalyticsFigures, WindowIsTheLastLocalDays) {
    struct Case {
        const char* name;
        int days;
        int offset;
        const char* from;
        const char* to;
        const char* today;
    } cases[] = {
        {"east of UTC, already tomorrow", 7, 480, "2026-03-04T16:00:00", "2026-03-11T16:00:00", "2026-03-10T16:00:00"},
        {"UTC", 7, 0, "2026-03-04T00:00:00", "2026-03-11T00:00:00", "2026-03-10T00:00:00"},
        {"west of UTC", 1, -300, "2026-03-10T05:00:00", "2026-03-11T05:00:00", "2026-03-10T05:00:00"},
        {"half-hour zone, 30 days", 30, 330, "2026-02-08T18:30:00", "2026-03-10T18:30:00", "2026-03-09T18:30:00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The bounds are compared as zone-less "YYYY-MM-DDTHH:MM:SS" strings.
        auto w = windowFor(c.days, c.offset, kNow);
        EXPECT_EQ(w.fromUtc, c.from);
        EXPECT_EQ(w.toUtc, c.to);
        EXPECT_EQ(w.todayFromUtc, c.today);
    }
}

TEST(AnalyticsFigures, TenantOverviewOnAFixture) {
    // Without the demo seed, only the three tenants below exist, which is what the platform counts
    // further down rely on.
    TestServer server{TestServerOptions{.seedDemo = false}};
    auto db = server.db();
    auto a = addTenant(*db, "甲", R"({"timezone":"+08:00"})");
    // Tenant b's settings name no zone, and tenant "empty" has no conversations at all.
    auto b = addTenant(*db, "乙", "{}");
    auto empty = addTenant(*db, "丙", R"({"timezone":"UTC"})");
    // Local days in +08:00: c1 is the last second of 03-10, c2 the first of 03-11 (today), c4 one second
    // before the window opens, c5 its first second.
    addConversation(*db, a, "c1", "2026-03-10T15:59:59", "closed", false, 5);
    addConversation(*db, a, "c2", "2026-03-10T16:00:00", "closed", true, 3, "wechat");
    addConversation(*db, a, "c3", "2026-03-10T17:10:00", "ai", false, std::nullopt);
    addConversation(*db, a, "c4", "2026-03-04T15:59:00", "closed", true, 1);
    // c5 lands exactly on fromUtc and is counted while c4 is not, so the window's start is
    // inclusive.
    addConversation(*db, a, "c5", "2026-03-04T16:00:00", "closed", false, 4);
    // c6 lands exactly on toUtc and is left out, so the window's end is exclusive.
    addConversation(*db, a, "c6", "2026-03-11T16:00:00", "closed", false, 1); // after today: the future
    addConversation(*db, b, "b1", "2026-03-10T17:00:00", "waiting", true, 2);
    // Only the two pending misses make up miss_count 2, so the resolved miss is left out.
    for (const char* status : {"pending", "pending", "resolved"})
        db->exec("INSERT INTO knowledge_misses (tenant_id, conversation_id, question, status, created_at) "
                 "VALUES (?, 'c1', '问', ?, '2026-03-10T00:00:00')",
                 a, status);
    // This miss omits the status column, so it takes the table's default.
    db->exec("INSERT INTO knowledge_misses (tenant_id, conversation_id, question, created_at) VALUES (?, 'b1', '问', "
             "'2026-03-10T00:00:00')",
             b);

    auto offset = analytics::tenantOffsetMinutes(*db, a);
    EXPECT_EQ(offset, 480);
    EXPECT_EQ(analytics::tenantOffsetMinutes(*db, b), 480) << "unset zone: Asia/Shanghai";
    // All of tenant a's figures below come from this seven-day window in +08:00.
    auto o = analytics::tenantOverview(*db, a, windowFor(7, offset, kNow));
    const auto& s = o.at("summary").as_object();
    EXPECT_EQ(s.at("total_sessions").as_int64(), 4);          // c1 c2 c3 c5
    // Only the closed conversations c1, c2 and c5 form the base. c2 was handed over, so the rate
    // is 2 of 3, rounded to one decimal.
    EXPECT_DOUBLE_EQ(num(s.at("ai_rate")), 66.7);             // c1 c5 of c1 c2 c5
    EXPECT_DOUBLE_EQ(num(s.at("transfer_rate")), 25.0);       // c2 of four
    // c3 has no rating, so it is out of both the average and rated_count.
    EXPECT_DOUBLE_EQ(num(s.at("avg_rating")), 4.0);           // 5 3 4
    EXPECT_EQ(s.at("rated_count").as_int64(), 3);
    // c3 counts as online while the closed conversations do not.
    EXPECT_EQ(s.at("online_sessions").as_int64(), 1);         // c3 (b1 is the other tenant's)
    EXPECT_EQ(s.at("miss_count").as_int64(), 2);
    EXPECT_EQ(s.at("kb_count").as_int64(), 0);

    // The hourly series covers only today, from todayFromUtc, bucketed by local hour. c1 falls on
    // yesterday, so the total is 2.
    auto hourly = column(o.at("hourly"), "sessions");
    ASSERT_EQ(hourly.size(), 24u);
    EXPECT_EQ(hourly[0], 1); // c2 at 00:00 local
    EXPECT_EQ(hourly[1], 1); // c3 at 01:10 local
    EXPECT_EQ(std::accumulate(hourly.begin(), hourly.end(), std::int64_t{0}), 2);
    EXPECT_EQ(o.at("hourly").at(13).at("hour").as_string(), "13:00");

    // Daily entries run from oldest to newest and are labelled with local MM-DD. c5 opens 03-05,
    // c1 is the last second of 03-10, and c2 and c3 fall on 03-11.
    const auto& daily = o.at("daily").as_array();
    ASSERT_EQ(daily.size(), 7u);
    EXPECT_EQ(daily.front().at("date").as_string(), "03-05");
    EXPECT_EQ(daily.back().at("date").as_string(), "03-11");
    EXPECT_EQ(column(daily, "sessions"), (std::vector<std::int64_t>{1, 0, 0, 0, 0, 1, 2}));
    EXPECT_DOUBLE_EQ(num(daily[0].at("ai_rate")), 100.0);
    // A day with no closed conversations reports 0 instead of dividing by zero.
    EXPECT_DOUBLE_EQ(num(daily[1].at("ai_rate")), 0.0) << "a day without closed conversations";
    EXPECT_DOUBLE_EQ(num(daily[6].at("ai_rate")), 0.0) << "c2 handed over, c3 still open";
    // from and to are the local dates of the first and last day, not the UTC bounds.
    EXPECT_EQ(o.at("from").as_string(), "2026-03-05");
    EXPECT_EQ(o.at("to").as_string(), "2026-03-11");

    // Stars are listed from 5 down to 1. The counts come from c1=5, c5=4 and c2=3.
    EXPECT_EQ(column(o.at("rating_dist"), "star"), (std::vector<std::int64_t>{5, 4, 3, 2, 1}));
    EXPECT_EQ(column(o.at("rating_dist"), "count"), (std::vector<std::int64_t>{1, 1, 1, 0, 0}));
    // Sources are listed busiest first under display labels: web holds c1, c3 and c5, and wechat
    // holds c2.
    const auto& sources = o.at("sources").as_array();
    ASSERT_EQ(sources.size(), 2u);
    EXPECT_EQ(sources[0].at("name").as_string(), "网页");
    EXPECT_EQ(sources[0].at("value").as_int64(), 3);
    EXPECT_EQ(sources[1].at("name").as_string(), "微信");

    // The same rows read in UTC: the window is 03-04 .. 03-10 and c4 falls inside it.
    auto utc = analytics::tenantOverview(*db, a, windowFor(7, 0, kNow));
    // The UTC window runs from 03-04T00:00Z to 03-11T00:00Z. c1 at 15:59:59, c2 at 16:00 and c3 at
    // 17:10 all fall on today, which fills hours 15, 16 and 17.
    EXPECT_EQ(utc.at("summary").at("total_sessions").as_int64(), 5);
    auto utcHourly = column(utc.at("hourly"), "sessions");
    EXPECT_EQ(utcHourly[15], 1);
    EXPECT_EQ(utcHourly[16], 1);
    EXPECT_EQ(utcHourly[17], 1);

    // A tenant with no rows still gets thirty zero-filled days and zero rates.
    auto none = analytics::tenantOverview(*db, empty, windowFor(30, 0, kNow));
    const auto& ns = none.at("summary").as_object();
    for (const char* key : {"total_sessions", "rated_count", "online_sessions", "miss_count"})
        EXPECT_EQ(ns.at(key).as_int64(), 0) << key;
    for (const char* key : {"ai_rate", "transfer_rate", "avg_rating"})
        EXPECT_DOUBLE_EQ(num(ns.at(key)), 0.0) << key;
    EXPECT_EQ(none.at("daily").as_array().size(), 30u);
    EXPECT_TRUE(none.at("sources").as_array().empty());

    auto p = analytics::platformOverview(*db, windowFor(7, 480, kNow));
    // The companies count includes the empty tenant.
    EXPECT_EQ(p.at("summary").at("companies").as_int64(), 3);
    // In the +08:00 window, b1 at 17:00Z falls on local 03-11 and is counted.
    EXPECT_EQ(p.at("summary").at("total_sessions").as_int64(), 5); // a's four and b1
    // The two online sessions are c3 and tenant b's waiting b1.
    EXPECT_EQ(p.at("summary").at("online_sessions").as_int64(), 2);
    const auto& ranking = p.at("company_ranking").as_array();
    ASSERT_EQ(ranking.size(), 3u);
    // Ranking is by session count, highest first, and still lists the tenant with none.
    EXPECT_EQ(ranking[0].at("company_id").as_int64(), a);
    EXPECT_EQ(ranking[0].at("sessions").as_int64(), 4);
    EXPECT_EQ(ranking[1].at("company_id").as_int64(), b);
    // b's settings name no plan, and it is reported as free.
    EXPECT_EQ(ranking[1].at("plan").as_string(), "free");
}

TEST(AnalyticsFigures, CallsCheckRolesRangesAndTenants) {
    // The default server seeds the demo data; tenant ids 1 and 2 and the logins below belong to
    // it.
    TestServer server;
    auto http = server.http();
    auto admin = server.login("admin");
    auto admin2 = server.login("admin2");
    auto agent = server.login("agent1");
    auto root = server.login("root");
    // Conversations of the last hour: three of the demo tenant (one rated 4, one handed over), one of the
    // second tenant.
    {
        auto db = server.db();
        // One hour ago falls inside both the 30-day window and the default window.
        auto recent = util::utcFromNow(-3600);
        addConversation(*db, 1, "x1", recent, "closed", false, 4);
        addConversation(*db, 1, "x2", recent, "waiting", true, std::nullopt);
        addConversation(*db, 1, "x3", recent, "ai", false, std::nullopt);
        addConversation(*db, 2, "y1", recent, "closed", true, 1);
    }

    auto mine = http.get("/api/analytics/overview?days=30", admin);
    ASSERT_EQ(mine.status, 200) << mine.body;
    const auto& s = mine.json.at("summary");
    // Tenant 1 counts x1 to x3. x1 is its only closed conversation and was not handed over, giving
    // 100. x2 is the one transfer out of three, giving 33.3.
    EXPECT_EQ(s.at("total_sessions").as_int64(), 3);
    EXPECT_DOUBLE_EQ(num(s.at("ai_rate")), 100.0);
    EXPECT_DOUBLE_EQ(num(s.at("transfer_rate")), 33.3);
    EXPECT_DOUBLE_EQ(num(s.at("avg_rating")), 4.0);
    EXPECT_EQ(s.at("online_sessions").as_int64(), 2);
    EXPECT_GT(s.at("kb_count").as_int64(), 0) << "the demo knowledge";
    EXPECT_EQ(mine.json.at("daily").as_array().size(), 30u);
    // Without a days parameter the window is seven days, and admin2 sees only tenant 2's y1.
    auto theirs = http.get("/api/analytics/overview", admin2);
    EXPECT_EQ(theirs.json.at("summary").at("total_sessions").as_int64(), 1);
    EXPECT_EQ(theirs.json.at("daily").as_array().size(), 7u);

    // Agents may not read the overview and tenant admins may not read the platform figures. A zero
    // or non-numeric days value is rejected.
    EXPECT_EQ(http.get("/api/analytics/overview", agent).status, 403);
    EXPECT_EQ(http.get("/api/analytics/platform", admin).status, 403);
    EXPECT_EQ(http.get("/api/analytics/overview?days=0", admin).status, 400);
    EXPECT_EQ(http.get("/api/analytics/overview?days=abc", admin).status, 400);

    // root sees both demo tenants: three plus one sessions. The demo tenant ranks first.
    auto platform = http.get("/api/analytics/platform?days=30", root);
    ASSERT_EQ(platform.status, 200) << platform.body;
    EXPECT_EQ(platform.json.at("summary").at("total_sessions").as_int64(), 4);
    EXPECT_EQ(platform.json.at("summary").at("companies").as_int64(), 2);
    EXPECT_EQ(platform.json.at("company_ranking").at(0).at("name").as_string(), "演示企业");
}

} // namespace qvo::test

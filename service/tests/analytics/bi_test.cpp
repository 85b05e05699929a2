// The BI report: the forecast on known series, every figure on a fixture over a fixed range (local
// day boundaries, the previous period, agents' reply times), an empty tenant, the calls with their
// checks and walls, the CSV export read back, and questions answered by rules and by a model.
#include "analytics/bi.h"
#include "analytics/figures.h"
#include "support/loopback_http_server.h"
#include "support/test_server.h"
#include "util/time.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>

namespace qvo::test {
namespace json = boost::json;

namespace {

// 2026-03-11T04:00:00Z: 12:00 on 2026-03-11 in +08:00.
constexpr std::time_t kNow = 1773201600;

// to_number<double> accepts integer and floating JSON values alike, so a figure compares the same
// whichever way the server wrote it.
double num(const json::value& v) { return v.to_number<double>(); }

// RETURNING id yields the new tenant's id. The dereference expects the insert to return a row.
std::int64_t addTenant(store::Connection& db, const std::string& name, const std::string& settings) {
    return *db.scalarInt("INSERT INTO tenants (name, settings) VALUES (?, ?) RETURNING id", name, settings);
}

// transferred is stored as 1 or 0. owner and queued are only given for conversations handed to an
// agent. queued is the hand-over time that reply times are measured from.
void conversation(store::Connection& db, std::int64_t tenant, const std::string& id, const std::string& created,
                  const std::string& status, bool transferred, std::optional<std::int64_t> rating,
                  const std::string& source = "web", std::optional<std::int64_t> owner = std::nullopt,
                  std::optional<std::string> queued = std::nullopt) {
    db.exec("INSERT INTO conversations (id, tenant_id, source, status, transferred, created_at, rating, owner_id, queued_at)"
            " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            id, tenant, source, status, transferred ? 1 : 0, created, rating, owner, queued);
}

// Content is always 'x', since only sender, time, tenant and agent feed the figures.
void message(store::Connection& db, std::int64_t tenant, const std::string& conv, const std::string& sender,
             const std::string& created, std::optional<std::int64_t> agent = std::nullopt) {
    db.exec("INSERT INTO messages (conversation_id, tenant_id, sender, agent_id, content, created_at) VALUES (?, ?, ?, ?, 'x', ?)",
            conv, tenant, sender, agent, created);
}

// Looks up one item of the report's period comparison by its key. It returns nullptr when the key
// is absent.
const json::object* compareOf(const json::object& report, const char* key) {
    for (const auto& item : report.at("compare").at("items").as_array())
        if (item.at("key").as_string() == key)
            return &item.as_object();
    return nullptr;
}

} // namespace

TEST(AnalyticsForecast, TrendAndWeekdayPatternOfAKnownSeries) {
    // The seven offsets sum to 0 (3+1+0-1-2-3+2), so the weekly pattern does not shift the line's
    // level.
    const double pattern[7] = {3, 1, 0, -1, -2, -3, 2};
    auto series = [&](int days, double slope, int first) {
        std::vector<double> y;
        for (int t = 0; t < days; ++t)
            y.push_back(20 + slope * t + pattern[(first + t) % 7]);
        return y;
    };
    // Rising: predictions continue line and pattern, and the measured error is (nearly) nil.
    auto f = analytics::forecastDaily(series(35, 0.5, 2), 2, 7);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->values.size(), 7u);
    for (int d = 0; d < 7; ++d)
        EXPECT_NEAR(f->values[static_cast<std::size_t>(d)], 20 + 0.5 * (35 + d) + pattern[(2 + 35 + d) % 7], 0.2) << d;
    EXPECT_LT(f->mae, 0.2);
    EXPECT_EQ(f->direction, "上升");

    auto falling = analytics::forecastDaily(series(28, -0.6, 0), 0, 7);
    ASSERT_TRUE(falling);
    EXPECT_EQ(falling->direction, "下降");

    // A noisy week in the held-out days shows as error; predictions never go below zero.
    auto noisy = series(28, 0, 0);
    // A flat 28-day series with one spike of 14 on day 24, inside its last week. The spike raises
    // the measured error but leaves the direction flat.
    noisy[24] += 14;
    auto n = analytics::forecastDaily(noisy, 0, 7);
    ASSERT_TRUE(n);
    EXPECT_EQ(n->direction, "平稳");
    EXPECT_GE(n->mae, 1.5);
    // A series of all zeros still gives a forecast, and every predicted value is held at zero or
    // above.
    auto low = analytics::forecastDaily(std::vector<double>(21, 0.0), 0, 7);
    ASSERT_TRUE(low);
    for (double v : low->values)
        EXPECT_GE(v, 0.0);

    // One day short of kMinForecastDays, the forecast returns an empty optional.
    EXPECT_FALSE(analytics::forecastDaily(series(analytics::kMinForecastDays - 1, 0.5, 0), 0, 7)) << "too few days";
}

TEST(AnalyticsBi, FiguresOfARangeOnAFixture) {
    // seedDemo false means only the rows inserted here count.
    TestServer server{TestServerOptions{.seedDemo = false}};
    auto db = server.db();
    auto t = addTenant(*db, "甲", R"({"timezone":"+08:00"})");
    auto other = addTenant(*db, "乙", "{}");
    auto agent = *db->scalarInt("INSERT INTO users (tenant_id, username, nickname, role, password_hash) "
                                "VALUES (?, 'a1', '小王', 'agent', 'x') RETURNING id",
                                t);
    // 480 is the +08:00 offset in minutes. Local 03-05 00:00 is 03-04T16:00 UTC, and the end is
    // the exclusive start of local 03-12, 03-11T16:00 UTC. The previous period is the seven days
    // just before: 02-26 to 03-04.
    auto range = analytics::reportRange("2026-03-05", "2026-03-11", 480, kNow);
    EXPECT_EQ(range.fromUtc, "2026-03-04T16:00:00");
    EXPECT_EQ(range.toUtc, "2026-03-11T16:00:00");
    EXPECT_EQ(range.previous().start, "2026-02-26");
    EXPECT_EQ(range.previous().end, "2026-03-04");

    // In range (local days 03-05 … 03-11). c1 is the first local second of 03-05 (a Thursday, 00:00).
    conversation(*db, t, "c1", "2026-03-04T16:00:00", "closed", false, 5, "web");
    // c2 was queued to the agent at 02:31:00 UTC, which is the hand-over that reply times are
    // measured from.
    conversation(*db, t, "c2", "2026-03-05T02:30:00", "closed", true, 2, "wechat", agent, "2026-03-05T02:31:00");
    conversation(*db, t, "c3", "2026-03-05T03:00:00", "active", true, std::nullopt, "wechat", agent, "2026-03-05T03:00:00");
    // 15:59:59 UTC is 23:59:59 local on 03-11, the last second inside the range.
    conversation(*db, t, "c4", "2026-03-11T15:59:59", "closed", false, std::nullopt, "wechat");
    // Outside: one second before the range (the previous period), after it, and another tenant's.
    conversation(*db, t, "p1", "2026-03-04T15:59:59", "closed", false, 4, "web");
    conversation(*db, t, "late", "2026-03-11T16:00:00", "closed", false, 1);
    conversation(*db, other, "o1", "2026-03-06T02:00:00", "closed", false, 1);

    // c2: the customer writes, the agent answers 40 s after the hand-over; then a question answered in 20 s.
    message(*db, t, "c2", "customer", "2026-03-05T02:30:10");
    // The first reply comes 40 s after the 02:31:00 hand-over. As a response time it counts 90 s,
    // from the customer's waiting message at 02:30:10.
    message(*db, t, "c2", "agent", "2026-03-05T02:31:40", agent);
    message(*db, t, "c2", "customer", "2026-03-05T02:32:00");
    message(*db, t, "c2", "customer", "2026-03-05T02:32:05");
    // This reply comes 20 s after 02:32:00, the first of the two waiting messages, not after the
    // later 02:32:05.
    message(*db, t, "c2", "agent", "2026-03-05T02:32:20", agent);
    message(*db, t, "c3", "customer", "2026-03-05T03:00:00");
    message(*db, t, "c3", "agent", "2026-03-05T03:01:00", agent); // 60 s
    // c1's only message is from the AI; c1 is closed and never transferred.
    message(*db, t, "c1", "ai", "2026-03-04T16:00:05");
    message(*db, other, "o1", "customer", "2026-03-06T02:00:01");

    // The repeated question counts twice, so it leads top_misses with count 2. The miss row for o1
    // belongs to the other tenant.
    for (const char* q : {"=怎么退货", "=怎么退货", "发票"})
        db->exec("INSERT INTO knowledge_misses (tenant_id, conversation_id, question, created_at) VALUES (?, 'c1', ?, '2026-03-06T00:00:00')", t, q);
    db->exec("INSERT INTO knowledge_misses (tenant_id, conversation_id, question, created_at) VALUES (?, 'o1', '别家', '2026-03-06T00:00:00')", other);
    db->exec("INSERT INTO handover_records (tenant_id, session_id, trigger_type, created_at) VALUES (?, 'c2', 'negative_emotion', '2026-03-05T02:31:00')", t);
    db->exec("INSERT INTO handover_records (tenant_id, session_id, trigger_type, created_at) VALUES (?, 'c3', 'manual', '2026-03-05T03:00:00')", t);
    db->exec("INSERT INTO tickets (id, tenant_id, title, priority, status, sla_due_at, created_at, updated_at) VALUES "
             "(1, ?, '坏了', 'urgent', 'open', '2026-03-08T00:00:00', '2026-03-06T00:00:00', '2026-03-06T00:00:00')", t);
    auto flow = *db->scalarInt("INSERT INTO flows (tenant_id, name, created_at, updated_at) VALUES (?, '退款流程', '2026-01-01T00:00:00', "
                               "'2026-01-01T00:00:00') RETURNING id", t);
    for (const char* status : {"completed", "completed", "failed"})
        db->exec("INSERT INTO flow_runs (tenant_id, flow_id, status, created_at, updated_at) VALUES (?, ?, ?, '2026-03-07T00:00:00', "
                 "'2026-03-07T00:00:00')", t, flow, status);

    auto report = analytics::biReport(*db, t, range);
    const auto& s = report.at("summary").as_object();
    // c1 to c4 are in range. Messages: 5 in c2, 2 in c3 and 1 in c1 make 8; o1's message is
    // another tenant's.
    EXPECT_EQ(s.at("total_sessions").as_int64(), 4);
    EXPECT_EQ(s.at("total_messages").as_int64(), 8);
    EXPECT_DOUBLE_EQ(num(s.at("ai_rate")), 66.7);      // c1 c4 of c1 c2 c4
    // Transfers: c2 and c3 of 4 make 50. Ratings: (5 + 2) / 2 = 3.5, and 2 of 4 conversations
    // rated make 50.
    EXPECT_DOUBLE_EQ(num(s.at("transfer_rate")), 50.0); // c2 c3
    EXPECT_DOUBLE_EQ(num(s.at("avg_rating")), 3.5);
    EXPECT_DOUBLE_EQ(num(s.at("rating_rate")), 50.0);
    EXPECT_EQ(s.at("miss_count").as_int64(), 3);
    EXPECT_EQ(s.at("ticket_count").as_int64(), 1);
    EXPECT_EQ(s.at("flow_runs").as_int64(), 3);
    EXPECT_EQ(s.at("agent_active").as_int64(), 1);

    // Against 02-26 … 03-04, which holds p1 only.
    EXPECT_EQ(num(compareOf(report, "total_sessions")->at("delta")), 3);
    EXPECT_EQ(num(compareOf(report, "total_sessions")->at("delta_pct")), 300);
    EXPECT_TRUE(compareOf(report, "total_messages")->contains("first"));
    // Rates compare in percentage points: 50 − 0. Ratings compare as a plain difference: 3.5 − 4 =
    // −0.5.
    EXPECT_TRUE(compareOf(report, "transfer_rate")->contains("pp"));
    EXPECT_DOUBLE_EQ(num(compareOf(report, "transfer_rate")->at("delta")), 50.0);
    EXPECT_DOUBLE_EQ(num(compareOf(report, "avg_rating")->at("delta")), -0.5);
    EXPECT_EQ(report.at("compare").at("prev_range").at("start").as_string(), "2026-02-26");
    const auto& prevDaily = report.at("compare").at("prev_daily").as_array();
    ASSERT_EQ(prevDaily.size(), 7u);
    // The previous period's last day is local 03-04, which holds p1.
    EXPECT_EQ(prevDaily.back().as_int64(), 1);

    const auto& daily = report.at("daily").as_array();
    ASSERT_EQ(daily.size(), 7u);
    EXPECT_EQ(daily.front().at("date").as_string(), "2026-03-05");
    // Local 03-05 holds c1, c2 and c3, with all 8 messages; 2 of its 3 conversations were
    // transferred, so 66.7.
    EXPECT_EQ(daily.front().at("sessions").as_int64(), 3);
    EXPECT_EQ(daily.front().at("messages").as_int64(), 8);
    EXPECT_DOUBLE_EQ(num(daily.front().at("transfer_rate")), 66.7);
    // c4 at 23:59:59 local is counted on the last day, and late at local 00:00 on 03-12 is not.
    EXPECT_EQ(daily.back().at("sessions").as_int64(), 1) << "23:59:59 local still belongs to the last day";

    // Heat map: Thursday (row 3) 00:00 holds c1, 10:00 c2, 11:00 c3; Wednesday 03-11 23:00 holds c4.
    const auto& m = report.at("heatmap").at("matrix").as_array();
    // Rows start at Monday, so Thursday is row 3 and Wednesday row 2. c2 at 02:30 UTC falls in
    // local hour 10 and c3 in hour 11.
    EXPECT_EQ(report.at("heatmap").at("weeks").at(3).as_string(), "周四");
    EXPECT_EQ(m[3].at(0).as_int64(), 1);
    EXPECT_EQ(m[3].at(10).as_int64(), 1);
    EXPECT_EQ(m[3].at(11).as_int64(), 1);
    EXPECT_EQ(m[2].at(23).as_int64(), 1);

    // Sources are labelled for display: wechat shows as 微信 and leads with c2, c3 and c4.
    EXPECT_EQ(report.at("sources").at(0).at("name").as_string(), "微信");
    EXPECT_EQ(report.at("sources").at(0).at("value").as_int64(), 3);
    EXPECT_EQ(report.at("transfer_dist").as_array().size(), 2u);
    EXPECT_EQ(report.at("sender_dist").at(0).at("name").as_string(), "客户");
    // The leading '=' stays in the JSON; only the CSV export neutralises it.
    EXPECT_EQ(report.at("top_misses").at(0).at("question").as_string(), "=怎么退货");
    EXPECT_EQ(report.at("top_misses").at(0).at("count").as_int64(), 2);
    EXPECT_EQ(report.at("flow_ranking").at(0).at("name").as_string(), "退款流程");
    EXPECT_EQ(report.at("flow_status").at(0).at("name").as_string(), "已完成");
    EXPECT_EQ(report.at("ticket_priority").at(0).at("name").as_string(), "紧急");
    // Index 1 holds 2-star ratings, so an entry's index is its star count minus one.
    EXPECT_EQ(report.at("rating_dist").at(1).at("count").as_int64(), 1); // one 2-star

    const auto& perf = report.at("agent_perf").as_array();
    ASSERT_EQ(perf.size(), 1u);
    EXPECT_EQ(perf[0].at("name").as_string(), "小王");
    // Both transferred conversations are owned by the agent. First reply (40 + 60) / 2 = 50.
    // Response (90 + 20 + 60) / 3 = 56.7, shown as 57.
    EXPECT_EQ(perf[0].at("sessions").as_int64(), 2);
    EXPECT_DOUBLE_EQ(num(perf[0].at("first_reply_sec")), 50);  // 40 s and 60 s after the hand-overs
    EXPECT_DOUBLE_EQ(num(perf[0].at("avg_resp_sec")), 57);    // 90, 20 (from the first waiting message) and 60
    EXPECT_FALSE(report.contains("forecast")) << "one week of history is too little";

    // An empty tenant: zeros, no forecast, nothing new or gone.
    auto empty = analytics::biReport(*db, addTenant(*db, "丙", "{}"), range);
    EXPECT_EQ(empty.at("summary").at("total_sessions").as_int64(), 0);
    EXPECT_DOUBLE_EQ(num(empty.at("summary").at("ai_rate")), 0.0);
    EXPECT_EQ(num(compareOf(empty, "total_sessions")->at("delta")), 0);
    EXPECT_TRUE(empty.at("agent_perf").as_array().empty());
    EXPECT_FALSE(empty.contains("forecast"));
}

TEST(AnalyticsBi, ForecastAppearsWithEnoughHistory) {
    TestServer server{TestServerOptions{.seedDemo = false}};
    auto db = server.db();
    auto t = addTenant(*db, "甲", R"({"timezone":"UTC"})");
    // Four weeks of 3 conversations a day at noon UTC up to 03-11.
    for (int d = 0; d < 28; ++d) {
        auto day = util::formatUtc(kNow - static_cast<std::time_t>(d) * 86400).substr(0, 10);
        for (int i = 0; i < 3; ++i)
            conversation(*db, t, "f" + std::to_string(d) + "-" + std::to_string(i), day + "T12:00:0" + std::to_string(i),
                         "closed", false, std::nullopt);
    }
    auto report = analytics::biReport(*db, t, analytics::reportRange("2026-03-05", "2026-03-11", 0, kNow));
    ASSERT_TRUE(report.contains("forecast"));
    const auto& f = report.at("forecast").as_object();
    // The forecast starts the day after the range ends. A constant 3 a day predicts 3 with no
    // error and a flat direction.
    EXPECT_EQ(f.at("dates").at(0).as_string(), "2026-03-12");
    EXPECT_EQ(f.at("values").as_array().size(), 7u);
    EXPECT_NEAR(num(f.at("values").at(0)), 3.0, 0.01);
    EXPECT_DOUBLE_EQ(num(f.at("mae")), 0.0);
    EXPECT_EQ(f.at("direction").as_string(), "平稳");
}

TEST(AnalyticsBi, CallsExportAndWalls) {
    TestServer server;
    {
        auto db = server.db();
        auto today = util::nowUtc();
        // A conversation created now falls inside the default range, so its knowledge miss shows
        // in top_misses.
        conversation(*db, 1, "bi-1", today, "closed", false, 5, "h5");
        db->exec("INSERT INTO knowledge_misses (tenant_id, conversation_id, question, created_at) VALUES (1, 'bi-1', ?, ?)",
                 "=HYPERLINK(\"http://x\")", today);
        db->exec("INSERT INTO knowledge_misses (tenant_id, conversation_id, question, created_at) VALUES (2, 'x', '别家的问题', ?)", today);
    }
    auto http = server.http();
    auto admin = server.login("admin");
    auto admin2 = server.login("admin2");

    struct Case {
        const char* query;
        unsigned status;
    } cases[] = {
        {"", 200},
        {"?start=2026-03-01&end=2026-03-07", 200},
        {"?start=&end=", 200},
        {"?start=2026-02-30", 400},
        {"?start=2026-03-07&end=2026-03-01", 400},
        {"?start=2024-01-01&end=2026-03-01", 400},
        {"?days=7", 200},
        {"?days=0", 400},
        {"?days=367", 400},
        {"?days=7x", 400},
    };
    // Refused: an impossible date, a start after the end, a span over two years, days below 1 or
    // above 366, and days with trailing text. Empty dates fall back to the default range.
    for (const auto& c : cases) {
        auto r = http.get(std::string("/api/analytics/bi") + c.query, admin);
        EXPECT_EQ(r.status, c.status) << c.query << " " << r.body;
    }
    auto r = http.get("/api/analytics/bi?start=2026-03-01&end=2026-03-07", admin);
    EXPECT_EQ(r.json.at("range").at("start").as_string(), "2026-03-01");
    EXPECT_EQ(r.json.at("daily").as_array().size(), 7u);
    EXPECT_EQ(http.get("/api/analytics/bi", server.login("agent1")).status, 403);
    // The last 7 days end on the tenant's today (the default range's last day), not on the caller's.
    auto week = http.get("/api/analytics/bi?days=7", admin).json;
    auto month = http.get("/api/analytics/bi", admin).json;
    // days=7 and the default range end on the same day.
    EXPECT_EQ(week.at("range").at("end"), month.at("range").at("end"));
    EXPECT_EQ(week.at("daily").as_array().size(), 7u);

    auto mine = http.get("/api/analytics/bi", admin).json;
    auto theirs = http.get("/api/analytics/bi", admin2).json;
    // Scans top_misses for an exact question, to show that each tenant sees only its own misses.
    auto hasQuestion = [](const json::value& report, const std::string& q) {
        for (const auto& m : report.at("top_misses").as_array())
            if (m.at("question").as_string() == q) return true;
        return false;
    };
    EXPECT_TRUE(hasQuestion(mine, "=HYPERLINK(\"http://x\")"));
    EXPECT_FALSE(hasQuestion(mine, "别家的问题"));
    EXPECT_TRUE(hasQuestion(theirs, "别家的问题"));
    EXPECT_FALSE(hasQuestion(theirs, "=HYPERLINK(\"http://x\")"));

    // The export: BOM, the range shown in the file and its name, formula cells neutralised.
    auto csv = http.get("/api/analytics/export", admin);
    ASSERT_EQ(csv.status, 200);
    EXPECT_EQ(csv.body.substr(0, 3), "\xEF\xBB\xBF");
    auto range = mine.at("range").as_object();
    std::string shown = "统计区间," + std::string(range.at("start").as_string()) + "," + std::string(range.at("end").as_string());
    EXPECT_NE(csv.body.find(shown), std::string::npos) << csv.body.substr(0, 200);
    // A formula cell gets a leading quote, its inner quotes doubled and the whole field quoted, so
    // no line starts with '='.
    EXPECT_NE(csv.body.find("\"'=HYPERLINK(\"\"http://x\"\")\""), std::string::npos);
    EXPECT_EQ(csv.body.find("\n=HYPERLINK"), std::string::npos);
    EXPECT_EQ(csv.body.find("别家的问题"), std::string::npos);
    // The download's file name carries the range's start date, percent-encoded in
    // content-disposition.
    EXPECT_NE(csv.header("content-disposition").find("BI%E6%8A%A5%E8%A1%A8_" + std::string(range.at("start").as_string())),
              std::string::npos)
        << csv.header("content-disposition");
    auto custom = http.get("/api/analytics/export?start=2026-03-01&end=2026-03-07", admin);
    EXPECT_NE(custom.body.find("统计区间,2026-03-01,2026-03-07"), std::string::npos);
}

TEST(AnalyticsBi, QuestionsWithoutAModelAreAnsweredByRules) {
    TestServer server;
    {
        auto db = server.db();
        auto today = util::nowUtc();
        // Three WeChat conversations rated 4, only the first transferred. Without a model
        // configured, every answer must come from rules.
        for (int i = 0; i < 3; ++i)
            conversation(*db, 1, "q-" + std::to_string(i), today, "closed", i == 0, 4, "wechat");
    }
    auto http = server.http();
    auto admin = server.login("admin");
    struct Case {
        const char* question;
        const char* expected;
    } cases[] = {
        {"哪个渠道咨询量最多？", "微信"},
        {"咨询高峰在什么时段？", "咨询高峰在"},
        {"平均满意度如何？", "平均满意度 4"},
        {"未来一周会话量趋势？", "暂时无法预测"},
        {"近7天会话量和上周对比？", "近 7 天"},
        {"昨天转人工率怎么样？", "昨天"},
    };
    for (const auto& c : cases) {
        auto r = http.post("/api/analytics/bi/ask", json::object{{"question", c.question}}, admin);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_EQ(r.json.at("source").as_string(), "rules");
        EXPECT_NE(std::string(r.json.at("answer").as_string()).find(c.expected), std::string::npos)
            << c.question << " → " << r.json.at("answer").as_string();
    }
    // A blank question and one of 201 characters are both refused; 200 characters is the limit.
    EXPECT_EQ(http.post("/api/analytics/bi/ask", json::object{{"question", "   "}}, admin).status, 400);
    std::string tooLong;
    for (int i = 0; i < 201; ++i) tooLong += "问";
    EXPECT_EQ(http.post("/api/analytics/bi/ask", json::object{{"question", tooLong}}, admin).status, 400);
}

TEST(AnalyticsBi, QuestionsGoToTheModelWithTheComputedFigures) {
    std::atomic<bool> failing{false};
    // The stub model finds "total_sessions": in the last message it receives and echoes that pair
    // up to the next comma or brace. Once failing is set, it answers 500.
    LoopbackHttpServer model{[&](const HttpRequestIn& req) {
        if (failing) return LoopbackHttpServer::text(500, R"({"error":"down"})");
        auto body = json::parse(req.body()).as_object();
        std::string facts(body.at("messages").as_array().back().at("content").as_string());
        // Answers with a figure it was given, the way a model reading them would.
        auto at = facts.find("\"total_sessions\":");
        std::string figure = facts.substr(at, facts.find_first_of(",}", at) - at);
        json::object answer{{"choices", json::array{json::object{
                                            {"index", 0},
                                            {"message", json::object{{"role", "assistant"}, {"content", "模型：" + figure}}}}}}};
        return LoopbackHttpServer::text(200, json::serialize(answer));
    }};
    // outboundAllow admits the loopback address the stub listens on. The timeout bounds a slow
    // answer.
    TestServer server{{.configure = [&](Config& c) {
        c.llmBaseUrl = model.baseUrl() + "/v1";
        c.llmModel = "stub";
        c.outboundAllow = {"127.0.0.1/32"};
        c.llmTimeoutMs = 3000;
    }}};
    {
        auto db = server.db();
        conversation(*db, 1, "m-1", util::nowUtc(), "closed", false, 5);
        conversation(*db, 1, "m-2", util::nowUtc(), "closed", false, 5);
    }
    auto http = server.http();
    auto admin = server.login("admin");
    auto r = http.post("/api/analytics/bi/ask", json::object{{"question", "一共多少会话？"}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json.at("source").as_string(), "llm");
    // The model's answer must carry the same figure the BI endpoint reports, so the figures sent
    // are the report's own.
    auto expected = "\"total_sessions\":" +
                    std::to_string(http.get("/api/analytics/bi", admin).json.at("summary").at("total_sessions").as_int64());
    EXPECT_EQ(r.json.at("answer").as_string(), "模型：" + expected);
    // The request sent to the model carries the question and the computed figures, including
    // sessions_by_hour.
    auto sent = model.requestBodies().back();
    EXPECT_NE(sent.find("一共多少会话？"), std::string::npos);
    EXPECT_NE(sent.find("sessions_by_hour"), std::string::npos);

    // A failing model: the rules answer instead of an error.
    failing = true;
    // With the model returning 500, the call still answers 200, falling back to the rules.
    auto fallback = http.post("/api/analytics/bi/ask", json::object{{"question", "平均满意度如何？"}}, admin);
    ASSERT_EQ(fallback.status, 200);
    EXPECT_EQ(fallback.json.at("source").as_string(), "rules");
    EXPECT_NE(std::string(fallback.json.at("answer").as_string()).find("平均满意度"), std::string::npos);
}

} // namespace qvo::test

// Report subscriptions: settings checked and kept per tenant, the periods of each frequency, the job on
// a moved clock sending each due period once (the send log), the sandboxes never reported as pushed,
// and a real mail received by a local mail server.
#include "../channels/local_mail_servers.h"
#include "analytics/report_push.h"
#include "support/test_server.h"
#include "util/base64.h"
#include "util/time.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace json = boost::json;

namespace {

// timegm reads the fields as UTC with no local zone applied. tm_year counts from 1900 and tm_mon
// from 0, hence the offsets: utc(2026, 3, 11, 9, 30) sets tm_year 126 and tm_mon 2. The tests pass
// the result both as a UTC instant and as a tenant wall-clock moment to reportPeriod and
// reportDue.
std::time_t utc(int y, int mo, int d, int h, int mi) {
    std::tm t{};
    t.tm_year = y - 1900;
    t.tm_mon = mo - 1;
    t.tm_mday = d;
    t.tm_hour = h;
    t.tm_min = mi;
    return timegm(&t);
}

// Every field, enabled and day included, is a string, as the settings endpoint takes and returns
// them. The tests compare whole GET responses against this object, so key names and value types
// here must match the service's JSON exactly.
json::object settings(const char* enabled, const char* frequency, const char* day, const char* channel,
                      const char* wecom, const char* email) {
    return json::object{{"enabled", enabled}, {"frequency", frequency}, {"day", day},
                        {"channel", channel}, {"wecom_user", wecom},    {"email_to", email}};
}

// Counts send-log rows of tenant 1 with the given status. value_or(0) turns an absent scalar into
// zero, so a query that yields nothing reads as no sends.
std::int64_t sends(store::Connection& db, const std::string& status) {
    return db.scalarInt("SELECT COUNT(*) FROM report_sends WHERE tenant_id = 1 AND status = ?", status).value_or(0);
}

// The decoded plain-text body of a raw message as a mail server stored it.
std::string bodyOf(std::string raw) {
    // Carriage returns are dropped first, so the header/body split can look for a plain blank line
    // whether the server stored CRLF or LF endings. The rest is then joined without line breaks
    // and decoded as base64. A failed decode yields an empty string, so the later find checks fail
    // instead of throwing.
    std::string text;
    for (char c : raw)
        if (c != '\r') text += c;
    auto at = text.find("\n\n");
    std::string b64;
    for (char c : text.substr(at + 2))
        if (c != '\n') b64 += c;
    return util::fromBase64(b64).value_or("");
}

} // namespace

TEST(ReportSubscriptions, SettingsAreCheckedAndKeptPerTenant) {
    TestServer server;
    auto http = server.http();
    auto admin = server.login("admin");
    auto defaults = http.get("/api/analytics/bi/report-settings", admin);
    ASSERT_EQ(defaults.status, 200);
    // Before any PUT, a tenant reads disabled, daily, day 1, wecom, with both recipient fields
    // empty.
    EXPECT_EQ(defaults.json, json::value(settings("0", "daily", "1", "wecom", "", "")));

    // Only the last case is valid. The others each break one rule: an unknown frequency, weekday
    // 8, month day 29, an unknown channel, an address carrying a line break and a second header,
    // email with no address, a wecom user with a space, and enabled "2". The check after the loop
    // shows that rejected bodies leave nothing stored.
    struct Case {
        json::object body;
        unsigned status;
    } cases[] = {
        {settings("1", "hourly", "1", "email", "", "a@example.test"), 400},
        {settings("1", "weekly", "8", "email", "", "a@example.test"), 400},
        {settings("1", "monthly", "29", "email", "", "a@example.test"), 400},
        {settings("1", "daily", "1", "sms", "", "a@example.test"), 400},
        {settings("1", "daily", "1", "email", "", "a@example.test\r\nBcc: x@example.test"), 400},
        {settings("1", "daily", "1", "email", "", ""), 400},
        {settings("1", "daily", "1", "wecom", "zhang san", ""), 400},
        {settings("2", "daily", "1", "wecom", "zhangsan", ""), 400},
        {settings("1", "weekly", "3", "email", "", " a@example.test， b@example.test "), 200},
    };
    for (const auto& c : cases) {
        auto r = http.put("/api/analytics/bi/report-settings", c.body, admin);
        EXPECT_EQ(r.status, c.status) << json::serialize(c.body) << " " << r.body;
    }
    auto saved = http.get("/api/analytics/bi/report-settings", admin).json;
    // The accepted list had a full-width comma and surrounding spaces. It is stored trimmed and
    // joined with a plain comma.
    EXPECT_EQ(saved, json::value(settings("1", "weekly", "3", "email", "", "a@example.test,b@example.test")));
    // A second tenant's admin still sees the disabled default, so settings are kept per tenant. An
    // agent login is refused with 403.
    EXPECT_EQ(http.get("/api/analytics/bi/report-settings", server.login("admin2")).json.at("enabled").as_string(), "0");
    EXPECT_EQ(http.get("/api/analytics/bi/report-settings", server.login("agent1")).status, 403);
}

TEST(ReportSubscriptions, PeriodsOfEachFrequency) {
    // Local Wednesday 2026-03-11 09:30.
    auto local = utc(2026, 3, 11, 9, 30);
    struct Case {
        const char* frequency;
        const char* key;
        int days;
    } cases[] = {
        {"daily", "daily:2026-03-10", 1},
        {"weekly", "weekly:2026-03-02", 7},
        {"monthly", "monthly:2026-02", 28},
    };
    for (const auto& c : cases) {
        // reportPeriod gives the last complete period before the moment. From Wednesday 03-11:
        // daily is the day before, 03-10. Weekly is the week starting Monday 03-02, the one before
        // this week's Monday 03-09. Monthly is February 2026, which has 28 days.
        auto p = analytics::reportPeriod(c.frequency, local);
        EXPECT_EQ(p.key, c.key);
        EXPECT_EQ(p.days, c.days);
    }
    // A January moment rolls back to December of the previous year.
    EXPECT_EQ(analytics::reportPeriod("monthly", utc(2026, 1, 5, 10, 0)).key, "monthly:2025-12");
    analytics::ReportSettings s;
    s.enabled = true;
    s.frequency = "weekly";
    s.day = 3;
    // reportDue needs settings enabled, the configured day and a time at or after nine. Day 3
    // matches Wednesday for weekly, and day 11 matches the 11th for monthly, so the one moment is
    // due under both.
    EXPECT_TRUE(analytics::reportDue(s, local));
    EXPECT_FALSE(analytics::reportDue(s, utc(2026, 3, 11, 8, 59))) << "before nine";
    EXPECT_FALSE(analytics::reportDue(s, utc(2026, 3, 12, 9, 30))) << "Thursday";
    s.frequency = "monthly";
    s.day = 11;
    EXPECT_TRUE(analytics::reportDue(s, local));
    // A matching day and hour still give false once the settings are disabled.
    s.enabled = false;
    EXPECT_FALSE(analytics::reportDue(s, local));
}

TEST(ReportSubscriptions, TheJobSendsEachDuePeriodOnceAndSandboxesAreNotPushes) {
    TestServer server; // no SMTP server configured: mail goes to the sandbox outbox
    auto http = server.http();
    auto admin = server.login("admin");
    ASSERT_EQ(http.put("/api/analytics/bi/report-settings", settings("1", "daily", "1", "email", "", "boss@example.test"), admin)
                  .status,
              200);
    // The demo tenant is on Asia/Shanghai: 00:50 UTC is 08:50 there.
    auto clock = std::make_shared<jobs::ManualClock>(std::chrono::system_clock::from_time_t(utc(2026, 3, 11, 0, 50)));
    auto& jobs = server.services().jobs;
    jobs.setClock(clock);
    clock->advance(std::chrono::seconds(61));
    jobs.runDue();
    auto db = server.db();
    EXPECT_EQ(sends(*db, "sandbox"), 0) << "not before nine";

    // The first due run sends the previous day's daily period, logged as sandbox. The period key
    // is the day before the tenant's local date, not before the UTC date.
    clock->advance(std::chrono::minutes(20)); // 09:11
    jobs.runDue();
    EXPECT_EQ(sends(*db, "sandbox"), 1);
    EXPECT_EQ(db->scalarText("SELECT period FROM report_sends WHERE tenant_id = 1"), "daily:2026-03-10");
    // The sandbox outbox keeps the mail body as text. It must name the period's date and carry the
    // session count label.
    auto body = db->scalarText("SELECT body FROM mail_outbox WHERE recipient = 'boss@example.test'").value_or("");
    EXPECT_NE(body.find("2026-03-10"), std::string::npos) << body;
    EXPECT_NE(body.find("会话数："), std::string::npos);

    // The runs at 09:16, 09:21 and 09:26 local all fall in the same daily period, so the count
    // stays at one.
    for (int i = 0; i < 3; ++i) {
        clock->advance(std::chrono::minutes(5));
        jobs.runDue();
    }
    EXPECT_EQ(sends(*db, "sandbox"), 1) << "the send log keeps the period from going twice";
    // Twenty-four hours on, the local date is 03-12 and the period is daily:2026-03-11.
    clock->advance(std::chrono::hours(24));
    jobs.runDue();
    EXPECT_EQ(sends(*db, "sandbox"), 2) << "the next day is a new period";

    // The page's send: mail in the sandbox and enterprise WeChat in its sandbox, neither called pushed.
    auto mail = http.post("/api/analytics/bi/report/send", json::object{}, admin);
    ASSERT_EQ(mail.status, 200) << mail.body;
    EXPECT_EQ(mail.json.at("status").as_string(), "sandbox");
    std::string text(mail.json.at("result").as_string());
    EXPECT_FALSE(text.starts_with("已推送") || text.starts_with("已发送")) << text;

    // Two comma-separated wecom users each get one push outbox row for tenant 1, and no other
    // tenant gets any.
    ASSERT_EQ(http.put("/api/analytics/bi/report-settings", settings("1", "daily", "1", "wecom", "zhangsan,lisi", ""), admin)
                  .status,
              200);
    auto wecom = http.post("/api/analytics/bi/report/send", json::object{}, admin);
    EXPECT_EQ(wecom.json.at("status").as_string(), "sandbox");
    EXPECT_FALSE(std::string(wecom.json.at("result").as_string()).starts_with("已推送"));
    EXPECT_EQ(db->scalarInt("SELECT COUNT(*) FROM report_push_outbox WHERE tenant_id = 1 AND recipient IN ('zhangsan', 'lisi')"), 2);
    EXPECT_EQ(db->scalarInt("SELECT COUNT(*) FROM report_push_outbox WHERE tenant_id <> 1"), 0);
}

TEST(ReportSubscriptions, MailGoesThroughARealSmtpServerAndIsReceived) {
    if (!LocalMailServers::available()) GTEST_SKIP() << "dovecot/postfix not installed or not root";
    LocalMailServers mail(LocalMailServers::Mailboxes{{"boss", "boss-pass-1"}});
    // Setting an SMTP URL on the local server's port sends mail for real instead of to the sandbox
    // outbox.
    TestServer server{{.configure = [&](Config& c) {
        c.smtpUrl = "smtp://127.0.0.1:" + std::to_string(mail.smtpPort());
        c.smtpFrom = "reports@example.test";
    }}};
    auto http = server.http();
    auto admin = server.login("admin");
    ASSERT_EQ(http.put("/api/analytics/bi/report-settings", settings("1", "daily", "1", "email", "", "boss@example.test"), admin)
                  .status,
              200);
    auto sent = http.post("/api/analytics/bi/report/send", json::object{}, admin);
    ASSERT_EQ(sent.status, 200);
    EXPECT_EQ(sent.json.at("status").as_string(), "sent") << sent.body;
    EXPECT_TRUE(std::string(sent.json.at("result").as_string()).starts_with("已发送"));
    // messagesOf returns the raw messages stored in the mailbox. Exactly one must have arrived.
    auto received = mail.messagesOf("boss");
    ASSERT_EQ(received.size(), 1u);
    // The decoded body must hold the report title and the AI resolution rate label.
    auto body = bodyOf(received[0]);
    EXPECT_NE(body.find("客服运营日报"), std::string::npos) << body;
    EXPECT_NE(body.find("AI 解决率："), std::string::npos);
    auto db = server.db();
    // The send log records status sent, and mail_outbox stays empty.
    EXPECT_EQ(sends(*db, "sent"), 1);
    EXPECT_EQ(db->scalarInt("SELECT COUNT(*) FROM mail_outbox"), 0) << "a real send is not also a sandbox record";
}

} // namespace qvo::test

// Timed triggers: the form's checks, tenant walls, the test run, the due-schedule job (a missed window
// runs once), the cron minute in the tenant's zone, and pushes through the channels' senders.
#include "channels/local_mail_servers.h"
#include "flows/flow_fixture.h"
#include "flows/flow_schedules.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace json = boost::json;
using namespace std::chrono;

namespace {

// Builds a UTC time point from a calendar date via sys_days, the form the schedule code takes for
// "now" and "after".
jobs::TimePoint utc(int y, unsigned mo, unsigned d, int h, int mi) {
    return sys_days(year_month_day(year(y), month(mo), day(d))) + hours(h) + minutes(mi);
}

} // namespace

TEST(FlowSchedules, NextRunInTheTenantZone) {
    // The offset is in minutes, positive ahead of UTC. 8*60 = 480, so 9:00 local is 01:00 UTC.
    const jobs::TimeZone shanghai{8 * 60};
    const jobs::TimeZone utcZone{0};
    struct Case {
        const char* cron;
        jobs::TimeZone zone;
        jobs::TimePoint after;
        // Expected result in the UTC text form nextRunText returns: to the second, with no zone
        // suffix.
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
    // A cron with four fields instead of five is rejected with invalid_argument.
    EXPECT_THROW(flows::nextRunText("0 9 * *", utcZone, utc(2026, 3, 1, 0, 0)), std::invalid_argument);
}

TEST(FlowSchedules, FormChecksWallsTestAndTheJob) {
    // A manual clock at midnight UTC, handed to the jobs service so next_run_at on creation is
    // computed from it. The first 9:00 in the tenant's zone after that is 01:00 UTC the same day.
    auto clock = std::make_shared<jobs::ManualClock>(utc(2026, 3, 2, 0, 0));
    TestServer server;
    server.services().jobs.setClock(clock);
    auto http = server.http();
    const auto admin = server.login("admin");
    // The second admin acts as another tenant: every route on the first tenant's flow and schedule
    // must answer it with 404.
    const auto other = server.login("admin2");
    // The message fills {customer} with the schedule's trigger_text, as the test run's reply
    // shows.
    auto flow = http.post("/api/flows",
                          flowBody("早报", {node("s", "start"), node("m", "message", {{"text", "今日早报：{customer}"}})},
                                   {edge("s", "m")}),
                          admin);
    ASSERT_EQ(flow.status, 200u);
    const auto flowId = flow.json.at("id").as_int64();
    const auto base = "/api/flows/" + std::to_string(flowId) + "/schedules";

    // A valid web schedule: web needs no channel (0) and no user_ref.
    json::object form{{"name", "每日早报"}, {"cron", "0 9 * * *"}, {"trigger_text", "行业新闻"},
                      {"channel_type", "web"}, {"channel_id", 0}, {"user_ref", ""}};
    struct Bad {
        const char* key;
        json::value value;
    };
    // Each is rejected with 400. Minute 61 is out of range, a blank cron has no fields, fax is no
    // channel type, and wechat needs the user_ref this form leaves empty.
    for (const auto& b : {Bad{"cron", "61 9 * * *"}, Bad{"cron", " "}, Bad{"channel_type", "fax"},
                          Bad{"channel_type", "wechat"}}) {
        auto body = form;
        body[b.key] = b.value;
        EXPECT_EQ(http.post(base, body, admin).status, 400u) << b.key << " " << json::serialize(b.value);
    }
    auto wechat = form;
    wechat["channel_type"] = "wechat";
    wechat["user_ref"] = "openid-1";
    // The same form with a user_ref passes. This wechat schedule stays and runs alongside the web
    // one in every due job below, and the run counts include it.
    EXPECT_EQ(http.post(base, wechat, admin).status, 200u);
    auto created = http.post(base, form, admin);
    ASSERT_EQ(created.status, 200u) << created.body;
    const auto id = created.json.at("id").as_int64();
    const auto one = "/api/flows/schedules/" + std::to_string(id);

    auto list = http.get(base, admin).json.at("items").as_array();
    ASSERT_EQ(list.size(), 2u);
    // Index 1 is the web schedule, created after the wechat one.
    EXPECT_EQ(list[1].at("next_run_at").as_string(), "2026-03-02T01:00:00") << "9:00 in the tenant's zone";
    EXPECT_TRUE(list[1].at("enabled").as_bool());

    // Another tenant gets 404, not 403, on update, test, delete and create alike.
    EXPECT_EQ(http.put(one, form, other).status, 404u);
    EXPECT_EQ(http.post(one + "/test", json::object{}, other).status, 404u);
    EXPECT_EQ(http.del(one, other).status, 404u);
    EXPECT_EQ(http.post("/api/flows/" + std::to_string(flowId) + "/schedules", form, other).status, 404u);

    // Testing an unpublished flow answers 200 with ok false. Only after publishing does the test
    // run produce a reply.
    auto unpublished = http.post(one + "/test", json::object{}, admin);
    ASSERT_EQ(unpublished.status, 200u);
    EXPECT_FALSE(unpublished.json.at("ok").as_bool());
    ASSERT_EQ(http.post("/api/flows/" + std::to_string(flowId) + "/publish", json::object{}, admin).status, 200u);
    auto tested = http.post(one + "/test", json::object{}, admin);
    EXPECT_TRUE(tested.json.at("ok").as_bool());
    // A web schedule has no channel to push to, so its push is reported as skipped.
    EXPECT_EQ(tested.json.at("push").as_string(), "skipped");
    EXPECT_EQ(tested.json.at("reply").as_string(), "今日早报：行业新闻");

    auto db = server.db();
    // Counts tenant 1's runs with an empty session_id, the kind that schedule and test runs leave
    // here.
    const auto runsOf = [&] { return *db->scalarInt("SELECT COUNT(*) FROM flow_runs WHERE tenant_id = 1 AND session_id = ''"); };
    // Checked at the end to be above zero, so the test run itself was recorded as such a run.
    const auto afterTest = runsOf();
    // Switched off: not run even when due.
    auto off = form;
    off["enabled"] = false;
    ASSERT_EQ(http.put(one, off, admin).status, 200u);
    // Well past the first window, yet the schedule's last_run_at must not move into this window,
    // so no run happened.
    flows::runDueSchedules(server.services(), utc(2026, 3, 5, 0, 0));
    // The wechat schedule was due too (and ran): count only ours by its last run.
    EXPECT_FALSE(db->scalarText("SELECT last_run_at FROM flow_schedules WHERE id = ? AND last_run_at > '2026-03-03'", id));

    // The form has no enabled key, and the runs counted below show the schedule is on again after
    // this update.
    ASSERT_EQ(http.put(one, form, admin).status, 200u);
    // The service was down for days: many windows missed, one run, then the next window from now.
    const auto before = runsOf();
    // The first job finds each schedule overdue by many windows, runs it once, and sets
    // next_run_at to the first window after now. The second job, a minute later, finds nothing
    // due.
    flows::runDueSchedules(server.services(), utc(2026, 3, 9, 3, 0));
    flows::runDueSchedules(server.services(), utc(2026, 3, 9, 3, 1));
    EXPECT_EQ(runsOf() - before, 2) << "ours and the wechat one, once each";
    // The first 01:00 UTC after 03:00 falls on the next day.
    EXPECT_EQ(db->scalarText("SELECT next_run_at FROM flow_schedules WHERE id = ?", id), "2026-03-10T01:00:00");
    EXPECT_GT(afterTest, 0);

    // The tenant moves from Shanghai to UTC: the stored 01:00 UTC (9:00 in Shanghai) is counted again
    // as 9:00 UTC. The new zone's window after the last run has passed, so it runs once, no more.
    auto settings = json::parse(db->scalarText("SELECT settings FROM tenants WHERE id = 1").value_or("{}")).as_object();
    settings["timezone"] = "UTC";
    // Only the zone changes; the next_run_at already stored stays as it was.
    db->exec("UPDATE tenants SET settings = ? WHERE id = 1", json::serialize(settings));
    const auto beforeMove = runsOf();
    // At 01:00 UTC the stored time is due, so each schedule runs once. next_run_at is then
    // computed in UTC, giving 09:00 the same day, and the call a minute later finds nothing due.
    flows::runDueSchedules(server.services(), utc(2026, 3, 10, 1, 0));
    flows::runDueSchedules(server.services(), utc(2026, 3, 10, 1, 1));
    EXPECT_EQ(db->scalarText("SELECT next_run_at FROM flow_schedules WHERE id = ?", id), "2026-03-10T09:00:00");
    flows::runDueSchedules(server.services(), utc(2026, 3, 10, 9, 0));
    // After the 09:00 run the next window is 09:00 the following day.
    EXPECT_EQ(db->scalarText("SELECT next_run_at FROM flow_schedules WHERE id = ?", id), "2026-03-11T09:00:00");
    // Two schedules, each run at 01:00 and at 09:00, make 4.
    EXPECT_EQ(runsOf() - beforeMove, 4) << "both schedules: once after the move, once at 9:00 UTC";

    EXPECT_EQ(http.del(one, admin).status, 200u);
    // Only the wechat schedule remains.
    EXPECT_EQ(http.get(base, admin).json.at("items").as_array().size(), 1u);
}

} // namespace qvo::test

namespace qvo::test {
namespace {

struct PushFixture {
    // Appends loopback to the configured allow list rather than replacing it, so the local mail
    // servers can be reached.
    TestServer server{{.configure = [](Config& c) { c.outboundAllow.push_back("127.0.0.1"); }}};
    HttpClient http = server.http();
    std::string admin = server.login("admin");
    store::Database::Handle db = server.db();

    // Creates a channel through the API. app_id and app_secret default from kind and are
    // overridden by extra, and a non-empty token creates it as another user. Any status but 201
    // throws, so a failed setup stops the test at once.
    std::int64_t channel(const std::string& kind, json::object extra = {}, const std::string& token = {}) {
        json::object body{{"name", "渠道 " + kind}, {"channel_type", kind}, {"app_id", "app-" + kind},
                          {"app_secret", "secret-" + kind}};
        for (auto& [k, v] : extra) body[k] = v;
        auto r = http.post("/api/channels", body, token.empty() ? admin : token);
        if (r.status != 201) throw std::runtime_error(r.body);
        return r.json.at("id").as_int64();
    }
    // Creates and then publishes a flow, since a schedule's test run needs a published flow.
    std::int64_t publishedFlow(const json::array& nodes, const json::array& edges) {
        auto r = http.post("/api/flows", flowBody("推送", nodes, edges), admin);
        if (r.status != 200) throw std::runtime_error(r.body);
        const auto id = r.json.at("id").as_int64();
        if (http.post("/api/flows/" + std::to_string(id) + "/publish", json::object{}, admin).status != 200)
            throw std::runtime_error("publish failed");
        return id;
    }
    // Returns the raw result so callers can assert the status of refused forms. The cron is always
    // daily at 9:00; these schedules run only through their test route.
    HttpResult schedule(std::int64_t flowId, const std::string& kind, std::int64_t channelId, const std::string& user,
                        const std::string& text = "早报", const std::string& token = {}) {
        return http.post("/api/flows/" + std::to_string(flowId) + "/schedules",
                         json::object{{"name", "每日早报"}, {"cron", "0 9 * * *"}, {"trigger_text", text},
                                      {"channel_type", kind}, {"channel_id", channelId}, {"user_ref", user}},
                         token.empty() ? admin : token);
    }
    // Runs a schedule at once through its test route and returns the JSON holding ok, push, reply
    // and msg. Any status but 200 throws.
    json::object test(std::int64_t scheduleId) {
        auto r = http.post("/api/flows/schedules/" + std::to_string(scheduleId) + "/test", json::object{}, admin);
        if (r.status != 200) throw std::runtime_error(r.body);
        return r.json.as_object();
    }
    // Returns the first run listed, which the tests read as the latest.
    json::object lastRun(std::int64_t flowId) {
        auto r = http.get("/api/flows/" + std::to_string(flowId) + "/runs", admin);
        return r.json.at("items").at(0).as_object();
    }
};

} // namespace

// A timed push to a messaging channel goes through that channel's sender (the sandbox records what the
// platform would get), and the run record says whether it went out or why not. The flow's knowledge node
// answers within the push channel's categories.
TEST(FlowSchedulePush, TheReplyGoesThroughTheChannelsSenderAndTheOutcomeIsRecorded) {
    PushFixture f;
    // Two entries in different categories. The channel below allows only 售后, which holds the
    // second entry.
    f.db->exec("INSERT INTO knowledge_entries (tenant_id, question, answer, category, created_at, updated_at) VALUES "
               "(1, '紫水晶门店营业时间', '紫水晶门店每天 9 点到 21 点营业', '门店', '2026-01-01T00:00:00', "
               "'2026-01-01T00:00:00'), (1, '退货运费谁出', '质量问题退货运费由我们承担', '售后', "
               "'2026-01-01T00:00:00', '2026-01-01T00:00:00')");
    // A wechat_mp channel serves schedules of kind wechat, and kb_categories limits the knowledge
    // node to 售后.
    const auto wechat = f.channel("wechat_mp", {{"kb_categories", json::array{"售后"}}});
    const auto flowId = f.publishedFlow({node("s", "start"), node("k", "knowledge")}, {edge("s", "k")});

    auto created = f.schedule(flowId, "wechat", wechat, "openid-42", "退货运费谁出");
    ASSERT_EQ(created.status, 200u) << created.body;
    const auto id = created.json.at("id").as_int64();
    auto sent = f.test(id);
    EXPECT_TRUE(sent.at("ok").as_bool());
    EXPECT_EQ(sent.at("push").as_string(), "sent");
    EXPECT_EQ(sent.at("reply").as_string(), "质量问题退货运费由我们承担");
    // The sandbox provider writes what would be sent into channel_outbox, so recipient and content
    // can be read back.
    auto outbox = f.db->queryOneJson("SELECT kind, provider, recipient, content, status FROM channel_outbox WHERE "
                                     "tenant_id = 1 AND channel_id = ?",
                                     wechat);
    ASSERT_TRUE(outbox);
    EXPECT_EQ(outbox->at("provider").as_string(), "sandbox");
    EXPECT_EQ(outbox->at("recipient").as_string(), "openid-42");
    EXPECT_EQ(outbox->at("content").as_string(), "质量问题退货运费由我们承担");
    auto run = f.lastRun(flowId);
    EXPECT_EQ(run.at("push").as_string(), "sent");
    // The run record is linked to the schedule that made it.
    EXPECT_EQ(run.at("schedule_id").as_int64(), id);

    // An entry outside the channel's categories is not answered by the node: no reply, nothing pushed.
    auto outside = f.schedule(flowId, "wechat", wechat, "openid-42", "紫水晶门店营业时间");
    ASSERT_EQ(outside.status, 200u);
    auto missed = f.test(outside.json.at("id").as_int64());
    EXPECT_EQ(missed.at("reply").as_string(), "");
    EXPECT_EQ(missed.at("push").as_string(), "skipped");
    // The run stores an empty push field when nothing was pushed, while the test answer reads
    // skipped.
    EXPECT_EQ(f.lastRun(flowId).at("push").as_string(), "");

    // Switched off after saving: nothing leaves, and the run says why.
    ASSERT_EQ(f.http.post("/api/channels/" + std::to_string(wechat) + "/toggle", json::object{}, f.admin).status, 200u);
    const auto before = *f.db->scalarInt("SELECT COUNT(*) FROM channel_outbox WHERE channel_id = ?", wechat);
    auto off = f.test(id);
    EXPECT_EQ(off.at("push").as_string(), "failed");
    EXPECT_NE(std::string(off.at("msg").as_string()).find("推送渠道已停用"), std::string::npos) << off.at("msg");
    // A disabled channel leaves no outbox row at all.
    EXPECT_EQ(f.db->scalarInt("SELECT COUNT(*) FROM channel_outbox WHERE channel_id = ?", wechat), before);
    run = f.lastRun(flowId);
    EXPECT_EQ(run.at("push").as_string(), "failed");
    EXPECT_EQ(run.at("push_error").as_string(), "推送渠道已停用");

    // No channel chosen: the run is recorded as not pushed, with the reason.
    auto none = f.schedule(flowId, "wechat", 0, "openid-42", "退货运费谁出");
    ASSERT_EQ(none.status, 200u);
    auto unsent = f.test(none.json.at("id").as_int64());
    EXPECT_EQ(unsent.at("push").as_string(), "failed");
    EXPECT_EQ(f.lastRun(flowId).at("push_error").as_string(), "未选择推送渠道");
}

TEST(FlowSchedulePush, TheChannelMustBeTheCallersOfTheChosenKind) {
    PushFixture f;
    const auto flowId = f.publishedFlow({node("s", "start"), node("m", "message", {{"text", "早安"}})}, {edge("s", "m")});
    const auto douyin = f.channel("douyin");
    // Created by the second admin, so it belongs to another tenant.
    const auto theirs = f.channel("douyin", {}, f.server.login("admin2"));
    struct Case {
        const char* what;
        const char* kind;
        std::int64_t channel;
        unsigned status;
    };
    // Any channel that is not the caller's own of the chosen kind is refused with 400 on saving,
    // including ids that exist nowhere or are negative.
    const Case cases[] = {
        {"another tenant's channel", "douyin", theirs, 400},
        {"a channel of another kind", "wechat", douyin, 400},
        {"an unknown channel", "douyin", 999999, 400},
        {"a negative id", "douyin", -1, 400},
        {"its own channel of that kind", "douyin", douyin, 200},
    };
    for (const auto& c : cases) EXPECT_EQ(f.schedule(flowId, c.kind, c.channel, "u-1").status, c.status) << c.what;
    // A web schedule keeps no channel whatever it is sent.
    auto web = f.schedule(flowId, "web", theirs, "");
    ASSERT_EQ(web.status, 200u);
    auto listed = f.http.get("/api/flows/" + std::to_string(flowId) + "/schedules", f.admin).json.at("items").as_array();
    // back() is the web schedule, the last one created.
    EXPECT_EQ(listed.back().at("channel_id").as_int64(), 0);
}

// An e-mail push leaves over SMTP while the test waits: a real local Postfix takes it into the customer's
// mailbox; a mail server that cannot be reached is reported with its reason.
TEST(FlowSchedulePush, AnEmailPushIsSentOverSmtpOrItsFailureRecorded) {
    // Needs installed mail servers and root to start them; otherwise the test is skipped rather
    // than failed.
    if (!LocalMailServers::available()) GTEST_SKIP() << "dovecot/postfix not installed or not root";
    // Two mailboxes: kf sends and customer receives.
    LocalMailServers mail({{"kf", "kf-pass-1"}, {"customer", "customer-pass"}});
    PushFixture f;
    const auto flowId =
        f.publishedFlow({node("s", "start"), node("m", "message", {{"text", "本周新品已上架：{customer}"}})}, {edge("s", "m")});
    // An email channel that logs in as kf, with IMAP and SMTP on loopback and no TLS. Only the
    // SMTP port varies, so the broken channel differs in nothing else.
    auto mailChannel = [&](int smtpPort) {
        return f.channel("email", {{"app_id", "kf@example.test"},
                                   {"app_secret", "kf-pass-1"},
                                   {"extra", json::object{{"imap_host", "127.0.0.1"}, {"imap_port", mail.imapPort()},
                                                          {"smtp_host", "127.0.0.1"}, {"smtp_port", smtpPort},
                                                          {"ssl", false}}}});
    };
    const auto good = mailChannel(mail.smtpPort());
    auto created = f.schedule(flowId, "email", good, "customer@example.test", "夏季系列");
    ASSERT_EQ(created.status, 200u) << created.body;
    auto sent = f.test(created.json.at("id").as_int64());
    EXPECT_EQ(sent.at("push").as_string(), "sent") << sent.at("msg");
    // Exactly one message reached the customer's mailbox, and it names the sender.
    auto received = mail.messagesOf("customer");
    ASSERT_EQ(received.size(), 1u);
    EXPECT_NE(received[0].find("kf@example.test"), std::string::npos);
    EXPECT_EQ(f.db->scalarText("SELECT status FROM channel_outbox WHERE channel_id = ?", good), "sent");
    EXPECT_EQ(f.lastRun(flowId).at("push").as_string(), "sent");

    // A port nothing listens on (taken and released here, on loopback).
    int closedPort = 0;
    {
        boost::asio::io_context io;
        // Port 0 makes the system pick a free port, which is read back before the acceptor closes
        // at the end of the block, so nothing listens there afterwards.
        boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
        closedPort = a.local_endpoint().port();
    }
    const auto broken = mailChannel(closedPort);
    auto failing = f.schedule(flowId, "email", broken, "customer@example.test", "夏季系列");
    ASSERT_EQ(failing.status, 200u);
    auto failed = f.test(failing.json.at("id").as_int64());
    EXPECT_EQ(failed.at("push").as_string(), "failed");
    auto run = f.lastRun(flowId);
    EXPECT_EQ(run.at("push").as_string(), "failed");
    EXPECT_FALSE(run.at("push_error").as_string().empty());
    auto row = f.db->queryOneJson("SELECT status, error FROM channel_outbox WHERE channel_id = ?", broken);
    ASSERT_TRUE(row);
    EXPECT_EQ(row->at("status").as_string(), "failed");
    // The outbox row and the run record carry the same error text.
    EXPECT_EQ(row->at("error").as_string(), run.at("push_error").as_string());
}

} // namespace qvo::test

// Orders and payments over HTTP: the service's own pricing, signed notifications (forged, tampered and
// repeated ones), registration with its order, invoices, quotas, expiry and tenant walls.
#include "billing/pay_providers.h"
#include "billing/quotas.h"
#include "billing/routes.h"
#include "jobs/job_runner.h"
#include "support/test_server.h"
#include "util/time.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {

namespace json = boost::json;
using boost::beast::http::verb;

// Runs a full server with a manual clock. admin and admin2 belong to different tenants (1 and 2 in
// the SQL below), and root has platform rights.
class BillingTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A fixed manual clock drives the job runner, so expiry and resend-wait logic see
        // controlled time that tests can advance.
        clock = std::make_shared<jobs::ManualClock>(std::chrono::system_clock::from_time_t(1'800'000'000));
        server.services().jobs.setClock(clock);
        admin = server.login("admin");
        admin2 = server.login("admin2");
        root = server.login("root");
    }
    std::time_t now() const { return std::chrono::system_clock::to_time_t(clock->now()); }

    HttpResult order(const json::object& body, const std::string& token) {
        return http.post("/api/payments/orders", body, token);
    }
    std::string orderNo(const HttpResult& r) { return std::string(r.json.at("order").at("order_no").as_string()); }
    // Pays through the sandbox gateway's cashier, as the payer would.
    HttpResult sandboxPay(const std::string& channel, const std::string& no, const char* action = "pay") {
        // Posts the cashier's form with result=success. `action` selects "pay" or "fail".
        return http.request(verb::post, "/api/payments/sandbox/" + channel + "/" + no + "/" + action, "result=success",
                            {{"Content-Type", "application/x-www-form-urlencoded"}});
    }
    std::string gatewayKey(const std::string& channel) {
        // Reads the sandbox gateway's sealed secret and opens it with the service's secrets. Both
        // results are dereferenced, so the row must exist and opening must succeed.
        auto sealed = server.db()->scalarText("SELECT secret FROM payment_sandbox_keys WHERE channel = ?", channel);
        return *server.services().secrets.open(*sealed);
    }
    HttpResult notify(const std::string& channel, const std::string& body) {
        return http.request(verb::post, "/api/payments/notify/" + channel, body,
                            {{"Content-Type", channel == "wxpay" ? "text/xml" : "application/x-www-form-urlencoded"}});
    }
    std::string wxNotice(const std::string& no, std::int64_t fee, const std::string& key) {
        // Builds a success notice for order `no` with the given total_fee. It is signed over all
        // these fields before `sign` is added, then written as flat `<xml>` elements.
        billing::Fields f{{"appid", "wxsandbox0000001"}, {"mch_id", "1900000109"}, {"nonce_str", "n1"},
                          {"out_trade_no", no}, {"result_code", "SUCCESS"}, {"return_code", "SUCCESS"},
                          {"sign_type", "HMAC-SHA256"}, {"total_fee", std::to_string(fee)}, {"transaction_id", "T1"}};
        f["sign"] = billing::wxpaySign(f, key);
        std::string xml = "<xml>";
        for (auto& [k, v] : f) xml += "<" + k + ">" + v + "</" + k + ">";
        return xml + "</xml>";
    }
    std::string status(const std::string& no) {
        return *server.db()->scalarText("SELECT status FROM payment_orders WHERE order_no = ?", no);
    }

    TestServer server;
    // Initialised from `server`, which must therefore be declared, and constructed, before it.
    HttpClient http = server.http();
    std::shared_ptr<jobs::ManualClock> clock;
    std::string admin, admin2, root;
};

// The client's amount of 1 is ignored and the server's table price is returned. Standard is 9900 a
// month for 1, 3 and 6 months, while 12 months cost 99000 rather than 118800. Two months and
// standard lifetime are refused.
TEST_F(BillingTest, TheServicePricesEveryOrderItself) {
    struct Case {
        const char* code;
        int months;
        bool lifetime;
        int status;
        std::int64_t amount;
    } cases[] = {
        {"standard", 1, false, 201, 9900},  {"standard", 3, false, 201, 29700}, {"standard", 6, false, 201, 59400},
        {"standard", 12, false, 201, 99000}, {"standard", 2, false, 400, 0},    {"standard", 1, true, 400, 0},
        {"pro", 1, true, 201, 899000},       {"pack_1k", 1, false, 201, 2000},  {"nope", 1, false, 400, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.code) + " " + std::to_string(c.months));
        // The amount the client claims is ignored.
        auto r = order({{"plan_code", c.code}, {"months", c.months}, {"lifetime", c.lifetime}, {"channel", "wxpay"},
                        {"amount", 1}},
                       admin);
        ASSERT_EQ(r.status, c.status) << r.body;
        if (c.status == 201) {
            EXPECT_EQ(r.json.at("order").at("amount").as_int64(), c.amount);
            EXPECT_FALSE(r.json.at("paid").as_bool());
            EXPECT_EQ(r.json.at("pay_params").at("mode"), "wxpay_native");
        }
    }
    // An unknown payment channel is refused before any order is stored.
    EXPECT_EQ(order({{"plan_code", "standard"}, {"months", 1}, {"channel", "bank"}}, admin).status, 400);
    // Newest first, only the tenant's own.
    auto list = http.get("/api/payments/orders", admin).json.at("items").as_array();
    // The six accepted orders from the table: four standard, one pro and one pack. The pack was
    // created last, so it comes first in the list.
    EXPECT_EQ(list.size(), 6u);
    EXPECT_EQ(list.front().at("plan_code"), "pack_1k");
    EXPECT_TRUE(http.get("/api/payments/orders", admin2).json.at("items").as_array().empty());
}

// Only a notice with a valid signature and the order's exact amount marks the order paid, and a
// repeated notice applies nothing twice.
TEST_F(BillingTest, OnlyASignedNoticeWithTheOrdersAmountMarksItPaidAndOnlyOnce) {
    auto r = order({{"plan_code", "standard"}, {"months", 1}, {"channel", "wxpay"}}, admin);
    auto no = orderNo(r);
    auto key = gatewayKey("wxpay");
    // Forged: signed with another key. Tampered: the right key over a different amount, then edited.
    EXPECT_EQ(notify("wxpay", wxNotice(no, 9900, "not-the-merchant-key-0123456789ab")).status, 400);
    // Correctly signed, but for amount 1 instead of the order's 9900, so it is refused on the
    // amount.
    auto tampered = wxNotice(no, 1, key);
    EXPECT_EQ(notify("wxpay", tampered).status, 400);
    auto edited = wxNotice(no, 9900, key);
    // "<total_fee>9900" is 11 + 4 = 15 characters, replaced by 9800. The signature then no longer
    // matches the fields.
    edited.replace(edited.find("<total_fee>9900"), 15, "<total_fee>9800");
    EXPECT_EQ(notify("wxpay", edited).status, 400);
    EXPECT_EQ(status(no), "pending");

    auto good = wxNotice(no, 9900, key);
    EXPECT_EQ(notify("wxpay", good).status, 200);
    EXPECT_EQ(status(no), "paid");
    // Tenant 1 is admin's tenant; the expiry is compared after the repeat notice.
    auto expiry = server.db()->scalarText("SELECT expire_at FROM subscriptions WHERE tenant_id = 1");
    // Repeated notice: acknowledged, nothing applied twice.
    EXPECT_EQ(notify("wxpay", good).status, 200);
    EXPECT_EQ(server.db()->scalarText("SELECT expire_at FROM subscriptions WHERE tenant_id = 1"), expiry);
}

TEST_F(BillingTest, AlipayNoticesAreCheckedWithThePlatformsRsaKey) {
    auto r = order({{"plan_code", "pack_1k"}, {"months", 1}, {"channel", "alipay"}}, admin);
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json.at("pay_params").at("mode"), "alipay_pc");
    auto no = orderNo(r);
    // A key pair of the tenant's own making cannot confirm the platform's order.
    auto own = billing::newRsaKeyPair();
    // "20.00" is the order amount 2000 written with two decimals.
    billing::Fields f{{"app_id", "2021000000000001"}, {"out_trade_no", no}, {"total_amount", "20.00"},
                      {"trade_no", "A1"}, {"trade_status", "TRADE_SUCCESS"}};
    f["sign"] = billing::rsaSha256Sign(own.first, billing::alipaySignContent(f));
    f["sign_type"] = "RSA2";
    EXPECT_EQ(notify("alipay", billing::formEncode(f)).status, 400);
    EXPECT_EQ(status(no), "pending");
    // Paying through the sandbox cashier takes the accepted path and adds the pack's 1000 session
    // credit.
    auto paid = sandboxPay("alipay", no);
    EXPECT_EQ(paid.status, 200) << paid.body;
    EXPECT_EQ(status(no), "paid");
    EXPECT_EQ(server.db()->scalarInt("SELECT session_credit FROM subscriptions WHERE tenant_id = 1"), 1000);
    // A failed payment of another order leaves it failed, not paid.
    auto other = orderNo(order({{"plan_code", "pack_1k"}, {"months", 1}, {"channel", "alipay"}}, admin));
    sandboxPay("alipay", other, "fail");
    EXPECT_EQ(status(other), "failed");
}

TEST_F(BillingTest, RegistrationOpensAPendingTenantThatPayingEnables) {
    json::object body{{"company_name", "新公司"}, {"admin_username", "newboss"}, {"admin_password", "secret-123"},
                      {"admin_email", "boss@example.com"}, {"plan_code", "standard"}, {"months", 1},
                      {"channel", "wxpay"}};
    // Registration needs no token; it returns the order and a secret for polling it.
    auto r = http.post("/api/register", body);
    ASSERT_EQ(r.status, 201) << r.body;
    auto no = orderNo(r);
    auto secret = std::string(r.json.at("order_secret").as_string());
    EXPECT_EQ(r.json.at("order").at("amount"), 9900);
    // The bare number shows nothing; the secret or a token of another tenant do not either.
    EXPECT_EQ(http.get("/api/register/order/" + no).status, 404);
    EXPECT_EQ(http.get("/api/register/order/" + no + "?secret=wrong").status, 404);
    EXPECT_EQ(http.get("/api/register/order/" + no, admin).status, 404);
    auto state = http.get("/api/register/order/" + no + "?secret=" + secret);
    EXPECT_FALSE(state.json.at("paid").as_bool());
    EXPECT_FALSE(state.json.at("final").as_bool());

    // The new admin can log in while the tenant is still pending.
    auto token = server.login("newboss", "secret-123");
    EXPECT_EQ(http.get("/api/billing/usage", token).json.at("status"), "pending");
    sandboxPay("wxpay", no);
    state = http.get("/api/register/order/" + no + "?secret=" + secret);
    EXPECT_TRUE(state.json.at("paid").as_bool());
    auto usage = http.get("/api/billing/usage", token).json;
    EXPECT_EQ(usage.at("status"), "enabled");
    EXPECT_EQ(usage.at("plan"), "standard");
    EXPECT_EQ(usage.at("days_left"), 31);
    EXPECT_EQ(usage.at("usage").at("max_agents"), 5);

    // Same name again; a free plan opens at once, and only once per tenant.
    EXPECT_EQ(http.post("/api/register", body).status, 409);
    // Only the username and plan change; a free plan is active at registration with no payment.
    body["admin_username"] = "trial1";
    body["plan_code"] = "free";
    auto trial = http.post("/api/register", body);
    ASSERT_EQ(trial.status, 201) << trial.body;
    EXPECT_TRUE(trial.json.at("paid").as_bool());
    auto trialToken = server.login("trial1", "secret-123");
    EXPECT_EQ(http.get("/api/billing/usage", trialToken).json.at("status"), "enabled");
    // The trial tenant cannot order the free plan again.
    EXPECT_EQ(order({{"plan_code", "free"}, {"months", 1}}, trialToken).status, 400);

    // Each bad body uses a new username, so only the empty email or the short password can cause
    // the 400.
    for (auto [key, value] : {std::pair{"admin_email", ""}, std::pair{"admin_password", "123"}}) {
        auto bad = body;
        bad["admin_username"] = "other1";
        bad[key] = value;
        EXPECT_EQ(http.post("/api/register", bad).status, 400) << key;
    }
}

// Invoices are only issued for the tenant's own paid orders, at the order's amount, and only root
// may change their status.
TEST_F(BillingTest, InvoicesOnlyForOwnPaidOrdersWithTheOrdersAmount) {
    auto no = orderNo(order({{"plan_code", "standard"}, {"months", 3}, {"channel", "wxpay"}}, admin));
    // The body's amount of 1 is ignored; the stored invoice carries the order's 29700.
    json::object inv{{"order_no", no}, {"title_type", "personal"}, {"title_name", "张三"}, {"tax_no", "91110000X"},
                     {"amount", 1}};
    EXPECT_EQ(http.post("/api/billing/invoices", inv, admin).status, 400); // not paid yet
    sandboxPay("wxpay", no);
    // Another tenant's paid order is refused as invalid input (400), not hidden with 404.
    EXPECT_EQ(http.post("/api/billing/invoices", inv, admin2).status, 400); // another tenant's order
    ASSERT_EQ(http.post("/api/billing/invoices", inv, admin).status, 201);
    // A second invoice for the same order conflicts.
    EXPECT_EQ(http.post("/api/billing/invoices", inv, admin).status, 409);
    auto mine = http.get("/api/billing/invoices", admin).json.at("items").as_array();
    ASSERT_EQ(mine.size(), 1u);
    EXPECT_EQ(mine[0].at("amount"), 29700);
    EXPECT_EQ(mine[0].at("tax_no"), ""); // a personal title has no tax number
    EXPECT_TRUE(http.get("/api/billing/invoices", admin2).json.at("items").as_array().empty());

    auto id = std::to_string(mine[0].at("id").as_int64());
    // Only root may change an invoice's status.
    EXPECT_EQ(http.put("/api/billing/invoices/" + id + "/status", json::object{{"status", "issued"}}, admin).status, 403);
    EXPECT_EQ(http.put("/api/billing/invoices/" + id + "/status", json::object{{"status", "issued"}}, root).status, 200);
    // Once issued, an invoice cannot move to cancelled.
    EXPECT_EQ(http.put("/api/billing/invoices/" + id + "/status", json::object{{"status", "cancelled"}}, root).status, 409);
    EXPECT_EQ(http.get("/api/billing/invoices/all", root).json.at("items").as_array().size(), 1u);
}

// A tenant's quotas follow from its plan.
TEST_F(BillingTest, QuotasComeFromThePlan) {
    auto db = server.db();
    db->exec("INSERT INTO tenants (id, name, status) VALUES (50, 'Q', 'enabled')");
    db->exec("INSERT INTO subscriptions (tenant_id, plan_code, expire_at) VALUES (50, 'free', NULL)");
    // free: 2 seats, 1 channel, 200 conversations a month, 100 knowledge entries.
    EXPECT_NO_THROW(billing::requireRoom(*db, 50, billing::Resource::agents, 1));
    // Each count equals the free plan's limit, so each call must throw a 403 with the quota
    // message.
    for (auto [resource, used] : {std::pair{billing::Resource::agents, 2}, std::pair{billing::Resource::channels, 1},
                                  std::pair{billing::Resource::kb, 100}}) {
        try {
            billing::requireRoom(*db, 50, resource, used);
            ADD_FAILURE() << "no refusal";
        } catch (const http::HttpError& e) {
            EXPECT_EQ(e.status(), 403u);
            EXPECT_NE(std::string(e.what()).find("已达套餐上限"), std::string::npos);
        }
    }
    // Monthly conversations, then pack credit, then refused.
    auto month = util::formatUtc(now());
    for (int i = 0; i < 200; ++i)
        db->exec("INSERT INTO conversations (id, tenant_id, created_at) VALUES (?, 50, ?)", "q" + std::to_string(i), month);
    db->exec("UPDATE subscriptions SET session_credit = 1 WHERE tenant_id = 50");
    // With 200 of 200 used, one credit admits one more conversation and is consumed.
    EXPECT_TRUE(billing::admitConversation(*db, 50, now()));
    EXPECT_EQ(db->scalarInt("SELECT session_credit FROM subscriptions WHERE tenant_id = 50"), 0);
    EXPECT_FALSE(billing::admitConversation(*db, 50, now()));
}

TEST_F(BillingTest, ExpiryRemindsAtSevenThreeAndOneDaysAndThenDisables) {
    // admin2 is tenant 2. An email is set so that reminders are also mailed.
    auto no = orderNo(order({{"plan_code", "standard"}, {"months", 1}, {"channel", "wxpay"}}, admin2));
    server.db()->exec("UPDATE users SET email = 'admin2@example.com' WHERE username = 'admin2'");
    sandboxPay("wxpay", no);
    auto notices = [&] { return http.get("/api/billing/notices", admin2).json.at("items").as_array(); };
    auto expire = *server.db()->scalarText("SELECT expire_at FROM subscriptions WHERE tenant_id = 2");
    std::tm parts{};
    strptime(expire.c_str(), "%Y-%m-%dT%H:%M:%S", &parts);
    auto end = timegm(&parts);
    // Ten days before expiry is outside every reminder window.
    billing::runExpiryCheck(server.services(), end - 10 * 86400);
    EXPECT_TRUE(notices().empty());
    // Checks at 6 days 1 h twice, then at 2 days 1 h and 0 days 1 h before the end. The repeated
    // check must not remind again, which leaves three reminders.
    for (int days : {6, 6, 2, 0}) {
        billing::runExpiryCheck(server.services(), end - days * 86400 - 3600);
    }
    EXPECT_EQ(notices().size(), 3u); // 7, 3 and 1 days, each once
    EXPECT_EQ(server.db()->scalarInt("SELECT COUNT(*) FROM mail_outbox WHERE recipient = 'admin2@example.com'"), 3);
    EXPECT_EQ(http.get("/api/billing/usage", admin2).json.at("status"), "enabled");

    // One minute past the end the check disables the tenant.
    billing::runExpiryCheck(server.services(), end + 60);
    EXPECT_EQ(http.get("/api/billing/usage", admin2).json.at("status"), "disabled");
    // Renewing brings the service back.
    auto renew = orderNo(order({{"plan_code", "standard"}, {"months", 1}, {"channel", "wxpay"}}, admin2));
    // This tenant was disabled by expiry, so paying the renewal enables it again.
    sandboxPay("wxpay", renew);
    EXPECT_EQ(http.get("/api/billing/usage", admin2).json.at("status"), "enabled");
    // Notices are the tenant's own.
    auto id = std::to_string(notices().front().at("id").as_int64());
    // Another tenant cannot mark this notice read; it sees 404.
    EXPECT_EQ(http.post("/api/billing/notices/" + id + "/read", json::object{}, admin).status, 404);
    EXPECT_EQ(http.post("/api/billing/notices/" + id + "/read", json::object{}, admin2).status, 200);
}

TEST_F(BillingTest, PasswordRecoveryAnswersAlikeAndLimitsResendsAndAttempts) {
    // The stored address has mixed case; the request below uses lower case and still finds the
    // account.
    server.db()->exec("UPDATE users SET email = 'Admin@Example.com' WHERE username = 'admin'");
    auto known = http.post("/api/password-reset/send-code", json::object{{"channel", "email"}, {"account", "admin@example.com"}});
    auto unknown = http.post("/api/password-reset/send-code", json::object{{"channel", "email"}, {"account", "nobody@example.com"}});
    ASSERT_EQ(known.status, 200);
    // Known and unknown accounts get the same answer, so the reply does not reveal whether an
    // account exists.
    EXPECT_EQ(known.body, unknown.body);
    // A quick second request for the same unknown address already meets the resend limit.
    EXPECT_EQ(http.post("/api/password-reset/send-code", json::object{{"channel", "email"}, {"account", "nobody@example.com"}}).status, 429);
    auto mail = server.db()->scalarText("SELECT body FROM mail_outbox WHERE recipient = 'admin@example.com'");
    ASSERT_TRUE(mail);
    auto at = mail->find("验证码 ");
    // The code is the six characters after "验证码 " in the mail body.
    auto code = mail->substr(at + std::string("验证码 ").size(), 6);
    EXPECT_EQ(server.db()->scalarInt("SELECT COUNT(*) FROM mail_outbox WHERE recipient = 'nobody@example.com'"), 0);

    auto reset = [&](const std::string& c) {
        return http.post("/api/password-reset/reset", json::object{{"channel", "email"}, {"account", "admin@example.com"},
                                                                   {"code", c}, {"new_password", "brand-new-1"}});
    };
    // Chosen to differ from the real code, so all five tries are wrong.
    std::string wrong = code == "000000" ? "111111" : "000000";
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(reset(wrong).detail(), "验证码错误或已过期");
    // The sixth try is refused even with the right code: the code is used up.
    EXPECT_EQ(reset(code).detail(), "验证码错误次数过多，请重新获取");
    EXPECT_EQ(reset(code).status, 400);

    // Moves the clock 61 seconds on so that the new request is not held back by the resend limit
    // seen above.
    clock->advance(std::chrono::seconds(61));
    ASSERT_EQ(http.post("/api/password-reset/send-code", json::object{{"channel", "email"}, {"account", "admin@example.com"}}).status, 200);
    // The newest mail comes first by id, so this reads the new code rather than the used-up one.
    mail = server.db()->scalarText("SELECT body FROM mail_outbox WHERE recipient = 'admin@example.com' ORDER BY id DESC");
    code = mail->substr(mail->find("验证码 ") + std::string("验证码 ").size(), 6);
    EXPECT_EQ(reset(code).status, 200);
    EXPECT_NO_THROW(server.login("admin", "brand-new-1"));
    EXPECT_EQ(reset(code).status, 400); // one use only
}

} // namespace
} // namespace qvo::test

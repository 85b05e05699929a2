// Merchant settings and their self-check against the sandbox gateway, and the Huifu and Douyin Pay
// channels: orders, signed notifications (forged and tampered ones refused), switches.
#include "billing/pay_providers.h"
#include "channels/platform_crypto.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {

namespace json = boost::json;
using boost::beast::http::verb;

class PaymentConfigTest : public ::testing::Test {
protected:
    void SetUp() override {
        admin = server.login("admin");
        root = server.login("root");
        server.db()->exec("INSERT INTO tenant_profiles (tenant_id, pay_settings_visible) VALUES (1, 1) "
                          "ON CONFLICT (tenant_id) DO UPDATE SET pay_settings_visible = 1");
    }
    json::object config(const std::string& token) {
        auto r = http.get("/api/admin/payments/config", token);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json.as_object();
    }
    json::object check(const std::string& token, const std::string& channel, json::object form = {}) {
        form["channel"] = channel;
        auto r = http.post("/api/admin/payments/check", form, token);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json.as_object();
    }
    // The page's whole form as loaded (visible fields as shown, secrets empty), plus changes.
    json::object formOf(const std::string& token, json::object changes = {}) {
        auto answer = config(token);
        json::object form;
        for (const char* ch : {"wxpay", "alipay", "huifu", "douyin"})
            for (auto& [k, v] : answer.at(ch).as_object())
                if (v.is_string())
                    form[std::string(ch) + "_" + std::string(k)] = v;
        for (auto& [k, v] : changes)
            form[k] = v;
        return form;
    }
    std::string storedConfig(std::int64_t tenant, const std::string& channel) {
        return server.db()
            ->scalarText("SELECT config FROM payment_merchants WHERE tenant_id = ? AND channel = ?", tenant, channel)
            .value_or("");
    }
    std::string gatewayKey(const std::string& channel) {
        auto sealed = server.db()->scalarText("SELECT secret FROM payment_sandbox_keys WHERE channel = ?", channel);
        return *server.services().secrets.open(*sealed);
    }
    HttpResult notify(const std::string& channel, const std::string& body) {
        return http.request(verb::post, "/api/payments/notify/" + channel, body,
                            {{"Content-Type", channel == "douyin" ? "application/json" : "application/x-www-form-urlencoded"}});
    }
    std::string order(const std::string& channel) {
        auto r = http.post("/api/payments/orders", {{"plan_code", "pack_1k"}, {"months", 1}, {"channel", channel}}, admin);
        EXPECT_EQ(r.status, 201) << r.body;
        return r.status == 201 ? std::string(r.json.at("order").at("order_no").as_string()) : "";
    }
    std::string status(const std::string& no) {
        return *server.db()->scalarText("SELECT status FROM payment_orders WHERE order_no = ?", no);
    }

    TestServer server;
    HttpClient http = server.http();
    std::string admin, root;
};

TEST_F(PaymentConfigTest, SecretsAreWriteOnlySealedAndKeptWhenLeftEmpty) {
    const std::string apiKey = "k1234567890123456789012345678901";
    auto put = http.put("/api/admin/payments/config",
                        {{"wxpay_appid", "wx0001"}, {"wxpay_mchid", "1900000001"}, {"wxpay_api_key", apiKey}}, admin);
    ASSERT_EQ(put.status, 200) << put.body;
    // Sealed at rest, never in an answer.
    EXPECT_EQ(storedConfig(1, "wxpay").find(apiKey), std::string::npos);
    auto body = json::serialize(config(admin));
    EXPECT_EQ(body.find(apiKey), std::string::npos);
    auto wx = config(admin).at("wxpay").as_object();
    EXPECT_EQ(wx.at("appid"), "wx0001");
    EXPECT_EQ(wx.at("api_key"), "");
    EXPECT_EQ(wx.at("stored_secrets").at("api_key"), "••••8901");
    EXPECT_TRUE(config(admin).at("channels").at("wxpay").at("configured").as_bool());

    // Saved again with the secret left empty: kept. Every visible field blank: back to the platform default.
    ASSERT_EQ(http.put("/api/admin/payments/config", {{"wxpay_appid", "wx0002"}, {"wxpay_mchid", "1900000001"}}, admin).status, 200);
    auto opened = server.services().secrets.open(storedConfig(1, "wxpay"));
    ASSERT_TRUE(opened);
    EXPECT_NE(opened->find(apiKey), std::string::npos);
    EXPECT_NE(opened->find("wx0002"), std::string::npos);
    ASSERT_EQ(http.put("/api/admin/payments/config", json::object{}, admin).status, 200);
    EXPECT_EQ(*server.services().secrets.open(storedConfig(1, "wxpay")), "{}");
    EXPECT_TRUE(config(admin).at("wxpay").at("stored_secrets").as_object().empty());

    // Another tenant sees none of it; a tenant the platform did not open the page for is refused.
    EXPECT_EQ(http.get("/api/admin/payments/config", server.login("admin2")).status, 403);
}

TEST_F(PaymentConfigTest, SwitchesDecideWhatIsAvailable) {
    auto answer = config(root);
    for (const char* ch : {"wxpay", "alipay", "huifu", "douyin"}) {
        SCOPED_TRACE(ch);
        EXPECT_TRUE(answer.at("platform_default").at(ch).at("configured").as_bool());
        EXPECT_TRUE(answer.at("channels").at(ch).at("available").as_bool());
    }
    // Tenant turns WeChat Pay off: off after the save; an empty switch later changes nothing.
    ASSERT_EQ(http.put("/api/admin/payments/config", {{"wxpay_enabled", "0"}}, admin).status, 200);
    auto put = http.put("/api/admin/payments/config", {{"wxpay_enabled", ""}}, admin);
    ASSERT_EQ(put.status, 200);
    EXPECT_EQ(put.json.at("available"), json::parse(R"(["alipay","huifu","douyin"])"));
    EXPECT_FALSE(config(admin).at("channels_enabled").at("wxpay").as_bool());

    // The platform's switches are its whitelist; its master switch stops every plan payment.
    ASSERT_EQ(http.put("/api/admin/payments/config", formOf(root, {{"huifu_enabled", "0"}}), root).status, 200);
    EXPECT_TRUE(config(root).at("channels").at("alipay").at("configured").as_bool()); // the whole form kept the rest
    auto tenant = config(admin);
    EXPECT_FALSE(tenant.at("channels").at("huifu").at("in_global").as_bool());
    ASSERT_EQ(http.put("/api/admin/payments/config", formOf(root, {{"enabled", "0"}}), root).status, 200);
    EXPECT_TRUE(http.get("/api/payments/channels").json.at("items").as_array().empty());
    EXPECT_EQ(http.post("/api/payments/orders", {{"plan_code", "pack_1k"}, {"channel", "alipay"}}, admin).status, 400);
}

TEST_F(PaymentConfigTest, SelfCheckAsksTheSandboxGatewayWithTheFormsCredentials) {
    // The platform's stored test merchants pass, secrets taken from the store.
    for (const char* ch : {"wxpay", "alipay", "huifu", "douyin"}) {
        SCOPED_TRACE(ch);
        auto r = check(root, ch, formOf(root));
        EXPECT_TRUE(r.at("ok").as_bool()) << json::serialize(r);
    }
    EXPECT_GE(server.db()->scalarInt("SELECT COUNT(*) FROM payment_sandbox_log WHERE action = 'query'"), 4);

    // A tenant without own credentials checks the platform's default merchant.
    EXPECT_TRUE(check(admin, "douyin").at("ok").as_bool());

    // Unsaved edits count: a wrong API key is refused by the gateway; a foreign Alipay public key fails
    // on the gateway's signed answer; a key that is no key fails before any call.
    auto wrongKey = check(root, "wxpay", {{"wxpay_appid", "wxsandbox0000001"}, {"wxpay_mchid", "1900000109"},
                                          {"wxpay_api_key", "00000000000000000000000000000000"}});
    EXPECT_FALSE(wrongKey.at("ok").as_bool());
    EXPECT_NE(json::serialize(wrongKey).find("网关拒绝"), std::string::npos);

    auto alipay = config(root).at("alipay").as_object();
    auto foreign = billing::newRsaKeyPair();
    auto wrongPublic = check(root, "alipay", {{"alipay_appid", alipay.at("appid")}, {"alipay_public_key", foreign.second}});
    EXPECT_FALSE(wrongPublic.at("ok").as_bool());
    EXPECT_NE(json::serialize(wrongPublic).find("应答验签失败"), std::string::npos);

    auto notAKey = check(admin, "huifu", {{"huifu_huifu_id", "6666"}, {"huifu_private_key", "not a key"},
                                          {"huifu_public_key", foreign.second}});
    EXPECT_FALSE(notAKey.at("ok").as_bool());
    EXPECT_EQ(notAKey.at("message"), "商户私钥：不是有效的 PEM 私钥");

    auto incomplete = check(admin, "alipay", {{"alipay_appid", "2021"}, {"alipay_cert_mode", "cert"}});
    EXPECT_FALSE(incomplete.at("ok").as_bool());
}

TEST_F(PaymentConfigTest, HuifuOrdersArePaidOnlyByItsSignedNotice) {
    auto no = order("huifu");
    auto sandbox = http.request(verb::get, "/api/payments/sandbox/huifu/" + no, "", {});
    EXPECT_EQ(sandbox.status, 200);
    auto notice = [&](const std::string& key, const std::string& amount) {
        billing::Fields data{{"hf_seq_id", "H1"}, {"huifu_id", "6666000100000001"}, {"req_seq_id", no},
                             {"trans_amt", amount}, {"trans_stat", "S"}};
        json::object o;
        for (auto& [k, v] : data) o[k] = v;
        auto text = json::serialize(o);
        return billing::formEncode({{"resp_code", "00000000"}, {"resp_data", text}, {"sign", billing::rsaSha256Sign(key, text)}});
    };
    EXPECT_EQ(notify("huifu", notice(billing::newRsaKeyPair().first, "20.00")).status, 400); // forged
    EXPECT_EQ(notify("huifu", notice(gatewayKey("huifu"), "0.01")).status, 400);             // wrong amount
    EXPECT_EQ(status(no), "pending");
    auto paid = notify("huifu", notice(gatewayKey("huifu"), "20.00"));
    EXPECT_EQ(paid.status, 200);
    EXPECT_EQ(paid.body, "RECV_ORD_ID_" + no);
    EXPECT_EQ(status(no), "paid");
}

TEST_F(PaymentConfigTest, DouyinOrdersArePaidOnlyByItsSignedNotice) {
    auto created = http.post("/api/payments/orders",
                             {{"plan_code", "pack_1k"}, {"channel", "douyin"}, {"client_type", "mp-toutiao"}}, admin);
    ASSERT_EQ(created.status, 201);
    EXPECT_EQ(created.json.at("pay_params").at("mode"), "douyin_mp");
    std::string no(created.json.at("order").at("order_no").as_string());
    auto notice = [&](const std::string& token, std::int64_t amount) {
        auto msg = json::serialize(json::object{{"appid", "ttsandbox00000001"}, {"cp_orderno", no},
                                                {"payment_order_no", "D1"}, {"total_amount", amount}, {"status", "SUCCESS"}});
        return json::serialize(json::object{{"timestamp", "1700000000"}, {"nonce", "n"}, {"msg", msg}, {"type", "payment"},
                                            {"msg_signature", channels::crypto::sortedSha1({token, "1700000000", "n", msg})}});
    };
    EXPECT_EQ(notify("douyin", notice("forged-token", 2000)).status, 400);
    auto tampered = notice(gatewayKey("douyin"), 2000);
    tampered.replace(tampered.find("2000"), 4, "1000");
    EXPECT_EQ(notify("douyin", tampered).status, 400);
    EXPECT_EQ(status(no), "pending");
    auto paid = notify("douyin", notice(gatewayKey("douyin"), 2000));
    EXPECT_EQ(paid.status, 200);
    EXPECT_EQ(status(no), "paid");
    // The sandbox's cashier settles the other channel's orders the same way.
    auto other = order("douyin");
    EXPECT_EQ(http.request(verb::post, "/api/payments/sandbox/douyin/" + other + "/pay", "", {}).status, 200);
    EXPECT_EQ(status(other), "paid");
}

} // namespace
} // namespace qvo::test

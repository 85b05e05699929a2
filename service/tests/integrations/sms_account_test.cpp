// SMS accounts: a tenant's own account on the aggregation platform (a loopback stand-in allowed by the
// operator's configuration that checks the signature) carries the product's codes; without one the platform
// default (the sandbox outbox) does. The secret is write-only, the platform address goes through the guard,
// and one tenant's account never carries another's messages. The 「客服已接入」 notice follows an agent's
// accept to visitors who left a phone number, once the tenant chose its template.
#include "conversation/chat_fixture.h"
#include "providers/sms_notice.h"
#include "support/loopback_http_server.h"
#include "support/test_server.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <mutex>
#include <thread>

namespace qvo::test {
namespace {

namespace json = boost::json;

// A fixed array holds the hex plus the NUL that sodium_bin2hex writes, and the std::string is
// built from that NUL-terminated array.
std::string hmacHex(const std::string& key, const std::string& message) {
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    crypto_auth_hmacsha256_final(&st, mac);
    char hex[crypto_auth_hmacsha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    return hex;
}

// The aggregation platform: accepts calls signed with the one key it knows, records sent messages.
class FakePlatform {
public:
    // Refuses with 401 unless X-Api-Key is "tenant-key" and X-Signature is the HMAC, under
    // "tenant-secret", of timestamp, newline and raw body. The signature check comes before the
    // failure switch, so a wrong secret still answers 401 while failing is on. Unknown targets get
    // 404.
    explicit FakePlatform(const std::string& address = "127.0.0.1")
        : m_server(
              [this](const HttpRequestIn& req) {
                  const std::string ts(req["X-Timestamp"]), sig(req["X-Signature"]), key(req["X-Api-Key"]);
                  if (key != "tenant-key" || sig != hmacHex("tenant-secret", ts + "\n" + req.body()))
                      return LoopbackHttpServer::text(401, R"({"message":"签名错误"})");
                  if (m_failing) return LoopbackHttpServer::text(500, R"({"message":"平台维护中"})");
                  const std::string target(req.target());
                  if (target == "/v1/sms/send") {
                      // The handler runs on the server's own thread while the test reads sent(),
                      // so appends take the mutex.
                      std::lock_guard lock(m_mutex);
                      m_sent.push_back(json::parse(req.body()).as_object());
                      return LoopbackHttpServer::text(200, R"({"code":0,"msg_id":"m-1"})");
                  }
                  if (target == "/v1/account")
                      return LoopbackHttpServer::text(200, R"({"balance":12.5,"availableCount":250,"dailyQuota":1000})");
                  if (target == "/v1/templates")
                      return LoopbackHttpServer::text(
                          200, R"({"templates":[{"code":"SMS_1","name":"验证码","type":"verification","content":"码${code}","variableList":"[{\"key\":\"code\",\"name\":\"验证码\"}]"}]})");
                  return LoopbackHttpServer::text(404, "{}");
              },
              address) {}
    // The handler matches whole targets such as /v1/sms/send, so the base given to the service
    // must already end in /v1.
    std::string base() const { return m_server.baseUrl() + "/v1"; }
    // Answers a copy taken under the lock, so callers can read while the handler keeps appending.
    std::vector<json::object> sent() {
        std::lock_guard lock(m_mutex);
        return m_sent;
    }
    // While on, every correctly signed request answers 500 with a maintenance message. The flag is
    // atomic because the handler thread reads it.
    void fail(bool on) { m_failing = on; }
    // Counts connections the server accepted; the guard test expects zero for an address it
    // refuses.
    int connections() const { return m_server.connections(); }

private:
    std::mutex m_mutex;
    std::vector<json::object> m_sent;
    std::atomic<bool> m_failing{false};
    // Declared last, so it is built after the mutex, list and flag its handler uses and destroyed
    // before them.
    LoopbackHttpServer m_server;
};

class SmsAccountTest : public ::testing::Test {
protected:
    // Outbound calls are allowed only to this one loopback /32. The guard test depends on other
    // addresses being refused.
    TestServer server{{.configure = [](Config& c) { c.outboundAllow = {"127.0.0.1/32"}; }}};
    HttpClient http = server.http();
    std::string admin = server.login("admin");
    FakePlatform platform;

    // Each code request opens a new visitor session in the given tenant, with a client id made
    // from the number, then asks for a code for that session.
    HttpResult sendCode(const std::string& mobile, std::int64_t tenant = 1) {
        auto s = http.post("/api/chat/session", json::object{{"company_id", tenant}, {"client_id", "sms-" + mobile}, {"lang", "zh"}});
        EXPECT_EQ(s.status, 200) << s.body;
        return http.post("/api/sms/verify-code", json::object{{"session_id", s.json.at("session_id")}, {"mobile", mobile}});
    }
    // Counts rows in the outbox, where the platform default writes; a row means the default
    // carried the message.
    std::int64_t outbox(const std::string& mobile) {
        return server.db()->scalarInt("SELECT COUNT(*) FROM sms_outbox WHERE mobile = ?", mobile).value_or(0);
    }
    // Saves a complete tenant account whose secret, by default, is the one FakePlatform accepts.
    // An ASSERT failure here ends only this helper, not the calling test.
    void configure(const std::string& base, const std::string& secret = "tenant-secret") {
        auto r = http.put("/api/admin/sms/config",
                          json::object{{"api_key", "tenant-key"}, {"api_secret", secret}, {"base_url", base}, {"template_code", "SMS_1"}},
                          admin);
        ASSERT_EQ(r.status, 200) << r.body;
        EXPECT_TRUE(r.json.at("configured").as_bool());
    }
};

TEST_F(SmsAccountTest, OwnAccountCarriesCodesAndEmptyKeyFallsBackToTheDefault) {
    configure(platform.base());
    auto cfg = http.get("/api/admin/sms/config", admin);
    // has_secret reports that a secret is stored, while the text itself appears neither in the
    // answer nor in the stored column.
    EXPECT_TRUE(cfg.json.at("has_secret").as_bool());
    EXPECT_EQ(cfg.body.find("tenant-secret"), std::string::npos);
    EXPECT_EQ(server.db()->scalarText("SELECT api_secret FROM sms_accounts WHERE tenant_id = 1")->find("tenant-secret"),
              std::string::npos);

    auto r = sendCode("13800000001");
    ASSERT_EQ(r.status, 200) << r.body;
    auto sent = platform.sent();
    // Exactly one message on the platform and no outbox row: the tenant's account replaces the
    // default rather than adding to it.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("mobile"), "13800000001");
    EXPECT_EQ(sent[0].at("template_code"), "SMS_1");
    EXPECT_NE(std::string(sent[0].at("content").as_string()).find("验证码"), std::string::npos);
    EXPECT_EQ(outbox("13800000001"), 0);

    // An empty secret on save keeps the stored one: the platform still accepts the signature.
    ASSERT_EQ(http.put("/api/admin/sms/config",
                       json::object{{"api_key", "tenant-key"}, {"api_secret", ""}, {"base_url", platform.base()}, {"template_code", "SMS_1"}},
                       admin).status, 200);
    // This second code passes only if the stored secret still signs correctly after the empty
    // save.
    EXPECT_EQ(sendCode("13800000002").status, 200);
    EXPECT_EQ(platform.sent().size(), 2u);

    // A platform failure is reported, not taken for success.
    platform.fail(true);
    auto failed = sendCode("13800000003");
    // The failure surfaces as 502 with the platform's own message in the detail.
    EXPECT_EQ(failed.status, 502);
    EXPECT_NE(failed.detail().find("平台维护中"), std::string::npos) << failed.body;
    platform.fail(false);

    // Empty key: the platform default (sandbox outbox) again.
    auto off = http.put("/api/admin/sms/config", json::object{{"api_key", ""}, {"api_secret", ""}, {"base_url", ""}, {"template_code", ""}}, admin);
    EXPECT_FALSE(off.json.at("configured").as_bool());
    EXPECT_EQ(sendCode("13800000004").status, 200);
    EXPECT_EQ(outbox("13800000004"), 1);
    // The platform's count stays at 2, so nothing more went through the switched-off account.
    EXPECT_EQ(platform.sent().size(), 2u);
}

TEST_F(SmsAccountTest, TemplatesComeFromTheAccountAndFailuresAreReported) {
    auto fallback = http.get("/api/admin/sms/templates", admin);
    ASSERT_EQ(fallback.status, 200);
    // With no account of its own, the tenant gets the default list of two templates.
    EXPECT_EQ(fallback.json.at("templates").as_array().size(), 2u);

    configure(platform.base());
    auto r = http.get("/api/admin/sms/templates", admin);
    ASSERT_EQ(r.status, 200) << r.body;
    // The balance is passed through from the platform's /v1/account answer.
    EXPECT_EQ(r.json.at("balance").at("availableCount"), 250);
    EXPECT_EQ(r.json.at("templates").at(0).at("code"), "SMS_1");

    // The chosen notify template is saved, echoed back and read back again.
    auto saved = http.put("/api/admin/sms/templates", json::object{{"notify_template_code", "SMS_1"}}, admin);
    EXPECT_EQ(saved.json.at("notify_template_code"), "SMS_1");
    EXPECT_EQ(http.get("/api/admin/sms/templates", admin).json.at("notify_template_code"), "SMS_1");

    // After saving a wrong secret, the listing fails with 502 and the platform's refusal message
    // as detail.
    configure(platform.base(), "wrong-secret");
    auto refused = http.get("/api/admin/sms/templates", admin);
    EXPECT_EQ(refused.status, 502);
    EXPECT_EQ(refused.detail(), "签名错误");
}

// A visitor who left a phone number is queued; an agent accepts. Answers the conversation id.
std::string queueAndAccept(TestServer& server, const HttpClient& http, const std::string& clientId,
                           const std::string& phone) {
    json::object extra;
    // The phone goes in only when given, so an empty argument makes a visitor with no number.
    if (!phone.empty()) extra["customer_phone"] = phone;
    auto id = startChat(http, 1, clientId, extra);
    auto visitor = visitorSocket(server.port(), id);
    // The transfer frame queues the chat; the visitor must be told it is waiting before agent2
    // accepts.
    sendFrame(*visitor, {{"type", "transfer"}});
    auto queued = waitFor(*visitor, "transfer_result");
    EXPECT_TRUE(queued && str(*queued, "status") == "waiting");
    auto r = http.post("/api/agent/accept", json::object{{"session_id", id}}, server.login("agent2"));
    EXPECT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(waitFor(*visitor, "agent_joined"));
    return id;
}

TEST_F(SmsAccountTest, AgentJoinedNoticeGoesToVisitorsWhoLeftAPhoneOnceATemplateIsChosen) {
    // Numbers are taken as given (no SMS check), and two agents are online so conversations queue.
    server.db()->exec("UPDATE tenants SET settings = ? WHERE id = 1", std::string(R"({"widget_phone_verify":"0"})"));
    auto agent1 = agentSocket(server, "agent1");
    auto agent2 = agentSocket(server, "agent2");
    waitRegistered(*agent1);
    waitRegistered(*agent2);
    // The name the notice should show: the nickname, or the username when the nickname is empty.
    const auto agentName = *server.db()->scalarText(
        "SELECT COALESCE(NULLIF(nickname, ''), username) FROM users WHERE username = 'agent2' AND tenant_id = 1");
    // The notice is sent after the accept without holding up its answer, so this polls up to 100 ×
    // 30 ms (about 3 s). It answers the outbox text, or nothing.
    const auto waitOutbox = [&](const std::string& mobile) {
        for (int i = 0; i < 100 && outbox(mobile) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(30));
        return server.db()->scalarText("SELECT text FROM sms_outbox WHERE mobile = ?", mobile);
    };

    // With no account of its own, the built-in template code sends through the default outbox.
    ASSERT_EQ(http.put("/api/admin/sms/templates", json::object{{"notify_template_code", "QV_AGENT_JOINED"}}, admin).status, 200);
    queueAndAccept(server, http, "n-on", "13700000002");
    auto text = waitOutbox("13700000002");
    ASSERT_TRUE(text) << "the platform default (sandbox) carries the notice";
    EXPECT_EQ(*text, "您好，客服" + agentName + "已接入，请回到对话页面继续沟通。");

    // Without a phone number nothing is sent; another tenant does not reach this tenant's conversation.
    auto anonymous = queueAndAccept(server, http, "n-nophone", "");
    // Calling the sender directly for the anonymous chat answers a skip reason instead of sending.
    EXPECT_EQ(providers::sendAgentJoinedNotice(server.services(), 1, anonymous, agentName).skipped, "客户未留手机号");
    // Tenant 2 also chooses the template, so its skip reason can only come from the conversation
    // belonging to tenant 1.
    ASSERT_EQ(http.put("/api/admin/sms/templates", json::object{{"notify_template_code", "QV_AGENT_JOINED"}},
                       server.login("admin2")).status, 200);
    EXPECT_EQ(providers::sendAgentJoinedNotice(server.services(), 2, anonymous, agentName).skipped, "会话不存在");

    // The tenant's own account: the chosen template's code and its variable go to the platform.
    configure(platform.base());
    // SMS_9 is not in FakePlatform's template list, yet it is sent as given.
    ASSERT_EQ(http.put("/api/admin/sms/templates", json::object{{"notify_template_code", "SMS_9"}}, admin).status, 200);
    auto viaAccount = queueAndAccept(server, http, "n-account", "13700000003");
    // Waits up to about 3 s for the background send to reach the platform.
    for (int i = 0; i < 100 && platform.sent().empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    auto sent = platform.sent();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].at("mobile"), "13700000003");
    EXPECT_EQ(sent[0].at("template_code"), "SMS_9");
    // The agent's name travels as the "agent" variable in params, not as finished text.
    EXPECT_EQ(sent[0].at("params").at("agent").as_string(), agentName);
    EXPECT_EQ(outbox("13700000003"), 0);

    // A platform failure is answered as one.
    platform.fail(true);
    // A direct send while the platform fails answers sent false, with the platform's message as
    // the error.
    auto failed = providers::sendAgentJoinedNotice(server.services(), 1, viaAccount, agentName);
    EXPECT_FALSE(failed.sent);
    EXPECT_EQ(failed.error, "平台维护中");
    platform.fail(false);

    // No template chosen: the notice is off.
    ASSERT_EQ(http.put("/api/admin/sms/templates", json::object{{"notify_template_code", ""}}, admin).status, 200);
    auto quiet = queueAndAccept(server, http, "n-off", "13700000001");
    EXPECT_EQ(providers::sendAgentJoinedNotice(server.services(), 1, quiet, agentName).skipped, "未选择通知模板");
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(platform.sent().size(), 1u);
    EXPECT_EQ(outbox("13700000001"), 0);
}

TEST_F(SmsAccountTest, PlatformAddressGoesThroughTheGuardAndTenantsStayApart) {
    // A second platform on a loopback address outside the allowed /32.
    FakePlatform internal("127.0.0.2"); // not allowed by the operator
    configure(internal.base());
    auto r = sendCode("13800000005");
    // The code fails with 502 and the platform sees no connection, so the address is refused
    // before any connection.
    EXPECT_EQ(r.status, 502);
    EXPECT_EQ(internal.connections(), 0);
    // A file: URL as base is refused with 400 when saved.
    EXPECT_EQ(http.put("/api/admin/sms/config", json::object{{"api_key", "k"}, {"base_url", "file:///etc/passwd"}}, admin).status, 400);

    // Tenant 1's account carries nothing of tenant 2.
    configure(platform.base());
    // Tenant 2's code goes to the default outbox, not through tenant 1's account.
    EXPECT_EQ(sendCode("13900000001", 2).status, 200);
    EXPECT_EQ(platform.sent().size(), 0u);
    EXPECT_EQ(outbox("13900000001"), 1);
    const auto admin2 = server.login("admin2");
    EXPECT_FALSE(http.get("/api/admin/sms/config", admin2).json.at("configured").as_bool());
    // An agent may not read the account settings: 403.
    EXPECT_EQ(http.get("/api/admin/sms/config", server.login("agent1")).status, 403);
}

} // namespace
} // namespace qvo::test

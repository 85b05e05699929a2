// Mini-program clients: the login code is exchanged with the (fake, local) platform for the user's
// openid, and only the sealed session that the exchange answers can send and read messages.
#include "billing/pay_providers.h"
#include "channels/miniapp.h"
#include "support/loopback_http_server.h"
#include "support/test_server.h"

#include <boost/url/pct_string_view.hpp>
#include <gtest/gtest.h>

#include <map>

namespace qvo::test {
namespace {
namespace json = boost::json;

// Serves a fake WeChat login API on loopback and creates one miniapp channel whose app id and
// secret that fake accepts.
class MiniappTest : public ::testing::Test {
protected:
    // Members are initialized in declaration order: platform, server, http, admin. That is why
    // http and admin can use server here.
    MiniappTest()
        : platform([](const HttpRequestIn& req) {
              // The WeChat login API: a known code for the right application answers an openid.
              std::string target(req.target());
              // Only a target starting with the login path and carrying the expected appid, secret
              // and js_code gets an openid. Anything else gets an error code.
              bool ok = target.find("/sns/jscode2session?") == 0 && target.find("appid=wx-app") != std::string::npos &&
                        target.find("secret=mini-secret") != std::string::npos &&
                        target.find("js_code=good-code") != std::string::npos;
              return LoopbackHttpServer::text(200, ok ? R"({"openid":"o-user-1","session_key":"k"})"
                                                      : R"({"errcode":40029,"errmsg":"invalid code"})");
          }),
          server(TestServerOptions{.configure = [](Config& c) { c.outboundAllow.push_back("127.0.0.1"); }}),
          http(server.http()), admin(server.login("admin")) {
        // The API base is process-wide. It is pointed at the fake before any code exchange and
        // reset in the destructor, so other tests see the default.
        channels::miniappApiBases().wechat = platform.baseUrl();
        auto r = http.post("/api/channels",
                           json::object{{"name", "小程序"}, {"channel_type", "miniapp"}, {"app_id", "wx-app"},
                                        {"app_secret", "mini-secret"}},
                           admin);
        // The response status is not checked. A failed create shows up as a failing at("id").
        channelPath = "/api/channels/" + std::to_string(r.json.at("id").as_int64()) + "/miniapp";
    }
    ~MiniappTest() override { channels::miniappApiBases() = {}; }

    LoopbackHttpServer platform;
    TestServer server;
    HttpClient http;
    std::string admin;
    std::string channelPath;
};

TEST_F(MiniappTest, OnlyASessionFromTheCodeExchangeSendsAndReads) {
    // The fake rejects bad-code, and the service answers the rejection with 400.
    EXPECT_EQ(http.get(channelPath + "/code2session?code=bad-code").status, 400);
    auto login = http.get(channelPath + "/code2session?code=good-code");
    ASSERT_EQ(login.status, 200) << login.body;
    EXPECT_EQ(login.json.at("openid").as_string(), "o-user-1");
    std::string session(login.json.at("session").as_string());

    // A bare openid, a forged session or one issued for another channel sends nothing.
    EXPECT_EQ(http.post(channelPath + "/message", json::object{{"openid", "o-user-1"}, {"content", "hi"}}).status, 401);
    EXPECT_EQ(http.post(channelPath + "/message", json::object{{"session", "sb1:forged"}, {"content", "hi"}}).status, 401);
    // A second channel rejects the first channel's session, so a session is bound to the channel
    // that issued it.
    auto other = http.post("/api/channels", json::object{{"name", "另一个"}, {"channel_type", "miniapp"}}, admin);
    auto otherPath = "/api/channels/" + std::to_string(other.json.at("id").as_int64()) + "/miniapp";
    EXPECT_EQ(http.post(otherPath + "/message", json::object{{"session", session}, {"content", "hi"}}).status, 401);

    auto sent = http.post(channelPath + "/message", json::object{{"session", session}, {"content", "你好，小程序"}});
    ASSERT_EQ(sent.status, 200) << sent.body;
    std::string conv(sent.json.at("session_id").as_string());
    EXPECT_EQ(conv.rfind("miniapp:", 0), 0u);
    ASSERT_EQ(http.post("/api/agent/invite", json::object{{"session_id", conv}, {"content", "您好，请讲"}}, admin).status, 200);

    // Reading takes the session in the X-Miniapp-Session header instead of in the body.
    auto list = http.request(boost::beast::http::verb::get, channelPath + "/messages?after=0", {},
                             {{"X-Miniapp-Session", session}});
    ASSERT_EQ(list.status, 200);
    std::vector<std::string> texts;
    for (const auto& m : list.json.at("items").as_array()) texts.emplace_back(m.at("content").as_string());
    // At least the customer's and the agent's messages. An assistant answer may sit between them.
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.front(), "你好，小程序");
    EXPECT_EQ(texts.back(), "您好，请讲");
    // The same read without the header is refused.
    EXPECT_EQ(http.get(channelPath + "/messages?after=0").status, 401);
}


// Alipay: the code is exchanged by alipay.system.oauth.token, signed RSA2 with the channel's private key;
// the fake platform answers only a request whose signature its public key verifies.
TEST(MiniappAlipay, TheCodeExchangeIsSignedWithTheChannelsPrivateKey) {
    // The channel gets the private key, and the fake platform verifies with the public key.
    const auto [privateKey, publicKey] = billing::newRsaKeyPair();
    LoopbackHttpServer alipay([publicKey = publicKey](const HttpRequestIn& req) {
        std::map<std::string, std::string> fields;
        std::string body(req.body());
        // Splits the form body on '&' and percent-decodes each value. Using <= lets the last pair,
        // which has no trailing '&', be read. Pieces without '=' are skipped.
        for (std::size_t at = 0; at <= body.size();) {
            auto end = body.find('&', at);
            if (end == std::string::npos) end = body.size();
            auto pair = body.substr(at, end - at);
            auto eq = pair.find('=');
            if (eq != std::string::npos) {
                const std::string encoded = pair.substr(eq + 1);
                fields[pair.substr(0, eq)] = boost::urls::pct_string_view(encoded).decode();
            }
            at = end + 1;
        }
        // std::map iterates keys in sorted order, so content is every field except sign, joined in
        // key order. For example: "app_id=…&code=ali-code&method=…". This is the string the
        // signature must cover.
        std::string content;
        for (const auto& [k, v] : fields)
            if (k != "sign") content += (content.empty() ? "" : "&") + k + "=" + v;
        // ok needs the right method, the known code, and a signature that verifies over content.
        const bool ok = fields["method"] == "alipay.system.oauth.token" && fields["code"] == "ali-code" &&
                        billing::rsaSha256Verify(publicKey, content, fields["sign"]);
        return LoopbackHttpServer::text(
            200, ok ? R"({"alipay_system_oauth_token_response":{"open_id":"ali-open-1","access_token":"t"}})"
                    : R"({"error_response":{"code":"40002","sub_msg":"invalid"}})");
    });
    TestServer server(TestServerOptions{.configure = [](Config& c) { c.outboundAllow.push_back("127.0.0.1"); }});
    channels::miniappApiBases().alipay = alipay.baseUrl() + "/gateway.do";
    auto http = server.http();
    const auto admin = server.login("admin");
    // Counts the channels created, so each gets a distinct name: 1, 2, and so on.
    int made = 0;
    auto channelPath = [&](const std::string& key) {
        auto r = http.post("/api/channels",
                           json::object{{"name", "支付宝小程序 " + std::to_string(++made)},
                                        {"channel_type", "miniapp_alipay"},
                                        {"app_id", "2021000000000001"},
                                        {"extra", json::object{{"alipay_private_key", key}}}},
                           admin);
        EXPECT_EQ(r.status, 201) << r.body;
        return "/api/channels/" + std::to_string(r.json.at("id").as_int64()) + "/miniapp";
    };
    const auto path = channelPath(privateKey);
    auto login = http.get(path + "/code2session?code=ali-code");
    EXPECT_EQ(login.status, 200) << login.body;
    // at() is read only when the login succeeded, so a failure reports its status rather than
    // throwing.
    if (login.status == 200) EXPECT_EQ(login.json.at("openid").as_string(), "ali-open-1");
    EXPECT_EQ(http.get(path + "/code2session?code=other-code").status, 400);
    // Another key signs what the platform's public key does not verify.
    const auto [otherKey, otherPublic] = billing::newRsaKeyPair();
    // A channel holding another private key signs what the fake's public key rejects, so the
    // exchange fails with 400.
    EXPECT_EQ(http.get(channelPath(otherKey) + "/code2session?code=ali-code").status, 400);
    // Restores the default base so later tests do not reach this fake, whose server ends with this
    // scope.
    channels::miniappApiBases() = {};
}

} // namespace
} // namespace qvo::test

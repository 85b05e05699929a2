// Mini-program clients: the login code is exchanged with the (fake, local) platform for the user's
// openid, and only the sealed session that the exchange answers can send and read messages.
#include "channels/miniapp.h"
#include "support/loopback_http_server.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {
namespace json = boost::json;

class MiniappTest : public ::testing::Test {
protected:
    MiniappTest()
        : platform([](const HttpRequestIn& req) {
              // The WeChat login API: a known code for the right application answers an openid.
              std::string target(req.target());
              bool ok = target.find("/sns/jscode2session?") == 0 && target.find("appid=wx-app") != std::string::npos &&
                        target.find("secret=mini-secret") != std::string::npos &&
                        target.find("js_code=good-code") != std::string::npos;
              return LoopbackHttpServer::text(200, ok ? R"({"openid":"o-user-1","session_key":"k"})"
                                                      : R"({"errcode":40029,"errmsg":"invalid code"})");
          }),
          server(TestServerOptions{.configure = [](Config& c) { c.outboundAllow.push_back("127.0.0.1"); }}),
          http(server.http()), admin(server.login("admin")) {
        channels::miniappApiBases().wechat = platform.baseUrl();
        auto r = http.post("/api/channels",
                           json::object{{"name", "小程序"}, {"channel_type", "miniapp"}, {"app_id", "wx-app"},
                                        {"app_secret", "mini-secret"}},
                           admin);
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
    EXPECT_EQ(http.get(channelPath + "/code2session?code=bad-code").status, 400);
    auto login = http.get(channelPath + "/code2session?code=good-code");
    ASSERT_EQ(login.status, 200) << login.body;
    EXPECT_EQ(login.json.at("openid").as_string(), "o-user-1");
    std::string session(login.json.at("session").as_string());

    // A bare openid, a forged session or one issued for another channel sends nothing.
    EXPECT_EQ(http.post(channelPath + "/message", json::object{{"openid", "o-user-1"}, {"content", "hi"}}).status, 401);
    EXPECT_EQ(http.post(channelPath + "/message", json::object{{"session", "sb1:forged"}, {"content", "hi"}}).status, 401);
    auto other = http.post("/api/channels", json::object{{"name", "另一个"}, {"channel_type", "miniapp"}}, admin);
    auto otherPath = "/api/channels/" + std::to_string(other.json.at("id").as_int64()) + "/miniapp";
    EXPECT_EQ(http.post(otherPath + "/message", json::object{{"session", session}, {"content", "hi"}}).status, 401);

    auto sent = http.post(channelPath + "/message", json::object{{"session", session}, {"content", "你好，小程序"}});
    ASSERT_EQ(sent.status, 200) << sent.body;
    std::string conv(sent.json.at("session_id").as_string());
    EXPECT_EQ(conv.rfind("miniapp:", 0), 0u);
    ASSERT_EQ(http.post("/api/agent/invite", json::object{{"session_id", conv}, {"content", "您好，请讲"}}, admin).status, 200);

    auto list = http.request(boost::beast::http::verb::get, channelPath + "/messages?after=0", {},
                             {{"X-Miniapp-Session", session}});
    ASSERT_EQ(list.status, 200);
    std::vector<std::string> texts;
    for (const auto& m : list.json.at("items").as_array()) texts.emplace_back(m.at("content").as_string());
    ASSERT_GE(texts.size(), 2u);
    EXPECT_EQ(texts.front(), "你好，小程序");
    EXPECT_EQ(texts.back(), "您好，请讲");
    EXPECT_EQ(http.get(channelPath + "/messages?after=0").status, 401);
}

} // namespace
} // namespace qvo::test

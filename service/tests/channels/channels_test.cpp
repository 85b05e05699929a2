// Channels: administration with write-only secrets, and for every platform kind a signed message that
// becomes a conversation and an agent reply that goes back through the platform's (sandbox) provider.
#include "channels/platform_crypto.h"
#include "channels/fake_platform.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {
namespace json = boost::json;

class ChannelsTest : public ::testing::Test {
protected:
    ChannelsTest()
        : server(TestServerOptions{.configure = [](Config& c) { c.publicUrl = "https://kf.example.test/"; }}),
          http(server.http()), admin(server.login("admin")) {}

    // Creates a channel and answers its id and the keys a platform would hold.
    std::pair<std::int64_t, PlatformKeys> createChannel(const std::string& kind) {
        PlatformKeys keys;
        keys.appId = kind == "wecom" ? "ww0123456789abcdef" : "app-" + kind;
        keys.appSecret = "secret-" + kind + "-do-not-show";
        keys.aesKey = kind == "wecom" ? newEncodingAesKey() : "aes-" + kind + "-do-not-show";
        json::object body{{"name", "渠道 " + kind}, {"channel_type", kind},    {"app_id", keys.appId},
                          {"app_secret", keys.appSecret}, {"aes_key", keys.aesKey}};
        auto r = http.post("/api/channels", body, admin);
        if (r.status != 201) throw std::runtime_error("create failed: " + r.body);
        auto id = r.json.at("id").as_int64();
        keys.token = std::string(channelJson(id).at("token").as_string());
        return {id, keys};
    }

    json::object channelJson(std::int64_t id, const std::string& token = {}) {
        auto r = http.get("/api/channels", token.empty() ? admin : token);
        for (const auto& c : r.json.at("items").as_array())
            if (c.at("id").as_int64() == id) return c.as_object();
        return {};
    }

    std::int64_t count(const std::string& sql, std::int64_t id) { return server.db()->scalarInt(sql, id).value_or(-1); }
    std::int64_t messagesOf(std::int64_t channelId) {
        return count("SELECT COUNT(*) FROM messages m JOIN conversations c ON c.id = m.conversation_id "
                     "WHERE c.channel_id = ? AND m.sender = 'customer'", channelId);
    }

    TestServer server;
    HttpClient http;
    std::string admin;
};

const std::vector<std::string> kPlatformKinds = {"wechat_mp", "miniapp_douyin", "wecom", "douyin",
                                                 "whatsapp",  "facebook",       "line"};

TEST_F(ChannelsTest, SecretsAreSealedNeverAnsweredAndKeptUntilTheKindChanges) {
    auto [id, keys] = createChannel("line");
    auto list = http.get("/api/channels", admin);
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.body.find("do-not-show"), std::string::npos) << list.body;
    auto c = channelJson(id);
    EXPECT_EQ(c.at("token").as_string().size(), 32u);
    EXPECT_EQ(c.at("callback_url").as_string(),
              "https://kf.example.test/api/channels/" + std::to_string(id) + "/callback");
    EXPECT_TRUE(c.at("has_aes_key").as_bool());
    auto stored = server.db()->scalarText("SELECT app_secret || aes_key FROM channels WHERE id = ?", id);
    EXPECT_EQ(stored->find("do-not-show"), std::string::npos);

    // An edit with empty secret fields keeps the stored ones: the LINE signature still verifies.
    json::object edit{{"name", "改名"}, {"channel_type", "line"}, {"app_id", keys.appId}, {"app_secret", ""},
                      {"aes_key", ""}, {"bot_ids", json::array{}}};
    ASSERT_EQ(http.put("/api/channels/" + std::to_string(id), edit, admin).status, 200);
    EXPECT_EQ(deliver(http, platformMessage("line", id, keys, "U1", "你好", "m1")).status, 200);
    EXPECT_EQ(messagesOf(id), 1);

    // A change of kind clears the secrets of the old platform.
    edit["channel_type"] = "wechat_mp";
    ASSERT_EQ(http.put("/api/channels/" + std::to_string(id), edit, admin).status, 200);
    EXPECT_EQ(server.db()->scalarText("SELECT app_secret || aes_key || extra_secret FROM channels WHERE id = ?", id),
              std::string());
    EXPECT_FALSE(channelJson(id).at("has_aes_key").as_bool());
}

TEST_F(ChannelsTest, EditorFieldsAreCheckedAndStored) {
    struct Case {
        json::object body;
        unsigned status;
    };
    const std::vector<Case> cases = {
        {{{"name", "  "}, {"channel_type", "web"}}, 400},
        {{{"name", "x"}, {"channel_type", "telegraph"}}, 400},
        {{{"name", "x"}, {"channel_type", "wecom"}, {"aes_key", "short"}}, 400},
        {{{"name", "x"}, {"channel_type", "wecom"}}, 400}, // EncodingAESKey is required
        {{{"name", "x"}, {"channel_type", "email"}, {"app_id", "not-a-mail"}}, 400},
        {{{"name", "x"}, {"channel_type", "web"}, {"widget_config", json::object{{"evil", 1}}}}, 400},
        {{{"name", "x"}, {"channel_type", "web"}, {"group_ids", json::array{999999}}}, 400},
        {{{"name", "x"}, {"channel_type", "email"}, {"extra", json::object{{"imap_host", "a;rm -rf"}}}}, 400},
        {{{"name", "x"}, {"channel_type", "email"}, {"extra", json::object{{"smtp_port", 70000}}}}, 400},
    };
    for (const auto& c : cases) EXPECT_EQ(http.post("/api/channels", c.body, admin).status, c.status) << json::serialize(c.body);

    // Two flows of the tenant, picked in the order second, first (the order is the priority).
    auto flow = [&](const char* name) {
        return *server.db()->scalarInt("INSERT INTO flows (tenant_id, name, created_at, updated_at) VALUES (1, ?, "
                                       "strftime('%Y-%m-%dT%H:%M:%S', 'now'), strftime('%Y-%m-%dT%H:%M:%S', 'now')) "
                                       "RETURNING id",
                                       std::string(name));
    };
    const auto firstFlow = flow("甲");
    const auto secondFlow = flow("乙");
    json::object good{{"name", " 官网 "},
                      {"channel_type", "email"},
                      {"app_id", "kf@example.test"},
                      {"extra", json::object{{"imap_host", "imap.example.test"}, {"imap_port", "993"}, {"ssl", false},
                                             {"alipay_private_key", "-----BEGIN PRIVATE KEY-----x"}}},
                      {"kb_categories", json::array{"售后", "售后", "物流"}},
                      {"flow_ids", json::array{secondFlow, firstFlow}},
                      {"widget_config", json::object{{"title", "邮件客服"}, {"auto_open", 3}}}};
    auto r = http.post("/api/channels", good, admin);
    ASSERT_EQ(r.status, 201) << r.body;
    auto c = channelJson(r.json.at("id").as_int64());
    EXPECT_EQ(c.at("name").as_string(), " 官网 ");
    EXPECT_EQ(json::serialize(c.at("kb_categories")), R"(["售后","物流"])");
    EXPECT_EQ(json::serialize(c.at("flow_ids")), json::serialize(json::array{secondFlow, firstFlow}));
    EXPECT_EQ(c.at("extra").at("imap_port").as_int64(), 993);
    EXPECT_FALSE(c.at("extra").at("ssl").as_bool());
    EXPECT_FALSE(c.at("extra").as_object().contains("alipay_private_key"));
    EXPECT_EQ(c.at("widget_config").at("title").as_string(), "邮件客服");
    EXPECT_EQ(c.at("token").as_string().size(), 32u); // signs mail forwarded by gateways
}

TEST_F(ChannelsTest, TenantsSeeAndTouchOnlyTheirOwnChannels) {
    auto [id, keys] = createChannel("wechat_mp");
    auto other = server.login("admin2");
    EXPECT_TRUE(channelJson(id, other).empty());
    auto path = "/api/channels/" + std::to_string(id);
    EXPECT_EQ(http.put(path, json::object{{"name", "x"}, {"channel_type", "web"}}, other).status, 404);
    EXPECT_EQ(http.post(path + "/toggle", json::object{}, other).status, 404);
    EXPECT_EQ(http.del(path, other).status, 404);
    EXPECT_EQ(http.get("/api/channels", server.login("agent1")).status, 403);
    EXPECT_TRUE(channelJson(id).at("status").as_bool());
}

TEST_F(ChannelsTest, ChannelCountIsLimitedByThePlan) {
    server.db()->exec("INSERT INTO plans (code, name, max_channels) VALUES ('one', 'One', 1)");
    server.db()->exec("INSERT INTO subscriptions (tenant_id, plan_code) VALUES (1, 'one') ON CONFLICT (tenant_id) DO "
                      "UPDATE SET plan_code = 'one'");
    auto existing = server.db()->scalarInt("SELECT COUNT(*) FROM channels WHERE tenant_id = 1").value_or(0);
    json::object body{{"name", "x"}, {"channel_type", "web"}};
    if (existing == 0) ASSERT_EQ(http.post("/api/channels", body, admin).status, 201);
    auto r = http.post("/api/channels", body, admin);
    EXPECT_EQ(r.status, 403);
    EXPECT_NE(r.detail().find("上限"), std::string::npos);
}

TEST_F(ChannelsTest, EveryPlatformMessageBecomesAConversationAndTheAgentReplyGoesBack) {
    for (const auto& kind : kPlatformKinds) {
        SCOPED_TRACE(kind);
        auto [id, keys] = createChannel(kind);
        auto r = deliver(http, platformMessage(kind, id, keys, "user-" + kind, "你好 " + kind, "m-" + kind));
        ASSERT_EQ(r.status, 200) << r.body;
        auto conv = server.db()->scalarText("SELECT id FROM conversations WHERE channel_id = ?", id);
        ASSERT_TRUE(conv);
        EXPECT_EQ(conv->rfind(kind + ":" + std::to_string(id) + ":", 0), 0u) << *conv;
        EXPECT_EQ(server.db()->scalarText("SELECT client_id FROM conversations WHERE id = ?", *conv), "user-" + kind);
        EXPECT_EQ(messagesOf(id), 1);

        auto sent = http.post("/api/agent/invite", json::object{{"session_id", *conv}, {"content", "您好，这里是客服"}}, admin);
        ASSERT_EQ(sent.status, 200) << sent.body;
        auto st = server.db()->prepare("SELECT recipient, content, provider FROM channel_outbox WHERE channel_id = ? "
                                       "AND content = '您好，这里是客服'");
        st.bindAll(id);
        ASSERT_TRUE(st.step());
        EXPECT_EQ(st.text(0), "user-" + kind);
        EXPECT_EQ(st.text(2), "sandbox");
    }
}

TEST_F(ChannelsTest, ForgedReplayedStaleOrDisabledCallbacksStoreNothing) {
    for (const auto& kind : kPlatformKinds) {
        SCOPED_TRACE(kind);
        auto [id, keys] = createChannel(kind);
        auto wrongKeys = keys;
        wrongKeys.token = "wrong-token-wrong-token-wrong-to";
        wrongKeys.aesKey = kind == "wecom" ? newEncodingAesKey() : "not-the-secret";
        wrongKeys.appSecret = "not-the-secret";
        EXPECT_EQ(deliver(http, platformMessage(kind, id, wrongKeys, "u", "伪造", "f1")).status, 403);

        auto tampered = platformMessage(kind, id, keys, "u", "原文", "t1");
        if (kind == "wecom") { // the text is encrypted: alter the cipher text the signature covers
            auto at = tampered.body.find("<Encrypt><![CDATA[") + 18;
            tampered.body[at] = tampered.body[at] == 'A' ? 'B' : 'A';
            EXPECT_EQ(deliver(http, tampered).status, 403);
        } else if (kind != "wechat_mp" && kind != "miniapp_douyin") {
            // (The plain-text mode of the official-account style platforms signs no body, only the
            // token, timestamp and nonce; its replays are caught by the timestamp and the message id.)
            tampered.body.replace(tampered.body.find("原文"), std::string("原文").size(), "篡改");
            EXPECT_EQ(deliver(http, tampered).status, 403);
        }
        EXPECT_EQ(messagesOf(id), 0);

        auto good = platformMessage(kind, id, keys, "u", "第一条", "once");
        ASSERT_EQ(deliver(http, good).status, 200);
        EXPECT_EQ(deliver(http, good).status, 200); // a replay is acknowledged and not stored again
        EXPECT_EQ(messagesOf(id), 1);

        ASSERT_EQ(http.post("/api/channels/" + std::to_string(id) + "/toggle", json::object{}, admin).status, 200);
        EXPECT_EQ(deliver(http, platformMessage(kind, id, keys, "u", "停用后", "after-off")).status, 200);
        EXPECT_EQ(messagesOf(id), 1);
    }
}

TEST_F(ChannelsTest, SignedTimestampsOutsideTheWindowAreRefused) {
    for (const std::string kind : {"wechat_mp", "wecom"}) {
        auto [id, keys] = createChannel(kind);
        EXPECT_EQ(deliver(http, platformMessage(kind, id, keys, "u", "旧消息", "old", -3600)).status, 403);
        EXPECT_EQ(messagesOf(id), 0);
    }
}

TEST_F(ChannelsTest, UrlVerificationFollowsEachPlatformAndWorksWhileDisabled) {
    namespace crypto = channels::crypto;
    auto [mp, mpKeys] = createChannel("wechat_mp");
    auto [wc, wcKeys] = createChannel("wecom");
    auto [wa, waKeys] = createChannel("whatsapp");
    for (auto id : {mp, wc, wa}) http.post("/api/channels/" + std::to_string(id) + "/toggle", json::object{}, admin);
    auto ts = nowText();
    auto path = [](std::int64_t id) { return "/api/channels/" + std::to_string(id) + "/callback"; };

    auto r = http.get(path(mp) + "?signature=" + crypto::sortedSha1({mpKeys.token, ts, "n1"}) + "&timestamp=" + ts +
                      "&nonce=n1&echostr=echo123");
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "echo123");
    EXPECT_EQ(http.get(path(mp) + "?signature=bad&timestamp=" + ts + "&nonce=n1&echostr=echo123").status, 403);

    auto echo = crypto::wecomEncrypt(wcKeys.aesKey, "plain-echo-42", wcKeys.appId);
    auto enc = [](const std::string& s) {
        std::string out;
        for (char c : s) out += (c == '+') ? "%2B" : (c == '/') ? "%2F" : (c == '=') ? "%3D" : std::string(1, c);
        return out;
    };
    r = http.get(path(wc) + "?msg_signature=" + crypto::sortedSha1({wcKeys.token, ts, "n2", echo}) +
                 "&timestamp=" + ts + "&nonce=n2&echostr=" + enc(echo));
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "plain-echo-42");
    // Encrypted for another corporation: refused even with a good signature.
    auto foreign = crypto::wecomEncrypt(wcKeys.aesKey, "plain-echo-42", "ww-other");
    EXPECT_EQ(http.get(path(wc) + "?msg_signature=" + crypto::sortedSha1({wcKeys.token, ts, "n3", foreign}) +
                       "&timestamp=" + ts + "&nonce=n3&echostr=" + enc(foreign))
                  .status,
              403);

    r = http.get(path(wa) + "?hub.mode=subscribe&hub.verify_token=" + waKeys.token + "&hub.challenge=ch-9");
    EXPECT_EQ(r.body, "ch-9");
    EXPECT_EQ(http.get(path(wa) + "?hub.mode=subscribe&hub.verify_token=nope&hub.challenge=ch-9").status, 403);
}

TEST_F(ChannelsTest, MailRelayedByAGatewayIsSignedWithTheChannelToken) {
    namespace crypto = channels::crypto;
    auto r = http.post("/api/channels", json::object{{"name", "邮件"}, {"channel_type", "email"}, {"app_id", "kf@example.test"}}, admin);
    ASSERT_EQ(r.status, 201);
    auto id = r.json.at("id").as_int64();
    auto c = channelJson(id);
    std::string token(c.at("token").as_string());
    EXPECT_EQ(c.at("callback_url").as_string(), "https://kf.example.test/api/channels/" + std::to_string(id) + "/email/relay");
    auto relay = [&](const std::string& key, std::int64_t shift, const std::string& messageId) {
        auto body = json::serialize(json::object{{"from", "Buyer@Example.test"}, {"subject", "退货"},
                                                 {"text", "怎么退货？"}, {"message_id", messageId}});
        auto ts = nowText(shift);
        return http.request(boost::beast::http::verb::post, "/api/channels/" + std::to_string(id) + "/email/relay", body,
                            {{"Content-Type", "application/json"},
                             {"X-Relay-Timestamp", ts},
                             {"X-Relay-Signature", "sha256=" + crypto::hex(crypto::hmacSha256(key, ts + "." + body))}});
    };
    EXPECT_EQ(relay("not-the-token", 0, "<r1@x>").status, 403);
    EXPECT_EQ(relay(token, -3600, "<r1@x>").status, 403);
    EXPECT_EQ(messagesOf(id), 0);
    EXPECT_EQ(relay(token, 0, "<r1@x>").status, 200);
    EXPECT_EQ(relay(token, 0, "<r1@x>").status, 200); // the same mail forwarded twice
    EXPECT_EQ(messagesOf(id), 1);
    EXPECT_EQ(server.db()->scalarText("SELECT client_id FROM conversations WHERE channel_id = ?", id), "buyer@example.test");
}

TEST_F(ChannelsTest, VerificationFilesAreCheckedUniqueAndServedAsPlainText) {
    auto [id, keys] = createChannel("wechat_mp");
    auto path = "/api/channels/" + std::to_string(id) + "/verify-files";
    auto r = http.post(path, json::object{{"filename", "MP_verify_abc123"}, {"content", "abc123"}}, admin);
    ASSERT_EQ(r.status, 201) << r.body;
    EXPECT_EQ(r.json.at("filename").as_string(), "MP_verify_abc123.txt"); // the suffix is added
    for (const std::string bad : {"../etc/passwd.txt", "a b.txt", "x.txt.html", "名字.txt", ""})
        EXPECT_EQ(http.post(path, json::object{{"filename", bad}, {"content", "x"}}, admin).status, 400) << bad;

    // Unique across the whole service, not only within a tenant.
    auto other = server.login("admin2");
    auto theirs = http.post("/api/channels", json::object{{"name", "公众号"}, {"channel_type", "wechat_mp"}}, other);
    ASSERT_EQ(theirs.status, 201);
    auto theirPath = "/api/channels/" + std::to_string(theirs.json.at("id").as_int64()) + "/verify-files";
    EXPECT_EQ(http.post(theirPath, json::object{{"filename", "MP_verify_abc123.txt"}, {"content", "evil"}}, other).status, 409);
    EXPECT_EQ(http.get(path, other).status, 404);

    auto served = http.get("/MP_verify_abc123.txt");
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "abc123");
    EXPECT_NE(served.header("content-type").find("text/plain"), std::string::npos);

    auto listed = http.get(path, admin);
    ASSERT_EQ(listed.json.at("items").as_array().size(), 1u);
    auto file = listed.json.at("items").as_array()[0].as_object();
    EXPECT_EQ(file.at("url").as_string(), "https://kf.example.test/MP_verify_abc123.txt");
    EXPECT_EQ(http.del(path + "/" + std::to_string(file.at("id").as_int64()), admin).status, 200);
    EXPECT_NE(http.get("/MP_verify_abc123.txt").body, "abc123");
}

} // namespace
} // namespace qvo::test

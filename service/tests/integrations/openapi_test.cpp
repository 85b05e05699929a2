// Open platform: secrets shown once and never listed, both authentication schemes against a table of
// good and bad requests (the signature computed here with libsodium), per-second rate and daily quota with
// Retry-After, sandbox credentials, the console limited to documented operations, and tenant walls.
#include "support/test_server.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <ctime>

namespace qvo::test {
namespace {

namespace json = boost::json;
using boost::beast::http::verb;

// Hex-encodes n bytes with libsodium, which writes a terminating NUL, so the buffer gets one extra
// byte that pop_back then drops, leaving exactly 2n characters.
std::string hex(const unsigned char* bytes, std::size_t n) {
    std::string out(n * 2 + 1, '\0');
    sodium_bin2hex(out.data(), out.size(), bytes, n);
    out.pop_back();
    return out;
}
// Hashes the raw bytes with SHA-256 and hex-encodes the 32-byte digest. signedCall puts this as
// the last line of the string to sign, so even an empty body adds the digest of the empty string.
std::string sha256Hex(const std::string& s) {
    unsigned char d[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(d, reinterpret_cast<const unsigned char*>(s.data()), s.size());
    return hex(d, sizeof d);
}
// Computes HMAC-SHA-256 of message under key, hex-encoded. libsodium's streaming init takes a key
// of any length, so the app secret is used exactly as given.
std::string hmacHex(const std::string& key, const std::string& message) {
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    crypto_auth_hmacsha256_final(&st, mac);
    return hex(mac, sizeof mac);
}

// id is the numeric row id used in administration URLs, while appId and secret are the pair a
// caller presents. A default value (id 0, empty strings) is what createApp answers when creation
// fails.
struct Credential {
    std::int64_t id = 0;
    std::string appId, secret;
};

// Each test gets its own server, client and admin token. Members are initialised in declaration
// order, and http and admin both call into server, so server must stay declared first.
class OpenApiTest : public ::testing::Test {
protected:
    TestServer server;
    HttpClient http = server.http();
    std::string admin = server.login("admin");

    // Fills in a default name when the body has none and uses the admin token unless another is
    // passed. A failed creation is only a non-fatal expectation and answers an empty Credential,
    // so the test goes on and later calls are refused instead of throwing on a missing field.
    Credential createApp(json::object body = {}, const std::string& token = {}) {
        if (!body.contains("name")) body["name"] = "ERP 订单查询";
        auto r = http.post("/api/openapi/apps", body, token.empty() ? admin : token);
        EXPECT_EQ(r.status, 200) << r.body;
        if (r.status != 200) return {};
        return {r.json.at("id").as_int64(), std::string(r.json.at("app_id").as_string()),
                std::string(r.json.at("secret").as_string())};
    }
    // Header scheme: the app id and plain secret go on every request with no timestamp or nonce,
    // so these calls never meet the replay or clock checks.
    HttpResult simple(const Credential& c, const std::string& target, verb method = verb::get, const std::string& body = {}) {
        return http.request(method, target, body, {{"X-App-Id", c.appId}, {"X-App-Secret", c.secret}, {"Content-Type", "application/json"}});
    }
    // Signed scheme: signedBody lets a test sign one body and send another, and key lets it sign
    // with some other secret. Each falls back to the sent body or the app secret when empty. Any
    // method string other than "POST" is sent as GET.
    HttpResult signedCall(const Credential& c, const std::string& method, const std::string& target, const std::string& body,
                          long long ts, const std::string& nonce, const std::string& signedBody = {},
                          const std::string& key = {}) {
        // The string to sign is method, full target with query, timestamp, nonce and body digest,
        // joined by newlines. For example, a GET of /api/openapi/sessions?limit=5 with no body
        // ends with the digest of "".
        const auto toSign = method + "\n" + target + "\n" + std::to_string(ts) + "\n" + nonce + "\n" +
                            sha256Hex(signedBody.empty() ? body : signedBody);
        return http.request(method == "POST" ? verb::post : verb::get, target, body,
                            {{"X-App-Id", c.appId},
                             {"X-Timestamp", std::to_string(ts)},
                             {"X-Nonce", nonce},
                             {"X-Signature", hmacHex(key.empty() ? c.secret : key, toSign)},
                             {"Content-Type", "application/json"}});
    }
    // Looks the application up in the admin listing by id and answers an empty object when it is
    // absent, so a later at() on the result fails instead of reading a wrong row.
    json::object app(std::int64_t id) {
        const auto listed = http.get("/api/openapi/apps", admin);
        for (const auto& a : listed.json.at("items").as_array())
            if (a.at("id").as_int64() == id) return a.as_object();
        return {};
    }
};

TEST_F(OpenApiTest, SecretIsAnsweredOnceAndStoredHashed) {
    auto c = createApp({{"qps_limit", 50}});
    // rfind from position 0 works as a prefix test: it answers 0 only when the app id starts with
    // "ap_".
    EXPECT_EQ(c.appId.rfind("ap_", 0), 0u);
    auto listed = http.get("/api/openapi/apps", admin);
    // Searches the whole listing body, not only a "secret" field, so the plaintext must not appear
    // anywhere in the answer.
    EXPECT_EQ(listed.body.find(c.secret), std::string::npos);
    EXPECT_FALSE(app(c.id).contains("secret"));
    // Reads both stored columns directly. Neither the hash nor the sealed value may contain the
    // plaintext.
    auto stored = server.db()->queryOneJson("SELECT secret_hash, secret_sealed FROM openapi_apps WHERE id = ?", c.id);
    EXPECT_EQ(json::serialize(*stored).find(c.secret), std::string::npos);
    EXPECT_EQ(simple(c, "/api/openapi/sessions").status, 200);

    // Reset: the old secret stops at once.
    auto reset = http.post("/api/openapi/apps/" + std::to_string(c.id) + "/reset-secret", json::object{}, admin);
    ASSERT_EQ(reset.status, 200);
    Credential fresh{c.id, c.appId, std::string(reset.json.at("secret").as_string())};
    EXPECT_EQ(simple(c, "/api/openapi/sessions").status, 401);
    EXPECT_EQ(simple(fresh, "/api/openapi/sessions").status, 200);
    // The count is 2 because only the two accepted calls count. The call refused with the old
    // secret does not.
    EXPECT_EQ(app(c.id).at("day_count"), 2);

    // Each body must be refused with 400: a qps_limit of zero, a day_limit one above 1000000, and
    // a name that is only a space.
    for (auto bad : {json::object{{"name", "x"}, {"qps_limit", 0}}, json::object{{"name", "x"}, {"day_limit", 1000001}},
                     json::object{{"name", " "}}})
        EXPECT_EQ(http.post("/api/openapi/apps", bad, admin).status, 400) << json::serialize(bad);
}

TEST_F(OpenApiTest, SignatureTableForBothSchemes) {
    // A qps_limit of 1000 keeps the per-second limiter out of the way of the many calls this test
    // makes.
    auto c = createApp({{"qps_limit", 1000}});
    const long long now = std::time(nullptr);
    const std::string target = "/api/openapi/sessions?limit=5";

    // Header scheme.
    EXPECT_EQ(simple(c, target).status, 200);
    // The real secret with one extra character appended.
    EXPECT_EQ(simple({c.id, c.appId, c.secret + "x"}, target).status, 401);
    EXPECT_EQ(simple({c.id, "ap_unknown", c.secret}, target).status, 401);
    // An app id with no secret, then no credentials at all. Both must be refused.
    EXPECT_EQ(http.request(verb::get, target, "", {{"X-App-Id", c.appId}}).status, 401);
    EXPECT_EQ(http.get(target).status, 401);

    // Signed scheme.
    struct Case {
        const char* what;
        long long ts;
        std::string nonce;
        std::string key;
        unsigned status;
    };
    // The cases run in order and share the server's nonce store: the second reuses the first's
    // nonce, so reordering them changes the answers. With 301 seconds refused both ways and 290
    // seconds back accepted, the allowed clock skew is at least 290 and under 301 seconds.
    std::vector<Case> cases = {
        {"good", now, "nonce-0001", "", 200},
        {"replayed nonce", now, "nonce-0001", "", 401},
        {"wrong secret", now, "nonce-0002", "not-the-secret", 401},
        {"old timestamp", now - 301, "nonce-0003", "", 401},
        {"future timestamp", now + 301, "nonce-0004", "", 401},
        {"edge of the window", now - 290, "nonce-0005", "", 200},
        {"short nonce", now, "abc", "", 401},
    };
    for (const auto& k : cases) {
        // An empty k.key makes signedCall sign with the real secret, so only the listed field
        // differs from a good request.
        auto r = signedCall(c, "GET", target, "", k.ts, k.nonce, {}, k.key);
        EXPECT_EQ(r.status, k.status) << k.what << ": " << r.body;
    }
    // The query string is signed: changing it breaks the signature.
    {
        // The signature is built by hand over limit=5, but the request asks for limit=50. The 401
        // shows that the query string, not only the path, is covered.
        const auto toSign = "GET\n/api/openapi/sessions?limit=5\n" + std::to_string(now) + "\nnonce-0006\n" + sha256Hex("");
        auto r = http.request(verb::get, "/api/openapi/sessions?limit=50", "",
                              {{"X-App-Id", c.appId}, {"X-Timestamp", std::to_string(now)}, {"X-Nonce", "nonce-0006"},
                               {"X-Signature", hmacHex(c.secret, toSign)}});
        EXPECT_EQ(r.status, 401);
    }
    // Tampered body: signed over one body, another sent.
    const std::string body = R"({"channel_id":1,"user_id":"u-1","text":"hi"})";
    // The digest in the signature covers body, but the request carries the "evil" text, so the
    // body check must refuse it.
    auto tampered = signedCall(c, "POST", "/api/openapi/messages", R"({"channel_id":1,"user_id":"u-1","text":"evil"})",
                               now, "nonce-0007", body);
    EXPECT_EQ(tampered.status, 401);
    // A refused nonce was never stored, so the same nonce with a good signature still passes.
    EXPECT_EQ(signedCall(c, "GET", target, "", now, "nonce-0002").status, 200);

    // Disabled application: 403 for both schemes.
    ASSERT_EQ(http.post("/api/openapi/apps/" + std::to_string(c.id) + "/toggle", json::object{}, admin).status, 200);
    // The answer is 403 rather than 401: the credentials are still recognised, but the application
    // is switched off. The signed call uses a new nonce, so only the disabled state can cause the
    // refusal.
    EXPECT_EQ(simple(c, target).status, 403);
    EXPECT_EQ(signedCall(c, "GET", target, "", now, "nonce-0008").status, 403);
}

TEST_F(OpenApiTest, RateLimitAndDailyQuotaAnswer429WithRetryAfter) {
    // Two calls per second with a daily limit high enough never to be reached by the six
    // back-to-back calls.
    auto fast = createApp({{"qps_limit", 2}, {"day_limit", 1000}});
    int refused = 0;
    HttpResult last;
    for (int i = 0; i < 6; ++i) {
        auto r = simple(fast, "/api/openapi/sessions");
        if (r.status == 429) {
            ++refused;
            last = r;
        }
    }
    // Allows slack rather than exactly four refusals, since the six calls are not certain to land
    // in one second.
    EXPECT_GE(refused, 3);
    // The last refused answer must advise a one-second wait for the per-second limit. Header
    // lookup here uses the lowercase name.
    EXPECT_EQ(last.header("retry-after"), "1");

    // A high rate and a daily limit of 3, so only the daily quota can refuse the fourth call.
    auto quota = createApp({{"qps_limit", 1000}, {"day_limit", 3}});
    for (int i = 0; i < 3; ++i) EXPECT_EQ(simple(quota, "/api/openapi/sessions").status, 200);
    auto over = simple(quota, "/api/openapi/sessions");
    EXPECT_EQ(over.status, 429);
    // For the quota, Retry-After is a wait of more than zero and at most one day. stoll throws if
    // the header is missing or not numeric, which fails the test.
    const auto wait = std::stoll(over.header("retry-after"));
    EXPECT_GT(wait, 0);
    EXPECT_LE(wait, 86400);
    // The count stays at 3, so the refused fourth call is not counted.
    EXPECT_EQ(app(quota.id).at("day_count"), 3);
}

TEST_F(OpenApiTest, SandboxAnswersSamplesAndCountsApart) {
    auto c = createApp({{"qps_limit", 1000}});
    // Enabling the sandbox answers a separate app id and secret for the same application row.
    auto sb = http.post("/api/openapi/apps/" + std::to_string(c.id) + "/sandbox", json::object{}, admin);
    ASSERT_EQ(sb.status, 200);
    Credential sandbox{c.id, std::string(sb.json.at("sandbox_app_id").as_string()), std::string(sb.json.at("secret").as_string())};
    auto r = simple(sandbox, "/api/openapi/sessions");
    ASSERT_EQ(r.status, 200);
    // The sandbox answers fixed sample data; its first session has id "web:demo-1".
    EXPECT_EQ(r.json.at("items").at(0).at("id"), "web:demo-1");
    // Sandbox writes nothing: pushing a message creates no conversation.
    const auto before = server.db()->scalarInt("SELECT COUNT(*) FROM conversations").value_or(0);
    EXPECT_EQ(simple(sandbox, "/api/openapi/messages", verb::post, R"({"channel_id":1,"user_id":"u","text":"hi"})").status, 200);
    EXPECT_EQ(server.db()->scalarInt("SELECT COUNT(*) FROM conversations").value_or(0), before);
    auto a = app(c.id);
    // Both sandbox calls, the listing and the push, count apart in sandbox_day_count, leaving
    // production's day_count at zero.
    EXPECT_EQ(a.at("sandbox_day_count"), 2);
    EXPECT_EQ(a.at("day_count"), 0);
    // The sandbox secret is not the production one and vice versa.
    EXPECT_EQ(simple({c.id, sandbox.appId, c.secret}, "/api/openapi/sessions").status, 401);

    // Switching the sandbox off makes its credentials answer 403 and clears sandbox_active.
    ASSERT_EQ(http.post("/api/openapi/apps/" + std::to_string(c.id) + "/sandbox/toggle", json::object{}, admin).status, 200);
    EXPECT_EQ(simple(sandbox, "/api/openapi/sessions").status, 403);
    EXPECT_FALSE(app(c.id).at("sandbox_active").as_bool());
}

TEST_F(OpenApiTest, ProductionReadsOnlyTheCallersTenantAndPushesThroughTheApiChannel) {
    auto one = createApp({{"qps_limit", 1000}});
    // The second application belongs to whatever tenant admin2 logs into, so its calls test the
    // wall between tenants.
    auto two = createApp({{"qps_limit", 1000}}, server.login("admin2"));
    auto db = server.db();
    // An api-kind channel is inserted straight into tenant 1, and its id goes into the push body.
    db->exec("INSERT INTO channels (tenant_id, kind, name, created_at) VALUES (1, 'api', 'ERP', '2026-01-01T00:00:00')");
    const auto channel = db->lastInsertId();

    const auto body = R"({"channel_id":)" + std::to_string(channel) + R"(,"user_id":"u-7","user_name":"张三","text":"你好"})";
    auto pushed = simple(one, "/api/openapi/messages", verb::post, body);
    ASSERT_EQ(pushed.status, 200) << pushed.body;
    const std::string sid(pushed.json.at("session_id").as_string());
    // The pushed message opened a conversation owned by tenant 1, the pushing application's
    // tenant.
    EXPECT_EQ(db->scalarInt("SELECT tenant_id FROM conversations WHERE id = ?", sid), 1);

    auto mine = simple(one, "/api/openapi/sessions/" + sid + "/messages");
    ASSERT_EQ(mine.status, 200) << mine.body;
    EXPECT_EQ(mine.json.at("items").at(0).at("content"), "你好");
    // The other tenant gets 404, the same answer as for a session that does not exist.
    EXPECT_EQ(simple(two, "/api/openapi/sessions/" + sid + "/messages").status, 404);
    EXPECT_EQ(simple(two, "/api/openapi/messages", verb::post, body).status, 404); // another tenant's channel
    auto theirs = simple(two, "/api/openapi/sessions");
    // The other tenant's session listing must not contain the pushed session anywhere.
    for (const auto& s : theirs.json.at("items").as_array()) EXPECT_NE(std::string(s.at("id").as_string()), sid);

    // Tenant walls on the administration too.
    const auto admin2 = server.login("admin2");
    // Another tenant's admin can neither reset nor delete this application. Both answer 404, as if
    // it were absent.
    EXPECT_EQ(http.post("/api/openapi/apps/" + std::to_string(one.id) + "/reset-secret", json::object{}, admin2).status, 404);
    EXPECT_EQ(http.del("/api/openapi/apps/" + std::to_string(one.id), admin2).status, 404);
    // An agent account may not list applications at all: 403.
    EXPECT_EQ(http.get("/api/openapi/apps", server.login("agent1")).status, 403);
}

TEST_F(OpenApiTest, OrdersQueryReadsTheTenantsOrderArchive) {
    auto db = server.db();
    // Dereferences the result directly, assuming RETURNING answered the new shop id.
    const auto shop = *db->scalarInt("INSERT INTO platform_shops (tenant_id, platform, shop_name, created_at) VALUES "
                                     "(1, 'taobao', '旗舰店', '2026-09-01T00:00:00') RETURNING id");
    // The last two timestamps are literals. The remaining twelve placeholders are bound in order
    // by each exec below.
    const char* insert = "INSERT INTO orders (tenant_id, platform, shop_id, source, order_no, customer_name, customer_phone, "
                         "amount_fen, status, order_time, items, logistics, created_at, last_sync_at) VALUES "
                         "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, '2026-09-01T00:00:00', '2026-09-01T00:00:00')";
    // Tenant 1's shop order. amount_fen 19990 is later expected as total_amount 199.9, that is
    // divided by 100.
    db->exec(insert, 1, "taobao", shop, "", "O202601010001", "张三", "13800000001", 19990, "shipping", "2026-09-02T10:00:00",
             R"([{"name":"保温杯","sku":"B-1","qty":1,"price":199.9}])", R"({"company":"顺丰","tracking_no":"SF1","traces":[]})");
    // A second tenant-1 order for the same phone, with no shop (shop_id 0), source ERP and a later
    // order_time.
    db->exec(insert, 1, "inbound", 0, "ERP", "O202601010002", "张三", "13800000001", 5000, "paid", "2026-09-03T10:00:00", "[]", "{}");
    // Another tenant's order with the same number and phone is never answered.
    db->exec(insert, 2, "taobao", 0, "", "O202601010001", "李四", "13800000001", 100, "paid", "2026-09-04T10:00:00", "[]", "{}");
    auto c = createApp({{"qps_limit", 1000}});
    const auto query = [&](const std::string& body) { return simple(c, "/api/openapi/orders/query", verb::post, body); };

    // The order number matches both tenant 1's order and tenant 2's, yet exactly one item must
    // come back.
    auto one = query(R"({"order_no":"O202601010001"})");
    ASSERT_EQ(one.status, 200) << one.body;
    ASSERT_EQ(one.json.at("items").as_array().size(), 1u);
    const auto& order = one.json.at("items").at(0);
    EXPECT_EQ(order.at("customer_name"), "张三");
    // shop_name is not stored on the order; it is read from platform_shops through shop_id.
    EXPECT_EQ(order.at("shop_name"), "旗舰店");
    EXPECT_DOUBLE_EQ(order.at("total_amount").as_double(), 199.9);
    EXPECT_EQ(order.at("items").at(0).at("sku"), "B-1");
    EXPECT_EQ(order.at("logistics").at("tracking_no"), "SF1");

    auto byPhone = query(R"({"phone":"13800000001"})");
    ASSERT_EQ(byPhone.json.at("items").as_array().size(), 2u);
    // The inbound order has the later order_time, so it must come first.
    EXPECT_EQ(byPhone.json.at("items").at(0).at("order_no"), "O202601010002") << "newest first";
    // The platform filter narrows the two phone matches to the single inbound one.
    EXPECT_EQ(query(R"({"phone":"13800000001","platform":"inbound"})").json.at("items").as_array().size(), 1u);
    EXPECT_EQ(query(R"({"order_no":"O-none"})").json.at("items").as_array().size(), 0u);
    // Refused with 400: an empty object, an order number of blanks, and JSON that is not an
    // object.
    for (const char* bad : {"{}", R"({"order_no":"  "})", "[1]"}) EXPECT_EQ(query(bad).status, 400) << bad;

    // The sandbox answers the documented sample and reads nothing.
    auto sb = http.post("/api/openapi/apps/" + std::to_string(c.id) + "/sandbox", json::object{}, admin);
    Credential sandbox{c.id, std::string(sb.json.at("sandbox_app_id").as_string()), std::string(sb.json.at("secret").as_string())};
    // This order number is the documented sample: the sandbox answers it without reading the
    // archive.
    auto sample = simple(sandbox, "/api/openapi/orders/query", verb::post, R"({"order_no":"SB202609030001"})");
    ASSERT_EQ(sample.status, 200);
    EXPECT_EQ(sample.json.at("items").at(0).at("order_no"), "SB202609030001");
    // It is documented, so the docs list it.
    EXPECT_NE(http.get("/api/openapi/docs", admin).body.find("/api/openapi/orders/query"), std::string::npos);
}

TEST_F(OpenApiTest, ConsoleCallsOnlyDocumentedOperationsOfOwnApps) {
    auto c = createApp({{"qps_limit", 1000}});
    // Enables the sandbox without checking the answer; the first console call depends on it.
    http.post("/api/openapi/apps/" + std::to_string(c.id) + "/sandbox", json::object{}, admin);
    // The console gets app id, sandbox flag, method and path. Its own 200 wraps the inner call's
    // result in ok, sandbox, status and body.
    auto call = [&](json::object body, const std::string& token) { return http.post("/api/openapi/console", body, token); };

    // The encoded %3A reaches the sandbox as a colon, so the sample session "web:demo-1" is found.
    auto r = call({{"app_id", c.id}, {"sandbox", true}, {"method", "GET"}, {"path", "/api/openapi/sessions/web%3Ademo-1/messages"}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_TRUE(r.json.at("ok").as_bool());
    EXPECT_TRUE(r.json.at("sandbox").as_bool());
    EXPECT_EQ(r.json.at("body").at("session_id"), "web:demo-1");

    // The console itself answers 200, reports the inner 404 in status, and that inner production
    // call counts once in day_count.
    r = call({{"app_id", c.id}, {"sandbox", false}, {"method", "GET"}, {"path", "/api/openapi/sessions/none/messages"}}, admin);
    ASSERT_EQ(r.status, 200);
    EXPECT_EQ(r.json.at("status"), 404);
    EXPECT_EQ(app(c.id).at("day_count"), 1);

    // Refused with 400: an admin path, the application-administration path (not a documented
    // operation), a path that climbs out with "..", and an absolute URL to another host.
    for (auto path : {"/api/admin/agents", "/api/openapi/apps", "/api/openapi/../admin/agents", "http://127.0.0.1:1/x"})
        EXPECT_EQ(call({{"app_id", c.id}, {"sandbox", false}, {"method", "GET"}, {"path", path}}, admin).status, 400) << path;
    // Another tenant's admin cannot drive this application through the console: 404.
    EXPECT_EQ(call({{"app_id", c.id}, {"sandbox", false}, {"method", "GET"}, {"path", "/api/openapi/sessions"}}, server.login("admin2")).status, 404);

    auto docs = http.get("/api/openapi/docs", admin);
    ASSERT_EQ(docs.status, 200);
    // The docs must list exactly five documented operations.
    EXPECT_EQ(docs.json.at("total"), 5);
    auto exported = http.get("/api/openapi/export", admin);
    // The export is an OpenAPI 3.0.3 document whose paths drop the "/api" prefix.
    EXPECT_EQ(exported.json.at("openapi"), "3.0.3");
    EXPECT_TRUE(exported.json.at("paths").as_object().contains("/openapi/sessions"));
    EXPECT_TRUE(exported.json.at("paths").at("/openapi/orders/query").as_object().contains("post"));
}

} // namespace
} // namespace qvo::test

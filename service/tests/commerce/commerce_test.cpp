// Shops, the sandbox platforms' token life, inbound orders, the archive with its sync and exports,
// buyer messages, product cards and the workbench's order lookup, with tenant walls throughout.
#include "../conversation/chat_fixture.h"
#include "commerce/clock.h"
#include "jobs/job_runner.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace json = boost::json;

namespace {

// The job clock stopped at 2027-01-15 08:00 UTC.
std::shared_ptr<jobs::ManualClock> stopClock(TestServer& server) {
    // Stopping the job clock at a fixed instant makes token states and sync windows depend only on
    // the test's own advance() calls. The clock is returned so the test can move it forward, then
    // call runDue() to fire whatever jobs became due.
    auto clock = std::make_shared<jobs::ManualClock>(std::chrono::system_clock::from_time_t(1'800'000'000));
    server.services().jobs.setClock(clock);
    return clock;
}

// Returns the new shop's id, or throws with the response body on any status other than 201, so a
// failed setup stops the test instead of handing a bogus id to later calls.
std::int64_t addShop(const HttpClient& http, const std::string& token, const std::string& platform,
                     const std::string& name, json::object fields = {}) {
    auto r = http.post("/api/platform-shops", json::object{{"platform", platform}, {"shop_name", name}, {"fields", fields}},
                       token);
    if (r.status != 201) throw std::runtime_error("add shop failed: " + r.body);
    return r.json.at("id").as_int64();
}

// No single-shop read is used here. The helper lists the caller's shops and picks the one with the
// id, so it also proves the shop is visible to that caller's tenant. It throws when the id is
// absent.
json::object shopOf(const HttpClient& http, const std::string& token, std::int64_t id) {
    auto listed = http.get("/api/platform-shops", token);
    for (const auto& s : listed.json.at("shops").as_array())
        if (s.at("id").as_int64() == id) return s.as_object();
    throw std::runtime_error("shop not listed");
}

// A query that yields no value counts as zero, so a missing row and a zero count look the same to
// the assertions.
std::int64_t count(TestServer& server, const std::string& sql) { return server.db()->scalarInt(sql).value_or(0); }

// Builds the credential fields for a douyin shop that expires at the given time. The refresh token
// defaults to one the sandbox accepts, while "invalid-rt" is one it refuses.
json::object douyinFields(const std::string& expires, const std::string& refresh = "rt-good") {
    json::object f{{"douyin_app_key", "ak"}, {"douyin_app_secret", "secret-1234567890"}, {"douyin_access_token", "at-1"},
                   {"douyin_token_expires_at", expires}};
    // An empty refresh argument leaves the key out entirely rather than sending an empty string.
    // That gives a shop which has no way to renew at all.
    if (!refresh.empty()) f["douyin_refresh_token"] = refresh;
    return f;
}

} // namespace

TEST(CommerceShops, CredentialsAreWriteOnlyAndAbsentFieldsKeepTheirValues) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    auto id = addShop(http, admin, "taobao", "旗舰店",
                      {{"taobao_app_key", "key-1"}, {"taobao_app_secret", "very-secret-value"}, {"taobao_access_token", "at-1"}});
    auto listed = http.get("/api/platform-shops", admin);
    // The secret must not come back in the listing's raw body, not even nested inside the shop
    // object.
    EXPECT_EQ(listed.body.find("very-secret-value"), std::string::npos);
    // The stored credentials column must not hold the plaintext either, so the secret is kept only
    // in some transformed form.
    EXPECT_EQ(count(server, "SELECT COUNT(*) FROM platform_shops WHERE credentials LIKE '%very-secret%'"), 0);
    auto shop = shopOf(http, admin, id);
    EXPECT_TRUE(shop.at("configured").as_bool());
    // Instead of the value, the listing reports whether each credential slot is filled. The
    // refresh token was never given, so its flag is false.
    EXPECT_TRUE(shop.at("filled").at("app_secret").as_bool());
    EXPECT_FALSE(shop.at("filled").at("refresh_token").as_bool());

    // Switched off, then renamed without `enabled` and with an empty secret: both stay as stored.
    ASSERT_EQ(http.put("/api/platform-shops/" + std::to_string(id),
                       json::object{{"platform", "taobao"}, {"shop_name", "旗舰店"}, {"enabled", false}, {"fields", json::object{}}}, admin)
                  .status,
              200);
    // This body omits both `platform` and `enabled` and sends the secret as an empty string. The
    // following reads check that the disabled flag and the stored secret both survive, while the
    // name changes.
    ASSERT_EQ(http.put("/api/platform-shops/" + std::to_string(id),
                       json::object{{"shop_name", "新名字"}, {"fields", json::object{{"taobao_app_secret", ""}}}}, admin)
                  .status,
              200);
    shop = shopOf(http, admin, id);
    EXPECT_FALSE(shop.at("enabled").as_bool());
    EXPECT_EQ(shop.at("shop_name").as_string(), "新名字");
    // The probe only passes if the stored secret is intact, because the empty string sent above
    // did not overwrite it.
    auto test = http.post("/api/platform-shops/" + std::to_string(id) + "/test", json::object{}, admin);
    EXPECT_TRUE(test.json.at("ok").as_bool()) << test.body; // the secret is still there

    // Another tenant neither sees nor touches it.
    const auto admin2 = server.login("admin2");
    EXPECT_EQ(http.get("/api/platform-shops", admin2).json.at("shops").as_array().size(), 0u);
    // For another tenant, every path by shop id answers 404 rather than 403. An agent of the
    // owning tenant gets 403 on the listing instead.
    EXPECT_EQ(http.put("/api/platform-shops/" + std::to_string(id), json::object{{"shop_name", "x"}}, admin2).status, 404);
    EXPECT_EQ(http.del("/api/platform-shops/" + std::to_string(id), admin2).status, 404);
    EXPECT_EQ(http.post("/api/platform-shops/" + std::to_string(id) + "/test", json::object{}, admin2).status, 404);
    EXPECT_EQ(http.get("/api/platform-shops", server.login("agent1")).status, 403);
}

TEST(CommerceShops, AFailedCredentialTestNeverReadsUsable) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    // This shop has only a client id, so it lacks the rest of the credentials. The other shop has
    // a full set whose access token the sandbox rejects.
    auto missing = addShop(http, admin, "pdd", "缺凭证", {{"pdd_client_id", "id"}});
    auto revoked = addShop(http, admin, "jd", "已吊销",
                           {{"jd_app_key", "k"}, {"jd_app_secret", "s"}, {"jd_access_token", "invalid-token"}});
    for (auto id : {missing, revoked}) {
        auto r = http.post("/api/platform-shops/" + std::to_string(id) + "/test", json::object{}, admin);
        ASSERT_EQ(r.status, 200);
        EXPECT_FALSE(r.json.at("ok").as_bool());
        // Comparing rfind at position 0 with 0 is a prefix test, so the message must start with
        // the given phrase.
        EXPECT_EQ(std::string(r.json.at("msg").as_string()).rfind("凭证不可用", 0), 0u) << r.body;
    }
    // Only the shop whose token was actually refused is marked failed. The shop with missing
    // credentials carries no such token state.
    EXPECT_EQ(shopOf(http, admin, revoked).at("token").at("token_state").as_string(), "failed");
    // Both failed probes are recorded as sandbox calls with ok = 0, so even the shop that lacks
    // credentials logs a failed probe.
    EXPECT_EQ(count(server, "SELECT COUNT(*) FROM commerce_sandbox_calls WHERE operation = 'probe' AND ok = 0"), 2);
}

TEST(CommerceTokens, RenewedBeforeExpiryAndAlertedWhenRenewalIsImpossible) {
    TestServer server;
    auto clock = stopClock(server);
    auto http = server.http();
    const auto admin = server.login("admin");
    // 2027-01-15 08:00 now; all three expire at 08:20.
    auto good = addShop(http, admin, "douyin", "可续期", douyinFields("2027-01-15 08:20:00"));
    auto revoked = addShop(http, admin, "douyin", "失效", douyinFields("2027-01-15 08:20:00", "invalid-rt"));
    auto none = addShop(http, admin, "douyin", "无续期", douyinFields("2027-01-15 08:20:00", ""));
    // The token expires twenty minutes after the stopped clock, so it already reads as expiring
    // before any job has run.
    EXPECT_EQ(shopOf(http, admin, good).at("token").at("token_state").as_string(), "expiring");

    // Five minutes on, the renewal job is due. runDue() runs it synchronously, so its effects are
    // visible to the next request.
    clock->advance(std::chrono::minutes(5));
    server.services().jobs.runDue();
    auto renewed = shopOf(http, admin, good).at("token").as_object();
    // Renewed at five minutes past the start, the new token lasts two hours from that moment, not
    // from the old expiry.
    EXPECT_EQ(renewed.at("token_expires_at").as_string(), "2027-01-15T10:05:00"); // two hours from the renewal
    EXPECT_EQ(renewed.at("token_state").as_string(), "ok");
    // The shop whose refresh token is refused keeps its old expiry, since renewal failed and left
    // the token untouched.
    EXPECT_EQ(shopOf(http, admin, revoked).at("token").at("token_expires_at").as_string(), "2027-01-15T08:20:00");
    auto alerts = http.get("/api/orders/archive/events?event=order.alert", admin).json;
    // Two alerts are expected: one for the refused refresh token and one for the shop that has no
    // refresh token. The renewable shop raises none.
    EXPECT_EQ(alerts.at("total").as_int64(), 2) << json::serialize(alerts);
    std::string text;
    // The messages are concatenated so the checks hold whatever order the two alerts are listed
    // in.
    for (const auto& e : alerts.at("items").as_array()) text += std::string(e.at("message").as_string());
    EXPECT_NE(text.find("失效"), std::string::npos);
    EXPECT_NE(text.find("无续期"), std::string::npos);
    (void)none;

    // Once expired, the platform refuses calls made with the old token; a manual refresh of a revoked
    // refresh token fails with the platform's message and another alert.
    clock->advance(std::chrono::minutes(20));
    // The clock now stands 25 minutes past the start, which is beyond the 20-minute expiry, so the
    // probe fails and the state turns to expired.
    auto test = http.post("/api/platform-shops/" + std::to_string(revoked) + "/test", json::object{}, admin);
    EXPECT_FALSE(test.json.at("ok").as_bool());
    EXPECT_EQ(shopOf(http, admin, revoked).at("token").at("token_state").as_string(), "expired");
    auto refresh = http.post("/api/platform-shops/" + std::to_string(revoked) + "/refresh", json::object{}, admin);
    EXPECT_EQ(refresh.status, 400);
    EXPECT_NE(refresh.detail().find("refresh_token"), std::string::npos);
    // The failed manual refresh adds a third alert to the two the job raised.
    EXPECT_EQ(http.get("/api/orders/archive/events?event=order.alert", admin).json.at("total").as_int64(), 3);
    auto manual = http.post("/api/platform-shops/" + std::to_string(good) + "/refresh", json::object{}, admin);
    EXPECT_EQ(manual.status, 200);
    // The manual refresh happens 25 minutes after the start, so the two-hour token ends two hours
    // and 25 minutes after the stopped instant.
    EXPECT_EQ(manual.json.at("new_expire").as_string(), "2027-01-15T10:25:00");
}

TEST(CommerceInbound, KeyCheckedSchemaCheckedAndIdempotentPerSource) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    // The total of 199.0 is stored in fen as 199.0 × 100 = 19900, and the order time without
    // seconds is stored with ":00" added. Both conversions are checked further down.
    json::object order{{"source", "旺店通ERP"},
                       {"order_no", "WD20260901001"},
                       {"status", "paid"},
                       {"total_amount", 199.0},
                       {"customer_name", "张三"},
                       {"customer_phone", "13800000000"},
                       {"items", json::array{json::object{{"name", "商品A"}, {"qty", 1}, {"price", 199.0}}}},
                       {"order_time", "2026-09-01 12:00"}};
    // This goes through request() directly so the bearer header can carry the inbound key instead
    // of a user session token.
    auto push = [&](const json::object& body, const std::string& key) {
        return http.request(boost::beast::http::verb::post, "/api/orders/inbound", json::serialize(body),
                            {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}});
    };
    // Before any key has been generated, any bearer value is refused.
    EXPECT_EQ(push(order, "no-key-yet").status, 401);
    auto keyAnswer = http.post("/api/platform-shops/inbound-key", json::object{}, admin).json;
    const std::string key(keyAnswer.at("inbound_key").as_string());
    ASSERT_GE(key.size(), 40u);
    // Once generated, the key is shown only in the POST answer. Reading it back returns an empty
    // string.
    EXPECT_EQ(http.get("/api/platform-shops/inbound-key", admin).json.at("inbound_key").as_string(), "");
    // The first eight characters of the plaintext key must not appear inside any stored key hash.
    EXPECT_EQ(count(server, "SELECT COUNT(*) FROM commerce_inbound_keys WHERE key_hash LIKE '%" + key.substr(0, 8) + "%'"), 0);

    EXPECT_EQ(push(order, key).status, 201);
    auto again = push(order, key);
    // A byte-identical push answers 200 with updated = false rather than creating a second order.
    EXPECT_EQ(again.status, 200);
    EXPECT_FALSE(again.json.at("updated").as_bool());
    order["status"] = "shipping";
    EXPECT_TRUE(push(order, key).json.at("updated").as_bool());
    auto other = order;
    other["source"] = "小程序";
    // The same order number from a different source is a new order, so idempotency is keyed by
    // source plus number.
    EXPECT_EQ(push(other, key).status, 201);
    EXPECT_EQ(count(server, "SELECT COUNT(*) FROM orders WHERE platform = 'inbound'"), 2);
    EXPECT_EQ(count(server, "SELECT COUNT(*) FROM orders WHERE status = 'shipping' AND amount_fen = 19900 AND "
                            "order_time = '2026-09-01T12:00:00'"),
              2);
    // Each distinct source string gets its own inbound shop row: two sources, two rows.
    EXPECT_EQ(count(server, "SELECT COUNT(*) FROM platform_shops WHERE platform = 'inbound'"), 2);
    auto events = http.get("/api/orders/archive/events", admin).json;
    EXPECT_EQ(events.at("total").as_int64(), 3); // two new orders and one status change

    // Wrong key, bad schema: nothing stored. A regenerated key retires the old one.
    struct Bad {
        const char* key;
        const char* value;
    };
    // Each case sets its own order number before breaking one field, so a 400 cannot come from the
    // idempotent path of an existing order. For the order_no case, the empty value then overwrites
    // that number.
    for (auto [k, v] : {Bad{"order_time", "2026/09/01"}, Bad{"status", "Paid; DROP"}, Bad{"order_no", ""}}) {
        auto bad = order;
        bad["order_no"] = "NEW-1";
        bad[k] = v;
        EXPECT_EQ(push(bad, key).status, 400) << k;
    }
    auto bad = order;
    bad["order_no"] = "NEW-2";
    // A numeric total sent as a JSON string is rejected, so the schema checks the type and not
    // only the text.
    bad["total_amount"] = "199";
    EXPECT_EQ(push(bad, key).status, 400);
    auto fresh = order;
    fresh["order_no"] = "NEW-3";
    EXPECT_EQ(push(fresh, key + "x").status, 401);
    http.post("/api/platform-shops/inbound-key", json::object{}, admin);
    // Regenerating the key retires the old one, which now gets 401 like a wrong key does.
    EXPECT_EQ(push(fresh, key).status, 401);
    // Still two orders, so none of the rejected pushes stored anything.
    EXPECT_EQ(count(server, "SELECT COUNT(*) FROM orders WHERE platform = 'inbound'"), 2);

    // The other tenant's archive stays empty.
    const auto admin2 = server.login("admin2");
    EXPECT_EQ(http.post("/api/orders/archive/list", json::object{}, admin2).json.at("total").as_int64(), 0);
}

TEST(CommerceArchive, SyncFollowsTheClockAndExportsTheWholeSelection) {
    TestServer server;
    auto clock = stopClock(server);
    auto http = server.http();
    const auto admin = server.login("admin");
    addShop(http, admin, "mock", "演示店");
    // An empty platform syncs every configured shop, here just the mock one.
    auto first = http.post("/api/orders/archive/sync", json::object{{"platform", ""}}, admin).json;
    const auto added = first.at("total_added").as_int64();
    EXPECT_GT(added, 5);
    EXPECT_EQ(first.at("failed").as_int64(), 0);
    // With the clock stopped, a second sync finds nothing new and nothing changed.
    auto second = http.post("/api/orders/archive/sync", json::object{{"platform", "mock"}}, admin).json;
    EXPECT_EQ(second.at("total_added").as_int64(), 0);
    EXPECT_EQ(second.at("total_updated").as_int64(), 0);

    // Three days later the 15-minute job pulls the new orders and the ones that moved on.
    clock->advance(std::chrono::hours(72));
    // After 72 hours the periodic job has become due. The mock data produces both new orders and
    // changes to existing ones, which show up as update, refund or logistics events.
    server.services().jobs.runDue();
    // The count is taken before the inbound order below is pushed, so the stats and the list check
    // only the synced orders.
    const auto archived = count(server, "SELECT COUNT(*) FROM orders");
    EXPECT_GT(count(server, "SELECT COUNT(*) FROM order_events WHERE event IN ('order.updated', 'order.refund', "
                            "'order.logistics')"),
              0);
    EXPECT_GE(archived, added);

    auto stats = http.post("/api/orders/archive/stats", json::object{{"platforms", json::array{"mock"}}}, admin).json;
    EXPECT_EQ(stats.at("total_orders").as_int64(), archived);
    EXPECT_EQ(stats.at("by_platform").at("mock").as_int64(), archived);
    // A page size of 5 returns exactly 5 items, while total still reports the whole selection.
    auto page = http.post("/api/orders/archive/list", json::object{{"page", 1}, {"page_size", 5}}, admin).json;
    EXPECT_EQ(page.at("items").as_array().size(), 5u);
    EXPECT_EQ(page.at("total").as_int64(), archived);

    // An inbound order whose name a spreadsheet would run as a formula.
    auto key = std::string(http.post("/api/platform-shops/inbound-key", json::object{}, admin).json.at("inbound_key").as_string());
    http.request(boost::beast::http::verb::post, "/api/orders/inbound",
                 json::serialize(json::object{{"source", "ERP"}, {"order_no", "X1"}, {"status", "paid"},
                                              {"total_amount", 1.5}, {"customer_name", "=HYPERLINK(\"x\"),李"}}),
                 {{"Authorization", "Bearer " + key}, {"Content-Type", "application/json"}});
    auto csv = http.get("/api/orders/archive/export?format=csv", admin);
    ASSERT_EQ(csv.status, 200);
    // The body must begin with the byte prefix checked here, ahead of the header row.
    EXPECT_EQ(csv.body.rfind("\xEF\xBB\xBF", 0), 0u);
    std::size_t lines = 0;
    for (char c : csv.body) lines += c == '\n';
    // The expected newline count is one header plus the archived orders plus the one inbound order
    // pushed after the count was taken, which is where archived + 2 comes from.
    EXPECT_EQ(static_cast<std::int64_t>(lines), archived + 2); // header + every order, none cut
    // The cell gains a leading apostrophe so it no longer starts with "=". It is wrapped in quotes
    // because it holds a comma, and its inner quotes are doubled.
    EXPECT_NE(csv.body.find("\"'=HYPERLINK(\"\"x\"\"),李\""), std::string::npos) << csv.body.substr(0, 400);
    auto xlsx = http.get("/api/orders/archive/export?format=xlsx&platforms=mock", admin);
    ASSERT_EQ(xlsx.status, 200);
    // An xlsx file is a zip container, and zip archives begin with "PK".
    EXPECT_EQ(xlsx.body.rfind("PK", 0), 0u);
    EXPECT_EQ(http.get("/api/orders/archive/export?format=pdf", admin).status, 400);
}

TEST(CommerceLookup, AgentsFindOrdersLogisticsAndRefundsThroughTheShop) {
    TestServer server;
    // The returned clock is dropped, but the jobs keep the stopped clock, so the mock orders are
    // generated against a fixed time.
    stopClock(server);
    auto http = server.http();
    const auto admin = server.login("admin");
    const auto agent = server.login("agent1");
    addShop(http, admin, "mock", "演示店");
    // An agent sees which platforms its tenant has configured, and here that is only the mock one.
    EXPECT_EQ(http.get("/api/platform-configs/status", agent).json.at("platforms").as_array(), (json::array{"mock"}));
    auto all = http.post("/api/orders/mock/list", json::object{{"limit", 200}}, admin).json.at("items").as_array();
    ASSERT_FALSE(all.empty());
    // The lambda returns a reference into `all`, which stays alive for the rest of the test. If no
    // order is delivered, it falls back to the first one.
    const auto& shipped = [&]() -> const json::value& {
        for (const auto& o : all)
            if (o.at("status").as_string() == "delivered") return o;
        return all.front();
    }();
    const std::string phone(shipped.at("customer_phone").as_string());
    const std::string no(shipped.at("order_no").as_string());
    // An empty order number with a phone searches by phone alone. Every hit must carry that phone.
    auto found = http.post("/api/orders/mock/query", json::object{{"order_no", ""}, {"phone", phone}, {"limit", 10}}, agent);
    ASSERT_EQ(found.status, 200);
    bool hit = false;
    for (const auto& o : found.json.at("items").as_array()) {
        EXPECT_EQ(o.at("customer_phone").as_string(), phone);
        hit = hit || o.at("order_no").as_string() == no;
    }
    EXPECT_TRUE(hit);
    // With both the order number and the phone empty, there is nothing to search by, so the query
    // is refused.
    EXPECT_EQ(http.post("/api/orders/mock/query", json::object{{"order_no", ""}, {"phone", ""}}, agent).status, 400);
    auto detail = http.get("/api/orders/mock/orders/" + no, agent);
    EXPECT_EQ(detail.json.at("order_no").as_string(), no);
    auto logistics = http.get("/api/orders/mock/orders/" + no + "/logistics", agent).json;
    EXPECT_FALSE(logistics.at("traces").as_array().empty());
    EXPECT_EQ(http.get("/api/orders/mock/orders/NOPE/logistics", agent).status, 404);
    // Each order listed as refunding must yield exactly one refund record.
    for (const auto& o : all)
        if (o.at("status").as_string() == "refunding") {
            auto refunds = http.post("/api/orders/mock/refunds", json::object{{"order_no", o.at("order_no")}}, agent).json;
            EXPECT_EQ(refunds.at("items").as_array().size(), 1u);
        }
    // The other tenant has no shop: its agents find nothing of this one.
    EXPECT_EQ(http.post("/api/orders/mock/query", json::object{{"phone", phone}}, server.login("agent3")).status, 400);
}

TEST(CommerceBuyerMessages, PushAnswersTheBotUntilAHumanTakesOver) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    auto id = addShop(http, admin, "pdd", "拼多多店", {{"pdd_client_id", "c"}, {"pdd_client_secret", "s"}, {"pdd_access_token", "a"}});
    const auto base = "/api/shop-msg/" + std::to_string(id);
    // The shop key travels in its own header, not as a bearer token. A body is sent only for POST.
    auto call = [&](boost::beast::http::verb verb, const std::string& path, const std::string& key, const json::object& body = {}) {
        return http.request(verb, path, verb == boost::beast::http::verb::post ? json::serialize(body) : "",
                            {{"X-Shop-Key", key}, {"Content-Type", "application/json"}});
    };
    json::object hello{{"buyer_id", "b-1"}, {"buyer_name", "小王"}, {"content", "你好，在吗"}};
    auto on = http.post("/api/platform-shops/" + std::to_string(id) + "/msg-toggle", json::object{{"enabled", true}}, admin);
    // The message key is returned in plaintext only in the toggle answer.
    const std::string key(on.json.at("shop").at("msg_key").as_string());
    ASSERT_FALSE(key.empty());
    EXPECT_EQ(shopOf(http, admin, id).at("msg_key").as_string(), ""); // shown once
    // A wrong shop key is refused with 401 before the message is looked at.
    EXPECT_EQ(call(boost::beast::http::verb::post, base, "wrong", hello).status, 401);
    EXPECT_EQ(call(boost::beast::http::verb::get, base + "/ping", key).status, 200);

    auto first = call(boost::beast::http::verb::post, base, key, hello);
    ASSERT_EQ(first.status, 200) << first.body;
    EXPECT_FALSE(first.json.at("reply").as_string().empty()) << first.body;
    const std::string sid(first.json.at("session_id").as_string());
    // The buyer's conversation is found by a client id built from the shop id and the buyer id,
    // and exactly one exists after the first push.
    EXPECT_EQ(count(server, "SELECT COUNT(*) FROM conversations WHERE source = 'shop' AND client_id = 'shop" +
                                std::to_string(id) + ":b-1'"),
              1);

    // A human takes over: the push answers "" and the agent's reply is fetched by id.
    server.db()->exec("UPDATE conversations SET status = 'waiting' WHERE id = ?", sid);
    const auto agent = server.login("agent1");
    ASSERT_EQ(http.post("/api/agent/accept", json::object{{"session_id", sid}}, agent).status, 200);
    auto second = call(boost::beast::http::verb::post, base, key, json::object{{"buyer_id", "b-1"}, {"content", "人呢"}});
    // Once an agent owns the conversation, the push still succeeds but the bot stays silent and
    // answers "".
    EXPECT_EQ(second.json.at("reply").as_string(), "");
    ASSERT_EQ(http.post("/api/agent/message", json::object{{"session_id", sid}, {"content", "我是客服小李"}}, agent).status, 200);
    // The poll returns only the agent's reply, not the buyer's messages, tagged with the buyer it
    // belongs to.
    auto replies = call(boost::beast::http::verb::get, base + "/replies", key).json.at("items").as_array();
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].at("content").as_string(), "我是客服小李");
    EXPECT_EQ(replies[0].at("buyer_id").as_string(), "b-1");
    const auto lastId = replies[0].at("id").as_int64();
    // since_id excludes the given id, so polling from the last seen id returns nothing new.
    EXPECT_TRUE(call(boost::beast::http::verb::get, base + "/replies?since_id=" + std::to_string(lastId), key)
                    .json.at("items")
                    .as_array()
                    .empty());

    // Switched off, or the shop disabled: refused.
    http.post("/api/platform-shops/" + std::to_string(id) + "/msg-toggle", json::object{{"enabled", false}}, admin);
    // The key is the same one that worked above, so the 403 here comes from the switch being off,
    // not from the key.
    EXPECT_EQ(call(boost::beast::http::verb::post, base, key, hello).status, 403);
    EXPECT_EQ(call(boost::beast::http::verb::get, base + "/replies", key).status, 403);
}

TEST(CommerceProducts, ACardReachesTheVisitorAndStaysInTheTenant) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    auto product = http.post("/api/products",
                             json::object{{"name", "成犬粮 10kg"},
                                          {"sku", "DOG-10"},
                                          {"type", "goods"},
                                          {"card", json::object{{"title", "成犬粮 10kg"},
                                                                {"subtitle", "鸡肉味"},
                                                                {"price_fen", 19900},
                                                                {"unit", "袋"},
                                                                {"tags", json::array{"热销"}},
                                                                {"action", json::object{{"label", "去购买"}}}}},
                                          {"channel_ids", json::array{17}}},
                             admin);
    ASSERT_EQ(product.status, 201) << product.body;
    const auto pid = product.json.at("id").as_int64();
    // This product belongs to the other tenant and is used below to check that its id cannot be
    // sent from this tenant.
    auto other = http.post("/api/products", json::object{{"name", "别家商品"}}, server.login("admin2")).json.at("id").as_int64();

    const auto agent = server.login("agent1");
    EXPECT_EQ(http.get("/api/products?keyword=DOG&channel_id=17", agent).json.at("items").as_array().size(), 1u);
    // (The demo catalogue's products show everywhere; this one only on channel 17.)
    EXPECT_EQ(http.get("/api/products?keyword=DOG&channel_id=18", agent).json.at("items").as_array().size(), 0u);
    // Without a channel filter the product is found, and with channel 18 it is not.
    EXPECT_EQ(http.get("/api/products?keyword=DOG", agent).json.at("items").as_array().size(), 1u);

    auto id = startChat(http);
    auto visitor = visitorSocket(server.port(), id);
    server.db()->exec("UPDATE conversations SET status = 'waiting' WHERE id = ?", id);
    ASSERT_EQ(http.post("/api/agent/accept", json::object{{"session_id", id}}, agent).status, 200);
    // Earlier frames are drained so the next "message" frame is the card itself.
    drain(*visitor);

    // The parameter is a json::value so the same lambda can send an id read from a response or a
    // literal number.
    auto send = [&](json::value productId) {
        return http.post("/api/agent/message",
                         json::object{{"session_id", id}, {"content", "这款适合大狗"}, {"media_type", ""},
                                      {"card_product_id", productId}, {"card_remark", "饭前喂"}},
                         agent);
    };
    EXPECT_EQ(send(other).status, 404);
    // A foreign product and an id that does not exist both give 404, so the two cases cannot be
    // told apart.
    EXPECT_EQ(send(999999).status, 404);
    ASSERT_EQ(send(pid).status, 200);
    auto frame = waitFor(*visitor, "message");
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->at("card").at("title").as_string(), "成犬粮 10kg");
    EXPECT_EQ(frame->at("card").at("remark").as_string(), "饭前喂");
    EXPECT_EQ(frame->at("card").at("price_fen").as_int64(), 19900);
    auto history = http.get("/api/agent/sessions/" + id + "/history", agent).json.at("messages").as_array();
    // The stored history keeps the card's action label, which the live frame checks above do not
    // cover, alongside the text sent with it.
    EXPECT_EQ(history.back().at("card").at("action").at("label").as_string(), "去购买");
    EXPECT_EQ(history.back().at("content").as_string(), "这款适合大狗");
}

} // namespace qvo::test

namespace qvo::test {
namespace json = boost::json;

TEST(WorkbenchDialogs, SkillsBoardAndOwnDeals) {
    TestServer server;
    auto http = server.http();
    const auto agent = server.login("agent1");
    const auto admin = server.login("admin");
    // Skills: the whole list replaces the stored one, trimmed and without doubles.
    ASSERT_EQ(http.post("/api/agent/skills", json::object{{"skills", json::array{" 售后 ", "wechat", "售后"}}}, agent).status, 200);
    EXPECT_EQ(http.get("/api/agent/skills", agent).json.at("skills").as_array(), (json::array{"wechat", "售后"}));
    // The skills value must be an array, and a bare string is rejected.
    EXPECT_EQ(http.post("/api/agent/skills", json::object{{"skills", "售后"}}, agent).status, 400);
    EXPECT_EQ(http.get("/api/agent/skills", server.login("agent2")).json.at("skills").as_array().size(), 0u);

    // Board: queue and service level for everyone, the team for administrators only.
    auto id = startChat(http);
    // A queue time far in the past with no agent online is what trips the service-level alert.
    server.db()->exec("UPDATE conversations SET status = 'waiting', queued_at = '2000-01-01T00:00:00' WHERE id = ?", id);
    auto level = http.get("/api/agent/service-level", agent).json;
    EXPECT_EQ(level.at("waiting_sessions").as_int64(), 1);
    EXPECT_TRUE(level.at("alert").as_bool()); // queued for years with nobody online
    EXPECT_EQ(http.get("/api/agent/queue", agent).json.at("stats").at("total").as_int64(), 1);
    EXPECT_EQ(http.get("/api/agent/team-status", agent).status, 403);
    auto team = http.get("/api/agent/team-status", admin).json.at("items").as_array();
    EXPECT_GE(team.size(), 3u);
    // No agent socket is opened in this test, so every team member reads as offline.
    for (const auto& row : team) EXPECT_EQ(row.at("status").as_string(), "offline");
    // The other tenant's agent does not count this tenant's waiting conversation.
    EXPECT_EQ(http.get("/api/agent/service-level", server.login("agent3")).json.at("waiting_sessions").as_int64(), 0);

    // Deals: an agent sees, follows up and renews only the deals it owns.
    const auto me = *server.db()->scalarInt("SELECT id FROM users WHERE username = 'agent1'");
    // The admin assigns this deal to agent1 through owner_id. The second deal has no owner given.
    auto mine = http.post("/api/deals", json::object{{"customer_name", "甲公司"}, {"expire_at", "2030-06-30"}, {"owner_id", me}}, admin);
    ASSERT_EQ(mine.status, 201) << mine.body;
    auto other = http.post("/api/deals", json::object{{"customer_name", "乙公司"}}, admin).json.at("id").as_int64();
    const auto dealId = mine.json.at("id").as_int64();
    auto list = http.get("/api/deals/mine", agent).json;
    ASSERT_EQ(list.at("items").as_array().size(), 1u);
    EXPECT_EQ(list.at("stats").at("total").as_int64(), 1);
    EXPECT_EQ(http.post("/api/deals/" + std::to_string(dealId) + "/follow", json::object{{"content", "已电话沟通"}}, agent).status, 200);
    // A deal the agent does not own answers 404, as if it did not exist.
    EXPECT_EQ(http.post("/api/deals/" + std::to_string(other) + "/follow", json::object{{"content", "x"}}, agent).status, 404);
    // A non-numeric amount rejects the whole renewal, even though the date is valid.
    EXPECT_EQ(http.post("/api/deals/" + std::to_string(dealId) + "/renew",
                        json::object{{"expire_at", "2031-06-30"}, {"amount", "abc"}, {"note", ""}}, agent)
                  .status,
              400);
    EXPECT_EQ(http.post("/api/deals/" + std::to_string(dealId) + "/renew",
                        json::object{{"expire_at", "2031-06-30"}, {"amount", 1200}, {"note", ""}}, agent)
                  .status,
              200);
    auto after = http.get("/api/deals/mine", agent).json.at("items").as_array().at(0).as_object();
    // Only the date part is compared, so any time suffix the server appends does not matter.
    EXPECT_EQ(std::string(after.at("expire_at").as_string()).substr(0, 10), "2031-06-30");
    // to_number accepts the amount whether it comes back as an integer or a double.
    EXPECT_EQ(after.at("renew_amount").to_number<double>(), 1200.0);
    // Owning a deal lets the agent follow up and renew it, but not edit its fields.
    EXPECT_EQ(http.put("/api/deals/" + std::to_string(dealId), json::object{{"customer_name", "改"}}, agent).status, 403);
}

} // namespace qvo::test

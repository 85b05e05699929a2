// Webhooks: deliveries to a loopback receiver allowed by the operator's configuration (signature checked
// here with libsodium, not with the service's code), retries under one delivery id on a moved clock,
// the automatic stop after repeated failures, refusal of an address the guard does not allow (a counting
// listener that must see no connection), secrets never listed, rotation, header checks and tenant walls.
#include "events/event_bus.h"
#include "support/loopback_http_server.h"
#include "support/test_server.h"
#include "webhooks/delivery.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <deque>
#include <mutex>

namespace qvo::test {
namespace {

namespace json = boost::json;

// Computes HMAC-SHA256 of the message under the key with libsodium's init, update and final calls
// and returns it as lower-case hex, the form compared with the part after "sha256=" in the
// signature header. The service's own signing code is not used, so a match checks the wire format
// independently.
std::string hmacHex(const std::string& key, const std::string& message) {
    unsigned char mac[crypto_auth_hmacsha256_BYTES];
    crypto_auth_hmacsha256_state st;
    crypto_auth_hmacsha256_init(&st, reinterpret_cast<const unsigned char*>(key.data()), key.size());
    crypto_auth_hmacsha256_update(&st, reinterpret_cast<const unsigned char*>(message.data()), message.size());
    crypto_auth_hmacsha256_final(&st, mac);
    // Two hex digits per MAC byte plus one byte for the terminator that sodium_bin2hex writes, so
    // 32 MAC bytes need a 65-byte buffer.
    char hex[crypto_auth_hmacsha256_BYTES * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, mac, sizeof mac);
    return hex;
}

// One request as the receiver saw it.
struct Received {
    std::map<std::string, std::string> headers; // lower-case names
    std::string body;
};

// A receiver that records every request and answers with the next scripted status (200 when none is left).
class Receiver {
public:
    explicit Receiver(const std::string& address = "127.0.0.1")
        : m_server(
              [this](const HttpRequestIn& req) {
                  std::lock_guard lock(m_mutex);
                  Received r;
                  for (const auto& f : req) {
                      std::string name(f.name_string());
                      // Header names are folded to lower case so lookups such as "authorization"
                      // match whatever case the sender used; a repeated name keeps only its last
                      // value in the map.
                      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
                      r.headers[name] = std::string(f.value());
                  }
                  r.body = req.body();
                  m_received.push_back(r);
                  // Scripted statuses are used up one per request, in order; once the script is
                  // empty a nonzero always() status applies, and otherwise 200.
                  unsigned status = 200;
                  if (!m_script.empty()) {
                      status = m_script.front();
                      m_script.pop_front();
                  } else if (m_always) {
                      status = m_always;
                  }
                  // Any status below 300 answers "ok" and anything else "boom", so scripting 500
                  // or 503 makes the call a failure for the sender.
                  return LoopbackHttpServer::text(status, status < 300 ? "ok" : "boom", "text/plain");
              },
              address) {}
    // Replaces whatever was left of the previous script rather than appending to it.
    void script(std::deque<unsigned> statuses) {
        std::lock_guard lock(m_mutex);
        m_script = std::move(statuses);
    }
    // Atomic, so the test thread may set it without the mutex; 0 means no override.
    void always(unsigned status) { m_always = status; }
    // Returns a copy taken under the lock, so the test can inspect it while the server thread
    // keeps appending.
    std::vector<Received> received() {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    std::string url() const { return m_server.baseUrl() + "/hook"; }
    // Counts the connections the listener accepted; the guard test expects it to stay 0.
    int connections() const { return m_server.connections(); }

private:
    std::mutex m_mutex;
    std::vector<Received> m_received;
    std::deque<unsigned> m_script;
    std::atomic<unsigned> m_always{0};
    // Declared last, so it is constructed after, and destroyed before, the mutex and containers
    // its handler lambda uses.
    LoopbackHttpServer m_server;
};

class WebhooksTest : public ::testing::Test {
protected:
    // With the manual clock installed here, every backoff, rotation window and schedule in these
    // tests moves only through clock->advance.
    WebhooksTest() {
        // The test drives deliveries itself; the runner's own thread must not race it.
        server.services().jobs.setMayRun([] { return false; });
        server.services().jobs.setClock(clock);
    }
    // A fixed starting instant keeps timestamps repeatable; the constructor hands this same
    // pointer to the job runner, so advancing it moves the service's time.
    std::shared_ptr<jobs::ManualClock> clock =
        std::make_shared<jobs::ManualClock>(std::chrono::system_clock::from_time_t(1'800'000'000));
    TestServer server{{.configure = [](Config& c) { c.outboundAllow = {"127.0.0.1/32"}; }}};
    HttpClient http = server.http();
    std::string admin = server.login("admin");
    Receiver receiver;

    // Fills in a default name and the receiver's URL when the body lacks them and posts as the
    // admin unless another token is given. A non-200 answer records a test failure and returns id
    // 0, so the test can go on.
    std::int64_t addHook(json::object body, const std::string& token = {}) {
        if (!body.contains("name")) body["name"] = "ERP";
        if (!body.contains("url")) body["url"] = receiver.url();
        auto r = http.post("/api/webhooks", body, token.empty() ? admin : token);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.status == 200 ? r.json.at("id").as_int64() : 0;
    }
    // Looks the callback up in the full listing, so fields such as fail_count, active and secret
    // are read exactly as the list endpoint shows them.
    json::object hook(std::int64_t id) {
        const auto listed = http.get("/api/webhooks", admin);
        for (const auto& h : listed.json.at("items").as_array())
            if (h.at("id").as_int64() == id) return h.as_object();
        ADD_FAILURE() << "webhook " << id << " not listed";
        return {};
    }
    // The default payload carries ticket_id 7, which the first test reads back from the delivered
    // body.
    void publish(std::int64_t tenant, const std::string& type, json::object data = {{"ticket_id", 7}}) {
        server.services().events.publish(events::make(tenant, type, std::move(data)));
    }
    // Runs one delivery pass directly, since the runner itself is kept from running; the tests
    // read the result as the number of calls made in that pass.
    int deliver() { return webhooks::deliverDue(server.services()); }
};

// Only the subscribed event reaches the callback, so of the two published events deliver() reports
// 1.
TEST_F(WebhooksTest, SubscribedEventArrivesSignedWithItsHeaders) {
    addHook({{"secret", "s3cret-key"}, {"events", json::array{"ticket.created"}}, {"headers", json::object{{"Authorization", "Bearer erp"}}}});
    publish(1, "ticket.created");
    publish(1, "session.closed", {{"session_id", "web:x"}}); // not subscribed
    EXPECT_EQ(deliver(), 1);

    auto got = receiver.received();
    ASSERT_EQ(got.size(), 1u);
    const auto& r = got[0];
    EXPECT_EQ(r.headers.at("x-quelvo-event"), "ticket.created");
    EXPECT_EQ(r.headers.at("authorization"), "Bearer erp");
    const auto ts = r.headers.at("x-quelvo-timestamp");
    // The signature is "sha256=" followed by the hex HMAC of the timestamp header, a dot and the
    // raw body; the next line checks that another key gives a different value, so the match cannot
    // be trivially true.
    EXPECT_EQ(r.headers.at("x-quelvo-signature"), "sha256=" + hmacHex("s3cret-key", ts + "." + r.body));
    EXPECT_NE(r.headers.at("x-quelvo-signature"), "sha256=" + hmacHex("other", ts + "." + r.body));
    auto body = json::parse(r.body).as_object();
    EXPECT_EQ(body.at("event"), "ticket.created");
    // The delivery id is sent twice, in the body and in a header, and the two must agree.
    EXPECT_EQ(body.at("id").as_string(), r.headers.at("x-quelvo-delivery"));
    EXPECT_EQ(body.at("data").at("ticket_id"), 7);

    // A callback without events hears everything; one without a secret sends no signature.
    receiver.script({});
    addHook({{"name", "all"}});
    publish(1, "session.closed", {{"session_id", "web:y"}});
    deliver();
    got = receiver.received();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[1].headers.at("x-quelvo-event"), "session.closed");
    EXPECT_EQ(got[1].headers.count("x-quelvo-signature"), 0u);

    // The signed delivery and the unsigned catch-all one are both counted as successes in the
    // summary.
    auto stats = http.get("/api/webhooks/stats", admin).json.at("summary");
    EXPECT_EQ(stats.at("total"), 2);
    EXPECT_EQ(stats.at("success"), 2);
}

// With retry_max 3 and the script 500, 503, 200 there are three attempts: the first fails at once,
// the second is due 10 s later and fails, and the third is due 30 s after that and succeeds. The
// checks at 29 s and 30 s pin the second wait to exactly 30 seconds.
TEST_F(WebhooksTest, FailedDeliveryIsRetriedWithBackoffUnderOneDeliveryId) {
    auto id = addHook({{"retry_max", 3}});
    receiver.script({500, 503, 200});
    publish(1, "ticket.created");
    EXPECT_EQ(deliver(), 1);
    EXPECT_EQ(deliver(), 0) << "not due again before the backoff";
    // After one failure fail_count is 1; the later success resets it to 0, as checked further
    // down.
    EXPECT_EQ(hook(id).at("fail_count"), 1);
    clock->advance(std::chrono::seconds(10));
    EXPECT_EQ(deliver(), 1);
    clock->advance(std::chrono::seconds(29));
    EXPECT_EQ(deliver(), 0);
    clock->advance(std::chrono::seconds(1));
    EXPECT_EQ(deliver(), 1);

    auto got = receiver.received();
    ASSERT_EQ(got.size(), 3u);
    // Every attempt reuses one delivery id, so a receiver can drop repeats by that id.
    EXPECT_EQ(got[0].headers.at("x-quelvo-delivery"), got[2].headers.at("x-quelvo-delivery"));
    auto logs = http.get("/api/webhooks/logs", admin).json.at("items").as_array();
    // Three attempts make one log row with attempts 3, not three rows.
    ASSERT_EQ(logs.size(), 1u);
    EXPECT_EQ(logs[0].at("status_code"), 200);
    EXPECT_EQ(logs[0].at("attempts"), 3);
    auto h = hook(id);
    EXPECT_EQ(h.at("fail_count"), 0);
    EXPECT_EQ(h.at("last_status"), 200);

    // Manual re-delivery: a new log row with the same delivery id.
    auto retried = http.post("/api/webhooks/logs/" + std::to_string(logs[0].at("id").as_int64()) + "/retry", json::object{}, admin);
    // The retry route sends at once: the fourth request is already recorded when the response
    // returns, and it carries the original delivery id.
    ASSERT_EQ(retried.status, 200) << retried.body;
    EXPECT_EQ(retried.json.at("delivery_id"), logs[0].at("delivery_id"));
    got = receiver.received();
    ASSERT_EQ(got.size(), 4u);
    EXPECT_EQ(got[3].headers.at("x-quelvo-delivery"), got[0].headers.at("x-quelvo-delivery"));
}

TEST_F(WebhooksTest, RepeatedFailuresStopTheCallbackUntilEnabled) {
    // With retry_max 1, each of the kDisableAfter events fails once and gets no further attempt,
    // so one pass makes exactly kDisableAfter calls and reaches the stop threshold.
    auto id = addHook({{"retry_max", 1}});
    receiver.always(500);
    for (int i = 0; i < webhooks::kDisableAfter; ++i) publish(1, "ticket.created");
    deliver();
    auto h = hook(id);
    EXPECT_FALSE(h.at("active").as_bool());
    EXPECT_NE(h.at("disabled_reason").as_string(), "");
    EXPECT_EQ(h.at("last_status"), 500);
    const auto calls = receiver.received().size();
    EXPECT_EQ(calls, static_cast<std::size_t>(webhooks::kDisableAfter));

    // Stopped: due retries are dropped without a call, new events are not queued.
    publish(1, "ticket.created");
    // After the stop, neither the new event nor any retry due after the 60 s advance produces a
    // call; the failed-log count stays at kDisableAfter, so the new event got no row.
    clock->advance(std::chrono::seconds(60));
    deliver();
    EXPECT_EQ(receiver.received().size(), calls);
    auto failed = http.get("/api/webhooks/logs?status=failed", admin).json.at("items").as_array();
    EXPECT_EQ(failed.size(), static_cast<std::size_t>(webhooks::kDisableAfter));
    EXPECT_EQ(http.get("/api/webhooks/logs?status=success", admin).json.at("items").as_array().size(), 0u);

    // Enabling clears disabled_reason, and with the receiver now answering 200 the next event
    // arrives as exactly one more call.
    ASSERT_EQ(http.post("/api/webhooks/" + std::to_string(id) + "/enable", json::object{}, admin).status, 200);
    h = hook(id);
    EXPECT_TRUE(h.at("active").as_bool());
    EXPECT_EQ(h.at("disabled_reason"), "");
    receiver.always(200);
    publish(1, "ticket.created");
    deliver();
    EXPECT_EQ(receiver.received().size(), calls + 1);
}

TEST_F(WebhooksTest, AddressTheGuardDoesNotAllowIsNeverConnected) {
    // The test route still answers 200, reporting status_code 0 and an error text that contains
    // the refusal word. The listener's connection count shows that no socket was opened.
    Receiver internal("127.0.0.2"); // loopback, but not in the operator's allow-list
    auto id = addHook({{"url", internal.url()}});
    auto r = http.post("/api/webhooks/" + std::to_string(id) + "/test", json::object{}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json.at("status_code"), 0);
    EXPECT_NE(r.json.at("error").as_string().find("拒绝"), std::string::npos) << r.body;
    EXPECT_EQ(internal.connections(), 0);

    // URLs are checked when the callback is created: a non-http scheme, text that is not a URL,
    // and a URL carrying user info each get 400.
    for (auto bad : {"ftp://127.0.0.1/x", "not a url", "http://user@127.0.0.1/"})
        EXPECT_EQ(http.post("/api/webhooks", json::object{{"name", "x"}, {"url", bad}}, admin).status, 400) << bad;
}

TEST_F(WebhooksTest, SecretIsWriteOnlyAndRotationSignsWithBoth) {
    auto id = addHook({{"secret", "old-secret"}});
    // The secret never appears in the listing body. The listed secret field is empty with
    // has_secret true, and the stored column does not hold the plain text either.
    auto listed = http.get("/api/webhooks", admin);
    EXPECT_EQ(listed.body.find("old-secret"), std::string::npos);
    EXPECT_EQ(hook(id).at("secret"), "");
    EXPECT_TRUE(hook(id).at("has_secret").as_bool());
    EXPECT_EQ(server.db()->scalarText("SELECT secret FROM webhooks WHERE id = ?", id)->find("old-secret"), std::string::npos);

    const std::string path = "/api/webhooks/" + std::to_string(id);
    // An empty secret keeps the stored one.
    ASSERT_EQ(http.put(path, json::object{{"name", "ERP"}, {"url", receiver.url()}, {"secret", ""}}, admin).status, 200);
    // Because an empty secret on update keeps the stored one, this test call is still signed with
    // the old secret.
    ASSERT_EQ(http.post(path + "/test", json::object{}, admin).json.at("status_code"), 200);
    auto r = receiver.received().back();
    auto ts = r.headers.at("x-quelvo-timestamp");
    EXPECT_EQ(r.headers.at("x-quelvo-signature"), "sha256=" + hmacHex("old-secret", ts + "." + r.body));

    // A new secret: both signatures while the old one is in its rotation window, then only the new one.
    ASSERT_EQ(http.put(path, json::object{{"name", "ERP"}, {"url", receiver.url()}, {"secret", "new-secret"}}, admin).status, 200);
    http.post(path + "/test", json::object{}, admin);
    r = receiver.received().back();
    ts = r.headers.at("x-quelvo-timestamp");
    // Two comma-separated values, new secret first, while the old secret is within
    // kRotationWindowSec; one second past the window only the new value remains.
    EXPECT_EQ(r.headers.at("x-quelvo-signature"), "sha256=" + hmacHex("new-secret", ts + "." + r.body) +
                                                      ",sha256=" + hmacHex("old-secret", ts + "." + r.body));
    clock->advance(std::chrono::seconds(webhooks::kRotationWindowSec + 1));
    http.post(path + "/test", json::object{}, admin);
    r = receiver.received().back();
    ts = r.headers.at("x-quelvo-timestamp");
    EXPECT_EQ(r.headers.at("x-quelvo-signature"), "sha256=" + hmacHex("new-secret", ts + "." + r.body));
}

TEST_F(WebhooksTest, CustomHeadersAndFieldsAreChecked) {
    struct Case {
        json::value headers;
        unsigned status;
    };
    // Each case posts a callback with the given headers. A name matching a signing header in any
    // letter case, a non-object, Host, a value with CR LF and a non-string value are refused with
    // 400; only the plain string header is accepted.
    std::vector<Case> cases = {
        {json::object{{"X-Quelvo-Signature", "forged"}}, 400},
        {json::object{{"x-QUELVO-event", "x"}}, 400},
        {json::array{"a"}, 400},
        {json::object{{"Host", "evil"}}, 400},
        {json::object{{"X-Token", "line\r\nInjected: 1"}}, 400},
        {json::object{{"X-Token", 5}}, 400},
        {json::object{{"X-Token", "abc"}}, 200},
    };
    for (const auto& c : cases) {
        auto r = http.post("/api/webhooks", json::object{{"name", "h"}, {"url", receiver.url()}, {"headers", c.headers}}, admin);
        EXPECT_EQ(r.status, c.status) << json::serialize(c.headers) << " " << r.body;
    }
    // Out of range: retry_max 11 and timeout_sec 61. An event name missing from the catalogue is
    // refused too.
    EXPECT_EQ(http.post("/api/webhooks", json::object{{"name", "h"}, {"url", receiver.url()}, {"retry_max", 11}}, admin).status, 400);
    EXPECT_EQ(http.post("/api/webhooks", json::object{{"name", "h"}, {"url", receiver.url()}, {"timeout_sec", 61}}, admin).status, 400);
    EXPECT_EQ(http.post("/api/webhooks", json::object{{"name", "h"}, {"url", receiver.url()}, {"events", json::array{"no.such"}}}, admin).status, 400);
    auto events = http.get("/api/webhooks/events", admin).json.at("items").as_array();
    // The catalogue route lists at least 12 event types.
    EXPECT_GE(events.size(), 12u);
}

TEST_F(WebhooksTest, TenantsSeeAndReceiveOnlyTheirOwn) {
    auto id = addHook({});
    const auto admin2 = server.login("admin2");
    const auto path = "/api/webhooks/" + std::to_string(id);
    // Another tenant's admin gets 404, not 403, on this callback, so its existence is not
    // revealed; an agent of the owning tenant gets 403 on the list.
    EXPECT_EQ(http.put(path, json::object{{"name", "x"}, {"url", receiver.url()}}, admin2).status, 404);
    EXPECT_EQ(http.del(path, admin2).status, 404);
    EXPECT_EQ(http.post(path + "/test", json::object{}, admin2).status, 404);
    EXPECT_EQ(http.get("/api/webhooks", admin2).json.at("items").as_array().size(), 0u);
    EXPECT_EQ(http.get("/api/webhooks", server.login("agent1")).status, 403);

    // An event of tenant 2 is not delivered to tenant 1's callback, while the same event type in
    // tenant 1 is.
    publish(2, "ticket.created");
    deliver();
    EXPECT_EQ(receiver.received().size(), 0u);
    publish(1, "ticket.created");
    deliver();
    EXPECT_EQ(receiver.received().size(), 1u);
    auto logId = http.get("/api/webhooks/logs", admin).json.at("items").at(0).at("id").as_int64();
    // Tenant 2 can neither retry nor list tenant 1's log row.
    EXPECT_EQ(http.post("/api/webhooks/logs/" + std::to_string(logId) + "/retry", json::object{}, admin2).status, 404);
    EXPECT_EQ(http.get("/api/webhooks/logs", admin2).json.at("items").as_array().size(), 0u);
}

} // namespace
} // namespace qvo::test

// The SMS code route is open to anyone: sends are limited per conversation, per client address and
// per tenant per day, on top of the per-number limits.
#include "conversation/chat_fixture.h"
#include "util/time.h"

namespace qvo::test {
namespace json = boost::json;

namespace {
// Calls the route without a token, since it is open to visitors.
HttpResult sendCode(const HttpClient& http, const std::string& id, const std::string& mobile) {
    return http.post("/api/sms/verify-code", json::object{{"session_id", id}, {"mobile", mobile}});
}

// Builds fixed-length eleven-digit numbers, for example `mobile(3)` gives "13800131003", so each
// index up to 8999 is a distinct number.
std::string mobile(int i) { return "1380013" + std::to_string(1000 + i); }

// Writes code rows straight into the table, all for one fixed number and each created `secondsAgo`
// seconds back. Their expiry equals their creation time, so they only weigh on the counters.
void addPastCodes(TestServer& server, const std::string& id, std::int64_t tenant, int count, int secondsAgo) {
    auto db = server.db();
    for (int i = 0; i < count; ++i)
        db->exec("INSERT INTO sms_codes (tenant_id, conversation_id, mobile, code_hash, created_at, expires_at) "
                 "VALUES (?, ?, ?, 'x', ?, ?)",
                 tenant, id, "13900000000", util::utcFromNow(-secondsAgo), util::utcFromNow(-secondsAgo));
}
} // namespace

TEST(SmsLimits, OneConversationCannotSprayNumbers) {
    TestServer server;
    auto http = server.http();
    auto id = startChat(http);
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(sendCode(http, id, mobile(i)).status, 200) << i;
    // Three different numbers pass for one conversation, and a fourth is refused. The outbox count
    // of 3 shows the refused send queued no SMS.
    auto fourth = sendCode(http, id, mobile(3));
    EXPECT_EQ(fourth.status, 429);
    EXPECT_EQ(fourth.detail(), "本次会话验证的号码过多");
    EXPECT_EQ(server.db()->scalarInt("SELECT COUNT(*) FROM sms_outbox").value_or(0), 3);
}

TEST(SmsLimits, ConversationHourlyAndTenantDailyCaps) {
    TestServer server;
    auto http = server.http();
    auto busy = startChat(http, 1, "c-busy");
    // Five codes two minutes old are enough to refuse the next send of this conversation on its
    // hourly count.
    addPastCodes(server, busy, 1, 5, 120);
    auto r = sendCode(http, busy, mobile(0));
    EXPECT_EQ(r.status, 429);
    EXPECT_EQ(r.detail(), "本次会话获取验证码次数过多，请稍后再试");

    auto fresh = startChat(http, 1, "c-fresh");
    EXPECT_EQ(sendCode(http, fresh, mobile(1)).status, 200);
    // The 2000 rows belong to a conversation id that was never started. They still count toward
    // tenant 1's daily total, which shows the tenant cap ignores which conversation sent.
    addPastCodes(server, "elsewhere", 1, 2000, 3600);
    auto capped = sendCode(http, fresh, mobile(2));
    EXPECT_EQ(capped.status, 429);
    EXPECT_EQ(capped.detail(), "今日验证码发送量已达上限，请明天再试");
    // Another tenant is not affected.
    auto other = startChat(http, 2, "c-other");
    EXPECT_EQ(sendCode(http, other, mobile(3)).status, 200);
}

TEST(SmsLimits, OneClientAddressIsCappedOthersAreNot) {
    TestServer server;
    // Two clients that differ only in their source address, so the cap seen below is tied to the
    // address.
    HttpClient flooder(server.port(), "127.0.0.21");
    HttpClient neighbour(server.port(), "127.0.0.22");
    int sent = 0;
    // Each round uses a new conversation and a new number, so only the per-address limit can
    // refuse. Exactly 20 of the 25 pass.
    for (int i = 0; i < 25; ++i) {
        auto id = startChat(flooder, 1, "c-flood-" + std::to_string(i));
        auto r = sendCode(flooder, id, mobile(i));
        if (r.status == 200) ++sent;
        else EXPECT_EQ(r.status, 429);
    }
    EXPECT_EQ(sent, 20);
    auto id = startChat(neighbour, 1, "c-neighbour");
    EXPECT_EQ(sendCode(neighbour, id, mobile(99)).status, 200);
}

} // namespace qvo::test

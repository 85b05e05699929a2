// The reseller program: sub-tenants bound by the reseller's phone, discount and commission arithmetic,
// one commission per paid order, withdrawals that reserve the balance (of two requests for all of it
// one wins), review with refund on rejection, and the rates' bounds.
#include "platform/platform.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <thread>

namespace qvo::test {
namespace {

namespace json = boost::json;

// Tenant 1 becomes a reseller reachable by its administrator's phone; tenant 2 registers with it.
void makeReseller(TestServer& server) {
    auto db = server.db();
    platform::ensureReseller(*db, 1);
    db->exec("UPDATE users SET phone = '13900000001' WHERE username = 'admin'");
    // A phone with spaces around it still matches, giving reseller tenant 1. ASSERT in this void
    // helper returns only from the helper, not from the test.
    ASSERT_EQ(platform::bindToReseller(*db, 2, " 13900000001 "), std::optional<std::int64_t>(1));
}

TEST(PlatformReseller, BindingPricingAndOneCommissionPerOrder) {
    TestServer server;
    auto db = server.db();
    // Before ensureReseller, no tenant can be found by that phone.
    EXPECT_FALSE(platform::bindToReseller(*db, 2, "13900000001")) << "no reseller yet";
    makeReseller(server);
    EXPECT_FALSE(platform::bindToReseller(*db, 1, "13900000001")) << "a reseller is not its own sub-tenant";
    EXPECT_FALSE(platform::bindToReseller(*db, 2, "13900000002"));
    // The failed bind above leaves tenant 2 bound to tenant 1.
    EXPECT_EQ(platform::resellerOf(*db, 2), std::optional<std::int64_t>(1)) << "a wrong phone leaves the binding";

    // 1980 yuan at the default 600 / 400: pays 1188 yuan, earns the reseller 475.20 yuan.
    EXPECT_EQ(platform::priceFor(*db, 2, 198000), 118800);
    EXPECT_EQ(platform::priceFor(*db, 1, 198000), 198000) << "list price for a tenant without reseller";
    // The list price 198000 and the paid 118800 that priceFor gave above.
    const platform::PaidOrder order{"QV-1", 2, "pro", 198000, 118800};
    // 47520 = 118800 × 400 / 1000: the commission is taken from the paid amount, not the list
    // price.
    EXPECT_EQ(platform::bookCommission(*db, order), 47520);
    // Booked once per order number, so a second notice for QV-1 adds nothing.
    EXPECT_EQ(platform::bookCommission(*db, order), 0) << "a repeated payment notice books nothing";
    // Tenant 1 is bound to no reseller, so its order earns no commission.
    EXPECT_EQ(platform::bookCommission(*db, {"QV-2", 1, "pro", 198000, 198000}), 0) << "not a sub-tenant";

    auto http = server.http();
    const auto admin = server.login("admin");
    auto summary = http.get("/api/channel-agent/summary", admin);
    ASSERT_EQ(summary.status, 200u) << summary.body;
    EXPECT_EQ(summary.json.at("total_commission").as_int64(), 47520);
    // Equals the total because nothing has been withdrawn yet.
    EXPECT_EQ(summary.json.at("withdrawable").as_int64(), 47520);
    EXPECT_EQ(summary.json.at("tenant_count").as_int64(), 1);
    auto earnings = http.get("/api/channel-agent/earnings", admin).json.at("items").as_array();
    ASSERT_EQ(earnings.size(), 1u);
    // 79200 = 198000 − 118800, what the sub-tenant saved.
    EXPECT_EQ(earnings[0].at("discount_amount").as_int64(), 79200);
    EXPECT_EQ(earnings[0].at("sub_company_name").as_string(), "第二企业");
    auto subs = http.get("/api/channel-agent/sub-tenants", admin).json.at("items").as_array();
    ASSERT_EQ(subs.size(), 1u);
    EXPECT_EQ(subs[0].at("id").as_int64(), 2);

    auto usage = http.get("/api/billing/usage", admin);
    EXPECT_TRUE(usage.json.at("is_channel").as_bool());
    // admin2's tenant is a sub-tenant but not a reseller, so is_channel is false.
    EXPECT_FALSE(http.get("/api/billing/usage", server.login("admin2")).json.at("is_channel").as_bool());
    EXPECT_EQ(http.get("/api/channel-agent/summary", server.login("admin2")).status, 403u) << "not a reseller";
}

TEST(PlatformReseller, TwoWithdrawalsOfTheWholeBalanceOneWins) {
    TestServer server;
    makeReseller(server);
    // Set directly so each of the two requests below asks for exactly the whole balance.
    server.db()->exec("UPDATE resellers SET balance = 1000 WHERE tenant_id = 1");
    const auto admin = server.login("admin");
    // Each thread writes only its own element, so no locking is needed.
    std::vector<unsigned> statuses(2);
    {
        std::vector<std::thread> threads;
        for (int i = 0; i < 2; ++i)
            threads.emplace_back([&, i] {
                statuses[i] = server.http()
                                  .post("/api/channel-agent/withdraw", {{"amount", 1000}, {"account", "支付宝 138"}}, admin)
                                  .status;
            });
        for (auto& t : threads) t.join();
    }
    std::sort(statuses.begin(), statuses.end());
    // Sorted because either thread may win: one 200 and one 400.
    EXPECT_EQ(statuses, (std::vector<unsigned>{200u, 400u}));
    auto db = server.db();
    EXPECT_EQ(db->scalarInt("SELECT balance FROM resellers WHERE tenant_id = 1"), 0);
    // One row only: the losing request reserved and recorded nothing.
    EXPECT_EQ(db->scalarInt("SELECT COUNT(*) FROM reseller_withdrawals"), 1);
    auto summary = server.http().get("/api/channel-agent/summary", admin).json;
    // The pending 1000 counts as occupied.
    EXPECT_EQ(summary.at("withdrawn_occupy").as_int64(), 1000);

    auto http = server.http();
    // A zero amount, a negative amount and a blank account are each refused.
    for (const auto& body : {json::object{{"amount", 0}, {"account", "x"}}, json::object{{"amount", -5}, {"account", "x"}},
                             json::object{{"amount", 1}, {"account", " "}}})
        EXPECT_EQ(http.post("/api/channel-agent/withdraw", body, admin).status, 400u) << json::serialize(body);
}

TEST(PlatformReseller, ReviewMovesThroughItsStatesAndARejectionRefunds) {
    TestServer server;
    makeReseller(server);
    server.db()->exec("UPDATE resellers SET balance = 5000 WHERE tenant_id = 1");
    auto http = server.http();
    const auto admin = server.login("admin");
    const auto root = server.login("root");
    // Returns the new request's id as a string, ready to go into the review path.
    auto ask = [&](int amount) {
        auto r = http.post("/api/channel-agent/withdraw", {{"amount", amount}, {"account", "银行卡 6225"}}, admin);
        EXPECT_EQ(r.status, 200u) << r.body;
        return std::to_string(r.json.at("id").as_int64());
    };
    auto review = [&](const std::string& id, const char* action, const char* note = "") {
        return http.post("/api/channel-agent/admin/withdrawals/" + id + "/review", {{"action", action}, {"note", note}}, root)
            .status;
    };
    auto balance = [&] { return *server.db()->scalarInt("SELECT balance FROM resellers WHERE tenant_id = 1"); };

    const auto first = ask(1000), second = ask(2000);
    // 5000 − 1000 − 2000 = 2000: amounts are reserved when requested, not when paid.
    EXPECT_EQ(balance(), 2000);
    // Required order is pending, then approved, then paid; any other step answers 409.
    EXPECT_EQ(review(first, "paid"), 409u) << "a pending request is approved before it is paid";
    EXPECT_EQ(review(first, "approve"), 200u);
    EXPECT_EQ(review(first, "approve"), 409u);
    EXPECT_EQ(review(first, "paid"), 200u);
    EXPECT_EQ(review(first, "reject"), 409u) << "paid is final";
    // Paying changes nothing, since the 1000 was already reserved.
    EXPECT_EQ(balance(), 2000);

    EXPECT_EQ(review(second, "approve"), 200u);
    EXPECT_EQ(review(second, "reject", "账户信息不符"), 200u);
    // 2000 + 2000 returned = 4000.
    EXPECT_EQ(balance(), 4000) << "the rejected amount is withdrawable again";
    EXPECT_EQ(review(second, "reject"), 409u) << "refunded once";
    EXPECT_EQ(balance(), 4000);
    EXPECT_EQ(review(second, "bogus"), 400u);
    // An unknown action is 400 even on an existing request; an unknown id is 404.
    EXPECT_EQ(review("999", "approve"), 404u);

    auto all = http.get("/api/channel-agent/admin/withdrawals", root).json.at("items").as_array();
    ASSERT_EQ(all.size(), 2u);
    // The later request comes first in this list.
    EXPECT_EQ(all[0].at("status").as_string(), "rejected");
    EXPECT_EQ(all[0].at("note").as_string(), "账户信息不符");
    // The company is the reseller's own tenant, tenant 1.
    EXPECT_EQ(all[0].at("channel_company_name").as_string(), "演示企业");
    EXPECT_EQ(all[1].at("status").as_string(), "paid");
    auto summary = http.get("/api/channel-agent/summary", admin).json;
    // Neither a paid nor a rejected request counts as occupied.
    EXPECT_EQ(summary.at("withdrawn_occupy").as_int64(), 0);
}

TEST(PlatformReseller, RatesStayWithinTheirBounds) {
    TestServer server;
    makeReseller(server);
    auto http = server.http();
    const auto admin = server.login("admin");
    struct Case {
        json::value discount, commission;
        unsigned status;
    };
    // Accepted ranges run from 500 to 1000 for discount and from 0 to 500 for commission. 499,
    // 1001, −1 and 501 fall just outside, and null and a string are refused.
    const Case cases[] = {{500, 0, 200},  {1000, 500, 200}, {600, 400, 200}, {499, 400, 400}, {1001, 400, 400},
                          {600, -1, 400}, {600, 501, 400},  {nullptr, 400, 400}, {"abc", 400, 400}};
    for (const auto& c : cases) {
        auto r = http.put("/api/channel-agent/settings", {{"discount_rate", c.discount}, {"commission_rate", c.commission}},
                          admin);
        EXPECT_EQ(r.status, c.status) << json::serialize(c.discount) << " " << json::serialize(c.commission) << r.body;
    }
    auto summary = http.get("/api/channel-agent/summary", admin).json;
    // The last accepted case was 600/400; the refused cases after it left these values unchanged.
    EXPECT_EQ(summary.at("discount_rate").as_int64(), 600);
    EXPECT_EQ(summary.at("commission_rate").as_int64(), 400);
}

} // namespace
} // namespace qvo::test

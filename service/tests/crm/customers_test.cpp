// Customers: conversations attach to one customer per person (visitor id, then phone or e-mail), merge
// and unlink keep every conversation, and the role and tenant walls of the customer calls.
#include "../conversation/chat_fixture.h"
#include "crm/customers.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {

namespace json = boost::json;

class CustomersTest : public ::testing::Test {
protected:
    TestServer server;
    HttpClient http = server.http();
    std::string admin = server.login("admin");

    // A conversation that the visitor ends again, so the next one of the same visitor is a new one.
    std::string visit(const std::string& clientId, const std::string& say = {}, std::int64_t tenant = 1) {
        auto id = startChat(http, tenant, clientId);
        auto ws = visitorSocket(server.port(), id);
        if (!say.empty()) {
            sendFrame(*ws, {{"type", "message"}, {"content", say}});
            drain(*ws, std::chrono::milliseconds(300));
        }
        sendFrame(*ws, {{"type", "end"}});
        drain(*ws, std::chrono::milliseconds(200));
        return id;
    }
    json::object profile(const std::string& sid, const std::string& token = {}) {
        auto r = http.get("/api/agent/sessions/" + sid + "/customer-profile", token.empty() ? admin : token);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json.is_object() ? r.json.as_object() : json::object{};
    }
    std::int64_t customerOf(const std::string& sid) {
        return profile(sid).at("unified").at("customer_id").as_int64();
    }
    std::int64_t count(const std::string& sql) { return server.db()->scalarInt(sql).value_or(-1); }
};

TEST_F(CustomersTest, OneVisitorIsOneCustomerAndAPhoneJoinsTwoVisitors) {
    auto first = visit("visitor-a");
    auto second = visit("visitor-a");
    auto other = visit("visitor-b", "我的手机是13800138000，请回电");
    EXPECT_EQ(customerOf(first), customerOf(second));
    EXPECT_NE(customerOf(first), customerOf(other));

    auto p = profile(second);
    EXPECT_EQ(p.at("unified").at("total_sessions").as_int64(), 2);
    EXPECT_EQ(p.at("unified").at("lifecycle").as_string(), "repeated");
    ASSERT_EQ(p.at("history_sessions").as_array().size(), 1u);
    EXPECT_EQ(p.at("history_sessions").as_array()[0].at("session_id").as_string(), first);

    // The same number given by visitor-a joins visitor-a's customer to the one that already has it.
    auto third = visit("visitor-a", "电话 13800138000");
    const auto joined = customerOf(third);
    EXPECT_EQ(joined, customerOf(other));
    EXPECT_EQ(joined, customerOf(first));
    auto d = http.get("/api/agent/customers/" + std::to_string(joined), admin);
    ASSERT_EQ(d.status, 200) << d.body;
    EXPECT_EQ(d.json.at("phone").as_string(), "13800138000");
    EXPECT_EQ(d.json.at("total_sessions").as_int64(), 4);
    EXPECT_EQ(d.json.at("identities").as_array().size(), 3u); // two visitor ids and the phone
    EXPECT_EQ(count("SELECT COUNT(*) FROM customers WHERE tenant_id = 1"), 1);
}

TEST_F(CustomersTest, AChatPageNumberJoinsOnlyOnceTheSmsCheckConfirmedIt) {
    auto known = visit("p-known", "手机 13700000007");
    // The demo tenant checks numbers by SMS: the number sent with the chat is a claim and joins nobody.
    auto id = startChat(http, 1, "p-new", {{"customer_phone", "13700000007"}});
    EXPECT_NE(customerOf(id), customerOf(known));
    // Confirmed (as the SMS check records it), the next message joins the customer that has the number.
    server.db()->exec("UPDATE conversations SET customer_phone = claimed_phone WHERE id = ?", id);
    auto ws = visitorSocket(server.port(), id);
    sendFrame(*ws, {{"type", "message"}, {"content", "验证好了"}});
    drain(*ws, std::chrono::milliseconds(300));
    EXPECT_EQ(customerOf(id), customerOf(known));
}

TEST_F(CustomersTest, MergeIsAllOrNothingAndUnlinkMakesANewCustomer) {
    auto a = visit("m-a");
    auto b = visit("m-b");
    auto foreign = visit("m-x", {}, 2);
    const auto ca = customerOf(a), cb = customerOf(b);
    const auto cx = *server.db()->scalarInt("SELECT customer_id FROM customer_sessions WHERE conversation_id = ?", foreign);
    ASSERT_EQ(http.post("/api/tickets", {{"title", "退款"}, {"session_id", b}}, admin).status, 201);

    struct Case {
        json::value target;
        json::array sources;
        unsigned status;
    };
    const std::vector<Case> refused{
        {999999, {cb}, 404},     // no such customer
        {cx, {cb}, 404},         // another tenant's customer
        {ca, {cb, 999999}, 404}, // one source missing: nothing moves
        {ca, {ca}, 400},         // into itself
        {ca, {cx}, 404},         // another tenant's source
    };
    for (const auto& c : refused) {
        auto r = http.post("/api/agent/customers/merge", {{"target_id", c.target}, {"source_ids", c.sources}}, admin);
        EXPECT_EQ(r.status, c.status) << json::serialize(c.target) << " " << r.body;
        EXPECT_EQ(customerOf(b), cb);
        EXPECT_EQ(count("SELECT COUNT(*) FROM customers"), 3);
    }

    ASSERT_EQ(http.post("/api/agent/customers/" + std::to_string(cb) + "/tag", {{"tag", "VIP"}}, admin).status, 200);
    auto r = http.post("/api/agent/customers/merge", {{"target_id", ca}, {"source_ids", json::array{cb}}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(r.json.at("merged").as_int64(), 1);
    EXPECT_EQ(customerOf(b), ca);
    auto p = profile(a);
    EXPECT_TRUE(p.at("unified").at("merged").as_bool());
    EXPECT_EQ(p.at("unified").at("tags").as_array(), (json::array{"VIP"}));
    ASSERT_EQ(p.at("tickets").as_array().size(), 1u);
    EXPECT_EQ(http.get("/api/agent/customers/" + std::to_string(cb), admin).status, 404);

    // Unlinking visitor m-b takes its conversation to a new customer of its own.
    auto detail = http.get("/api/agent/customers/" + std::to_string(ca), admin).json.as_object();
    std::int64_t identity = 0;
    for (auto& i : detail.at("identities").as_array())
        if (i.at("user_ref").as_string() == "m-b") identity = i.at("identity_id").as_int64();
    ASSERT_NE(identity, 0);
    auto u = http.post("/api/agent/customers/" + std::to_string(ca) + "/unlink", {{"identity_id", identity}}, admin);
    ASSERT_EQ(u.status, 200) << u.body;
    EXPECT_NE(customerOf(b), ca);
    EXPECT_EQ(customerOf(a), ca);
    EXPECT_EQ(count("SELECT COUNT(*) FROM conversations"), 3);
}

TEST_F(CustomersTest, ListBadgesFollowTheCustomerAcrossChannels) {
    // A WeChat user and a web visitor are one person; the badges of the web visit follow the customer.
    server.db()->exec("INSERT INTO conversations (id, tenant_id, status, source, channel_id, client_id, created_at) "
                      "VALUES ('wechat_mp:7:oX1', 1, 'closed', 'wechat_mp', 7, 'oX1', '2026-01-01T08:00:00')");
    const auto wechatCustomer = *crm::customerOfSession(*server.db(), 1, "wechat_mp:7:oX1");
    auto web = visit("web-one");
    auto foreignWeb = visit("web-one", {}, 2);
    const auto agent = server.login("agent1");
    auto badges = [&](const std::vector<std::string>& ids) {
        json::array list;
        for (const auto& id : ids) list.emplace_back(id);
        auto r = http.post("/api/agent/sessions-brief", {{"ids", list}}, agent);
        EXPECT_EQ(r.status, 200) << r.body;
        return r.json.at("items").as_object();
    };
    auto before = badges({web});
    EXPECT_EQ(before.at(web), (json::object{{"tags", json::array{}}, {"merged", false},
                                            {"sources", json::array{"web"}}, {"lifecycle", "new"}}));

    ASSERT_EQ(http.post("/api/agent/customers/" + std::to_string(wechatCustomer) + "/tag", {{"tag", "VIP"}}, admin).status,
              200);
    auto r = http.post("/api/agent/customers/merge",
                       {{"target_id", wechatCustomer}, {"source_ids", json::array{customerOf(web)}}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    // Both conversations now answer for one customer: its tags, both channels, a returning stage.
    const json::object merged{{"tags", json::array{"VIP"}}, {"merged", true},
                              {"sources", json::array{"web", "wechat_mp"}}, {"lifecycle", "repeated"}};
    auto after = badges({web, "wechat_mp:7:oX1", foreignWeb});
    EXPECT_EQ(after.at(web), merged);
    EXPECT_EQ(after.at("wechat_mp:7:oX1"), merged);
    EXPECT_FALSE(after.contains(foreignWeb)); // the same visitor id in another tenant is another tenant's

    // The next web visit of that visitor is the same customer from the start; a stage set by hand shows.
    auto again = visit("web-one");
    ASSERT_EQ(http.post("/api/agent/customers/" + std::to_string(wechatCustomer) + "/lifecycle",
                        {{"lifecycle", "member"}}, admin)
                  .status,
              200);
    auto third = badges({again});
    EXPECT_EQ(third.at(again).at("sources"), (json::array{"web", "wechat_mp"}));
    EXPECT_EQ(third.at(again).at("lifecycle"), "member");
    EXPECT_EQ(third.at(again).at("tags"), json::array{"VIP"});
}

TEST_F(CustomersTest, RoleAndTenantWalls) {
    auto sid = visit("w-a");
    const auto id = std::to_string(customerOf(sid));
    auto agent = server.login("agent1");
    auto otherAdmin = server.login("admin2");
    // Agents read the panel of conversations in their list only, and change nothing on the customer.
    EXPECT_EQ(http.get("/api/agent/sessions/" + sid + "/customer-profile", agent).status, 403);
    EXPECT_EQ(http.post("/api/agent/customers/" + id + "/tag", {{"tag", "x"}}, agent).status, 403);
    EXPECT_EQ(http.post("/api/agent/customers/" + id + "/lifecycle", {{"lifecycle", "member"}}, agent).status, 403);
    EXPECT_EQ(http.post("/api/agent/customers/merge", {{"target_id", 1}, {"source_ids", json::array{2}}}, agent).status,
              403);
    // Another tenant's administrator does not find the customer.
    EXPECT_EQ(http.get("/api/agent/customers/" + id, otherAdmin).status, 404);
    EXPECT_EQ(http.post("/api/agent/customers/" + id + "/tag", {{"tag", "x"}}, otherAdmin).status, 404);
    EXPECT_EQ(http.get("/api/agent/sessions/" + sid + "/customer-profile", otherAdmin).status, 404);
    EXPECT_EQ(http.get("/api/agent/customers/search?q=", otherAdmin).json.at("items").as_array().size(), 0u);

    auto stage = http.post("/api/agent/customers/" + id + "/lifecycle", {{"lifecycle", "member"}}, admin);
    EXPECT_EQ(stage.json.at("lifecycle").as_string(), "member");
    EXPECT_EQ(http.post("/api/agent/customers/" + id + "/lifecycle", {{"lifecycle", "vip"}}, admin).status, 400);
    auto stats = http.get("/api/agent/customers/stats", admin).json.as_object();
    EXPECT_EQ(stats.at("total").as_int64(), 1);
    EXPECT_EQ(stats.at("sources").at("web").as_int64(), 1);
}

TEST(CustomerContacts, PhonesAndAddressesInText) {
    auto c = crm::contactsIn("call 13912345678 or 021-1234567, 138001380001 is too long; Mail: Li.Lei@Example.COM");
    EXPECT_EQ(c.phones, (std::vector<std::string>{"13912345678"}));
    EXPECT_EQ(c.emails, (std::vector<std::string>{"li.lei@example.com"}));
}

} // namespace
} // namespace qvo::test

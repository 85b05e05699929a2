// Agents of the admin console: creation rules, seats, editing, avatar, enabling, password reset, and the
// role and tenant walls around them.
#include "support/test_server.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {

namespace json = boost::json;
using boost::beast::http::verb;

// A body that passes every rule. Tests change one field of it to aim at a single rule.
json::object newAgent(const std::string& username, const std::string& mobile) {
    return {{"username", username}, {"password", "secret-1"}, {"real_name", "张三"}, {"nickname", "小张"},
            {"mobile", mobile},     {"id_card", ""},          {"email", ""}};
}

// Each test gets a fresh server and the admin token of its first tenant.
class AgentsTest : public ::testing::Test {
protected:
    TestServer server;
    HttpClient http = server.http();
    std::string admin = server.login("admin");

    // Answers an empty object when the name is missing, which tests check with empty(). A token
    // can be passed to list as another admin.
    json::object findAgent(const std::string& username, const std::string& token = {}) {
        auto r = http.get("/api/admin/agents", token.empty() ? admin : token);
        EXPECT_EQ(r.status, 200) << r.body;
        for (auto& a : r.json.at("agents").as_array())
            if (a.at("username") == username.c_str()) return a.as_object();
        return {};
    }
    std::int64_t create(const std::string& username, const std::string& mobile) {
        auto r = http.post("/api/admin/agents", newAgent(username, mobile), admin);
        EXPECT_EQ(r.status, 201) << r.body;
        return r.json.at("id").as_int64();
    }
};

// The seed gives this tenant agent1 and agent2, listed in that order. No agent has a session, so
// online is false.
TEST_F(AgentsTest, ListsTheTenantsAgentsWithTheSeatLimit) {
    auto r = http.get("/api/admin/agents", admin);
    ASSERT_EQ(r.status, 200) << r.body;
    std::vector<std::string> names;
    for (auto& a : r.json.at("agents").as_array()) names.emplace_back(a.at("username").as_string());
    EXPECT_EQ(names, (std::vector<std::string>{"agent1", "agent2"}));
    EXPECT_GT(r.json.at("max_agents").as_int64(), 0);
    auto agent1 = findAgent("agent1");
    for (const char* key : {"id", "real_name", "id_card_masked", "mobile", "nickname", "email", "avatar", "online",
                            "last_login", "active"})
        EXPECT_TRUE(agent1.contains(key)) << key;
    EXPECT_EQ(agent1.at("online"), false);
}

// The id card is trimmed and the mask keeps the first 3 and last 4 characters, with a trailing x
// uppercased. So "11010519491231002x" becomes "110", 11 stars and "002X". The query then proves
// the middle digits never reach the stored column.
TEST_F(AgentsTest, CreatesAnAgentWhoCanSignInAndStoresOnlyTheMaskedIdentityCard) {
    auto body = newAgent("li_si", "13812345678");
    body["id_card"] = " 11010519491231002x ";
    body["email"] = " li@example.com ";
    auto r = http.post("/api/admin/agents", body, admin);
    ASSERT_EQ(r.status, 201) << r.body;
    auto a = findAgent("li_si");
    EXPECT_EQ(a.at("id_card_masked"), "110***********002X");
    EXPECT_EQ(a.at("email"), "li@example.com");
    EXPECT_EQ(a.at("active"), true);
    auto db = server.db();
    EXPECT_EQ(db->scalarInt("SELECT COUNT(*) FROM users WHERE id_card_masked LIKE '%1949%'").value_or(-1), 0);
    auto signIn = http.post("/api/login", {{"username", "li_si"}, {"password", "secret-1"}});
    ASSERT_EQ(signIn.status, 200) << signIn.body;
    EXPECT_EQ(signIn.json.at("role"), "agent");
}

// Each case breaks one field of an otherwise valid body, so the message is tied to that field. " x
// " trims to one character and fails the length rule.
TEST_F(AgentsTest, RefusesBadInputWithTheFormsMessages) {
    struct Case {
        const char* key;
        const char* value;
        const char* detail;
    } cases[] = {
        {"username", " x ", "账号至少 2 个字符"},
        {"username", "a b", "账号不能包含空格或控制字符"},
        {"password", "12345", "初始密码至少 6 位"},
        {"mobile", "12812345678", "请填写正确的 11 位手机号（必填）"},
        {"mobile", "1381234567", "请填写正确的 11 位手机号（必填）"},
        {"mobile", "", "请填写正确的 11 位手机号（必填）"},
        {"id_card", "11010519491231002A", "身份证号需为 18 位"},
        {"email", "a b@x.com", "电子邮箱格式不正确"},
    };
    for (const auto& c : cases) {
        auto body = newAgent("wang", "13900000001");
        body[c.key] = c.value;
        auto r = http.post("/api/admin/agents", body, admin);
        EXPECT_EQ(r.status, 400) << c.key << "=" << c.value;
        EXPECT_EQ(r.detail(), c.detail) << c.key << "=" << c.value;
    }
    // No case created the agent, so each refusal happened before any write.
    EXPECT_TRUE(findAgent("wang").empty());
}

TEST_F(AgentsTest, NamesAreUniqueOnThePlatformAndMobilesWithinTheTenant) {
    create("zhao", "13911112222");
    auto again = http.post("/api/admin/agents", newAgent("zhao", "13911113333"), admin);
    EXPECT_EQ(again.status, 409);
    EXPECT_EQ(again.detail(), "账号已存在");
    auto admin2 = server.login("admin2");
    // Sign-in names no tenant, so another tenant cannot take the same login name.
    auto name = http.post("/api/admin/agents", newAgent("zhao", "13911114444"), admin2);
    EXPECT_EQ(name.status, 409);
    EXPECT_EQ(name.detail(), "账号已存在");
    // A mobile is unique within the tenant only: another tenant's use of it is never revealed.
    auto same = http.post("/api/admin/agents", newAgent("sun", "13911112222"), admin);
    EXPECT_EQ(same.status, 409);
    EXPECT_EQ(same.detail(), "手机号已被本企业其他账号使用");
    // The second tenant may reuse a mobile the first tenant already holds.
    auto phone = http.post("/api/admin/agents", newAgent("qian", "13911112222"), admin2);
    EXPECT_EQ(phone.status, 201) << phone.body;
}

TEST_F(AgentsTest, TheSeatLimitCountsEnabledAgents) {
    {
        auto db = server.db();
        // The tenant's plan sets the seats.
        db->exec("INSERT INTO plans (code, name, max_agents) VALUES ('three', 'Three', 3)");
        db->exec("INSERT INTO subscriptions (tenant_id, plan_code) VALUES (1, 'three') ON CONFLICT (tenant_id) DO "
                 "UPDATE SET plan_code = 'three'");
    }
    // After "third" is created, the tenant sits at its limit of 3, so the next creation is refused
    // with 400.
    auto third = create("third", "13700000003");
    auto full = http.post("/api/admin/agents", newAgent("fourth", "13700000004"), admin);
    EXPECT_EQ(full.status, 400);
    EXPECT_NE(full.detail().find("座席数量已达套餐上限（3 个）"), std::string::npos) << full.detail();
    // Disabling one frees its seat; enabling it again needs a free seat.
    ASSERT_EQ(http.post("/api/admin/agents/" + std::to_string(third) + "/toggle", json::object{}, admin).status, 200);
    auto fourth = http.post("/api/admin/agents", newAgent("fourth", "13700000004"), admin);
    ASSERT_EQ(fourth.status, 201) << fourth.body;
    // "fourth" took the seat that disabling "third" freed, so re-enabling "third" fails.
    EXPECT_EQ(http.post("/api/admin/agents/" + std::to_string(third) + "/toggle", json::object{}, admin).status, 400);
    EXPECT_EQ(http.get("/api/admin/agents", admin).json.at("max_agents"), 3);
}

// An edit body without id_card keeps the stored mask, here "110" plus 11 stars plus "0021". The
// mobile is trimmed.
TEST_F(AgentsTest, EditingWithoutAnIdentityCardKeepsTheRegisteredOne) {
    auto body = newAgent("sun", "13600000001");
    body["id_card"] = "110105194912310021";
    ASSERT_EQ(http.post("/api/admin/agents", body, admin).status, 201);
    auto id = std::to_string(findAgent("sun").at("id").as_int64());
    auto r = http.put("/api/admin/agents/" + id,
                      {{"nickname", "小孙"}, {"mobile", " 13600000002 "}, {"real_name", "孙七"}, {"email", ""}}, admin);
    ASSERT_EQ(r.status, 200) << r.body;
    auto a = findAgent("sun");
    EXPECT_EQ(a.at("nickname"), "小孙");
    EXPECT_EQ(a.at("mobile"), "13600000002");
    EXPECT_EQ(a.at("id_card_masked"), "110***********0021");
    // Mobile validation applies to edits as well as creation.
    auto bad = http.put("/api/admin/agents/" + id, {{"nickname", "x"}, {"mobile", "123"}}, admin);
    EXPECT_EQ(bad.detail(), "请填写正确的 11 位手机号（必填）");
}

// Disabling and a password reset both invalidate tokens already issued (401). A disabled account
// gets 403 at sign-in, while a wrong password gets 400.
TEST_F(AgentsTest, DisablingAndResettingSignTheAgentOutEverywhere) {
    auto agentToken = server.login("agent1");
    auto id = std::to_string(findAgent("agent1").at("id").as_int64());
    auto off = http.post("/api/admin/agents/" + id + "/toggle", json::object{}, admin);
    ASSERT_EQ(off.status, 200) << off.body;
    EXPECT_EQ(off.json.at("active"), false);
    EXPECT_EQ(http.get("/api/profile/me", agentToken).status, 401);
    EXPECT_EQ(http.post("/api/login", {{"username", "agent1"}, {"password", TestServer::kPassword}}).status, 403);
    ASSERT_EQ(http.post("/api/admin/agents/" + id + "/toggle", json::object{}, admin).json.at("active"), true);

    agentToken = server.login("agent1");
    EXPECT_EQ(http.post("/api/admin/agents/" + id + "/reset-password", {{"password", "12345"}}, admin).detail(),
              "新密码至少 6 位");
    ASSERT_EQ(http.post("/api/admin/agents/" + id + "/reset-password", {{"password", "new-pass-9"}}, admin).status, 200);
    EXPECT_EQ(http.get("/api/profile/me", agentToken).status, 401);
    EXPECT_EQ(http.post("/api/login", {{"username", "agent1"}, {"password", "new-pass-9"}}).status, 200);
    EXPECT_EQ(http.post("/api/login", {{"username", "agent1"}, {"password", TestServer::kPassword}}).status, 400);
}

// Toggling the only enabled admin is refused with 409, and that admin stays signed in.
TEST_F(AgentsTest, TheLastEnabledAdministratorCannotBeDisabled) {
    auto me = http.get("/api/profile/me", admin).json.at("id").as_int64();
    auto r = http.post("/api/admin/agents/" + std::to_string(me) + "/toggle", json::object{}, admin);
    EXPECT_EQ(r.status, 409);
    EXPECT_EQ(r.detail(), "不能停用本企业最后一个启用的管理员");
    EXPECT_EQ(http.get("/api/profile/me", admin).status, 200);
}

// Across tenants every write answers 404, not 403, so the second admin cannot learn that the id
// exists. The final check proves nothing changed.
TEST_F(AgentsTest, AgentsGet403AndOtherTenantsSeeNothing) {
    auto agentToken = server.login("agent1");
    EXPECT_EQ(http.get("/api/admin/agents", agentToken).status, 403);
    EXPECT_EQ(http.post("/api/admin/agents", newAgent("sneaky", "13500000001"), agentToken).status, 403);

    auto admin2 = server.login("admin2");
    auto list2 = http.get("/api/admin/agents", admin2);
    ASSERT_EQ(list2.status, 200);
    for (auto& a : list2.json.at("agents").as_array()) EXPECT_EQ(a.at("username"), "agent3");
    auto id = std::to_string(findAgent("agent1").at("id").as_int64());
    EXPECT_EQ(http.put("/api/admin/agents/" + id, {{"nickname", "x"}, {"mobile", "13500000002"}}, admin2).status, 404);
    EXPECT_EQ(http.post("/api/admin/agents/" + id + "/toggle", json::object{}, admin2).status, 404);
    EXPECT_EQ(http.post("/api/admin/agents/" + id + "/reset-password", {{"password", "hijack-1"}}, admin2).status, 404);
    EXPECT_EQ(http.post("/api/admin/agents/" + id + "/avatar", {{"avatar", ""}}, admin2).status, 404);
    EXPECT_EQ(findAgent("agent1").at("active"), true);
}

// Builds one form part named "file" and writes the matching Content-Type, boundary included, into
// contentType.
std::string multipart(const std::string& fileName, const std::string& content, std::string& contentType) {
    const std::string boundary = "----qvo-test-boundary";
    contentType = "multipart/form-data; boundary=" + boundary;
    return "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + content + "\r\n--" + boundary + "--\r\n";
}

// The 8-byte PNG signature and an IHDR chunk are what the type sniffing needs to see.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x02\0\0\0", 29);

// The type comes from the content, not the file name: HTML named face.png is refused. An avatar
// must name an existing upload of this tenant, and an empty value clears it.
TEST_F(AgentsTest, AvatarsAreUploadedImagesOnly) {
    std::string type;
    auto upload = [&](const std::string& folder, const std::string& name, const std::string& content) {
        std::string ct;
        auto body = multipart(name, content, ct);
        return http.request(verb::post, "/api/upload?folder=" + folder, body,
                            {{"Content-Type", ct}, {"Authorization", "Bearer " + admin}});
    };
    auto good = upload("avatar", "face.png", kPng + std::string(64, '\0'));
    ASSERT_EQ(good.status, 200) << good.body;
    std::string url(good.json.at("url").as_string());
    EXPECT_EQ(url.rfind("/api/uploads/", 0), 0u);

    auto html = upload("avatar", "face.png", "<html><script>alert(1)</script></html>");
    EXPECT_EQ(html.status, 400);
    EXPECT_EQ(html.detail(), "请选择图片文件（PNG、JPEG、GIF、WEBP）");
    // The signature bytes push the body just past 5 MiB, so the size limit answers 413.
    auto big = upload("avatar", "big.png", kPng + std::string(5 * 1024 * 1024, '\0'));
    EXPECT_EQ(big.status, 413);
    EXPECT_EQ(big.detail(), "图片不能超过 5MB");
    // A folder that steps outside the upload area is refused.
    EXPECT_EQ(upload("../etc", "face.png", kPng).status, 400);

    auto id = std::to_string(findAgent("agent2").at("id").as_int64());
    ASSERT_EQ(http.post("/api/admin/agents/" + id + "/avatar", {{"avatar", url}}, admin).status, 200);
    EXPECT_EQ(findAgent("agent2").at("avatar"), url.c_str());
    EXPECT_EQ(http.post("/api/admin/agents/" + id + "/avatar", {{"avatar", "javascript:alert(1)"}}, admin).status, 400);
    EXPECT_EQ(http.post("/api/admin/agents/" + id + "/avatar", {{"avatar", "/api/uploads/nope.png"}}, admin).status, 400);
    // Another tenant's image is not this tenant's avatar.
    std::string ct;
    const auto theirsBody = multipart("face.png", kPng + std::string(64, '\0'), ct);
    auto theirs = http.request(verb::post, "/api/upload?folder=avatar", theirsBody,
                               {{"Content-Type", ct}, {"Authorization", "Bearer " + server.login("admin2")}});
    ASSERT_EQ(theirs.status, 200) << theirs.body;
    // An upload URL from the second tenant is refused as this tenant's avatar.
    EXPECT_EQ(http.post("/api/admin/agents/" + id + "/avatar", {{"avatar", theirs.json.at("url")}}, admin).status, 400);
    ASSERT_EQ(http.post("/api/admin/agents/" + id + "/avatar", {{"avatar", ""}}, admin).status, 200);
    EXPECT_EQ(findAgent("agent2").at("avatar"), "");
}

} // namespace
} // namespace qvo::test

// Agent groups: create, edit, members and leader, delete, and the role and tenant walls.
#include "support/test_server.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {

namespace json = boost::json;

// Each test gets a fresh server signed in as the first tenant's admin.
class GroupsTest : public ::testing::Test {
protected:
    TestServer server;
    HttpClient http = server.http();
    std::string admin = server.login("admin");

    // Reads tenant 1 users directly and answers 0 when the name is missing.
    std::int64_t userId(const std::string& username) {
        auto db = server.db();
        return db->scalarInt("SELECT id FROM users WHERE username = ? AND tenant_id = 1", username).value_or(0);
    }
    // Answers an empty object when no group has that name.
    json::object group(const std::string& name, const std::string& token = {}) {
        auto r = http.get("/api/groups", token.empty() ? admin : token);
        EXPECT_EQ(r.status, 200) << r.body;
        for (auto& g : r.json.at("items").as_array())
            if (g.at("name") == name.c_str()) return g.as_object();
        return {};
    }
    // The leader defaults to JSON null, meaning no leader.
    std::int64_t create(const std::string& name, json::value leader = nullptr) {
        auto r = http.post("/api/groups", {{"name", name}, {"description", "说明"}, {"leader_id", leader}}, admin);
        EXPECT_EQ(r.status, 201) << r.body;
        return r.json.at("id").as_int64();
    }
};

// The name is stored trimmed, because the group is found as "售后组". Each members post replaces the
// whole list.
TEST_F(GroupsTest, CreatesWithLeaderAndSetsTheCompleteMemberList) {
    auto agent1 = userId("agent1");
    auto agent2 = userId("agent2");
    auto id = create(" 售后组 ", agent1);
    auto members = "/api/groups/" + std::to_string(id) + "/members";
    ASSERT_EQ(http.post(members, {{"user_ids", json::array{agent1, agent2}}}, admin).status, 200);
    auto g = group("售后组");
    EXPECT_EQ(g.at("leader_id"), agent1);
    EXPECT_EQ(g.at("active"), true);
    ASSERT_EQ(g.at("members").as_array().size(), 2u);
    EXPECT_EQ(g.at("members").as_array()[0].at("status"), "offline"); // no workbench open
    EXPECT_TRUE(g.at("members").as_array()[0].as_object().contains("nickname"));

    // The list is complete: agent1 (the leader) leaves, so the group has no leader any more.
    ASSERT_EQ(http.post(members, {{"user_ids", json::array{agent2}}}, admin).status, 200);
    g = group("售后组");
    EXPECT_EQ(g.at("members").as_array().size(), 1u);
    EXPECT_TRUE(g.at("leader_id").is_null());
    // An agent belongs to one group: joining another moves it.
    auto other = create("海外组");
    ASSERT_EQ(http.post("/api/groups/" + std::to_string(other) + "/members", {{"user_ids", json::array{agent2}}}, admin)
                  .status,
              200);
    EXPECT_TRUE(group("售后组").at("members").as_array().empty());
    // An empty list empties the group.
    ASSERT_EQ(http.post("/api/groups/" + std::to_string(other) + "/members", {{"user_ids", json::array{}}}, admin)
                  .status,
              200);
    auto db = server.db();
    // Emptying the group leaves agent2's group_id NULL, so scalarInt has no value.
    EXPECT_FALSE(db->scalarInt("SELECT group_id FROM users WHERE id = ?", agent2).has_value());
}

// Deleting a group ungroups its members. A second delete finds nothing and answers 404.
TEST_F(GroupsTest, EditsAndDeletesAndMembersBecomeUngrouped) {
    auto id = create("A组");
    auto path = "/api/groups/" + std::to_string(id);
    ASSERT_EQ(http.put(path, {{"name", "B组"}, {"description", ""}, {"leader_id", nullptr}}, admin).status, 200);
    EXPECT_FALSE(group("B组").empty());
    ASSERT_EQ(http.post(path + "/members", {{"user_ids", json::array{userId("agent1")}}}, admin).status, 200);
    ASSERT_EQ(http.del(path, admin).status, 200);
    EXPECT_TRUE(group("B组").empty());
    auto db = server.db();
    EXPECT_FALSE(db->scalarInt("SELECT group_id FROM users WHERE id = ?", userId("agent1")).has_value());
    EXPECT_EQ(http.del(path, admin).status, 404);
}

// The cases cover a blank name, 33 characters (one over the limit), a duplicate (409) and a leader
// outside the tenant.
TEST_F(GroupsTest, RefusesBadInput) {
    create("售前组");
    struct Case {
        json::object body;
        unsigned status;
        const char* detail;
    } cases[] = {
        {{{"name", "  "}}, 400, "请填写分组名称"},
        {{{"name", std::string(33, 'x')}}, 400, "分组名称不能超过 32 个字符"},
        {{{"name", "售前组"}}, 409, "分组名称已存在"},
        {{{"name", "新组"}, {"leader_id", 999999}}, 400, "组长必须是本企业的坐席"},
    };
    for (auto& c : cases) {
        auto r = http.post("/api/groups", c.body, admin);
        EXPECT_EQ(r.status, c.status) << json::serialize(c.body);
        EXPECT_EQ(r.detail(), c.detail) << json::serialize(c.body);
    }
    auto id = create("X组");
    auto members = "/api/groups/" + std::to_string(id) + "/members";
    // user_ids must be a JSON array, and an admin cannot be made a member.
    EXPECT_EQ(http.post(members, {{"user_ids", "1,2"}}, admin).status, 400);
    EXPECT_EQ(http.post(members, {{"user_ids", json::array{userId("admin")}}}, admin).status, 400);
}

TEST_F(GroupsTest, AgentsGet403AndTheSecondTenantCannotSeeOrChangeTheFirstsGroups) {
    auto id = create("一组", userId("agent1"));
    auto path = "/api/groups/" + std::to_string(id);
    auto agent = server.login("agent1");
    EXPECT_EQ(http.get("/api/groups", agent).status, 403);
    EXPECT_EQ(http.post("/api/groups", {{"name", "x"}}, agent).status, 403);

    auto admin2 = server.login("admin2");
    // The second tenant's list is empty, and its writes to the first tenant's group answer 404.
    EXPECT_TRUE(http.get("/api/groups", admin2).json.at("items").as_array().empty());
    EXPECT_EQ(http.put(path, {{"name", "改名"}}, admin2).status, 404);
    EXPECT_EQ(http.post(path + "/members", {{"user_ids", json::array{}}}, admin2).status, 404);
    EXPECT_EQ(http.del(path, admin2).status, 404);
    // Nor can it put the first tenant's agents into its own group or make them leaders.
    auto own = http.post("/api/groups", {{"name", "二组"}, {"leader_id", userId("agent1")}}, admin2);
    EXPECT_EQ(own.status, 400);
    auto ownId = http.post("/api/groups", {{"name", "二组"}}, admin2).json.at("id").as_int64();
    EXPECT_EQ(http.post("/api/groups/" + std::to_string(ownId) + "/members", {{"user_ids", json::array{userId("agent1")}}},
                        admin2)
                  .status,
              400);
    EXPECT_FALSE(group("一组").empty());
}

} // namespace
} // namespace qvo::test

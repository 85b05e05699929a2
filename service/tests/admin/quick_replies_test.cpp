// Quick replies: the admin calls (create, edit, switch, move, categories, bulk, defaults), the
// workbench's grouped list and use counter, and the role and tenant walls.
#include "support/test_server.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {

namespace json = boost::json;

// Each TEST_F gets its own fixture, so every test starts on a fresh server. Members initialise in
// declaration order, so server must stay above http and admin, which both call into it.
class QuickRepliesTest : public ::testing::Test {
protected:
    TestServer server;
    HttpClient http = server.http();
    std::string admin = server.login("admin");

    // Creates an active reply as the fixture's admin and returns the new id, which later paths are
    // built from. The 201 check makes a failed create show up at the caller's line instead of as a
    // confusing id later.
    std::int64_t add(const std::string& category, const std::string& title, const std::string& content = "内容") {
        auto r = http.post("/api/agent/quick-replies",
                           {{"id", 0}, {"category", category}, {"title", title}, {"content", content}, {"active", true}},
                           admin);
        EXPECT_EQ(r.status, 201) << r.body;
        return r.json.at("id").as_int64();
    }
    // "category/title" of every reply in display order.
    std::vector<std::string> order(const std::string& token = {}) {
        // An empty token falls back to the fixture's admin. The all=1 listing returns a flat array
        // that includes inactive replies, unlike the workbench's grouped object, so it shows the
        // full display order.
        auto r = http.get("/api/agent/quick-replies?all=1", token.empty() ? admin : token);
        EXPECT_EQ(r.status, 200) << r.body;
        std::vector<std::string> out;
        for (auto& q : r.json.as_array())
            out.push_back(std::string(q.at("category").as_string()) + "/" + std::string(q.at("title").as_string()));
        return out;
    }
    // Names come back in the server's stored category order. With markStock, a name whose custom
    // flag is false gets a trailing "*", so a test can tell categories that exist only on rows
    // from ones in the stored order.
    std::vector<std::string> categoryNames(bool markStock = false) {
        std::vector<std::string> out;
        auto r = http.get("/api/agent/quick-replies/categories", admin);
        for (auto& c : r.json.at("items").as_array())
            out.push_back(std::string(c.at("name").as_string()) + (markStock && !c.at("custom").as_bool() ? "*" : ""));
        return out;
    }
};

TEST_F(QuickRepliesTest, NewRepliesGoToTheEndOfTheirCategoryAndMoveWithinIt) {
    add("问候", "a");
    auto b = add("问候", "b");
    add("售后", "c");
    auto d = add("问候", "d");
    // d was created after c, yet it lists before the whole 售后 category. Listing goes by category
    // first, then by position inside the category.
    EXPECT_EQ(order(), (std::vector<std::string>{"问候/a", "问候/b", "问候/d", "售后/c"}));
    // dir -1 swaps d with its upper neighbour b only, so a stays first.
    ASSERT_EQ(http.post("/api/agent/quick-replies/" + std::to_string(d) + "/move", {{"dir", -1}}, admin).status, 200);
    EXPECT_EQ(order(), (std::vector<std::string>{"问候/a", "问候/d", "问候/b", "售后/c"}));
    // After the swap b is the last reply of 问候. Moving it down would cross into 售后, so the call
    // reports moved false instead of failing.
    auto edge = http.post("/api/agent/quick-replies/" + std::to_string(b) + "/move", {{"dir", 1}}, admin);
    EXPECT_EQ(edge.json.at("moved"), false);
    // Only one step up or down is accepted; a dir of 2 is refused with 400 rather than moving two
    // places.
    EXPECT_EQ(http.post("/api/agent/quick-replies/" + std::to_string(b) + "/move", {{"dir", 2}}, admin).status, 400);
}

TEST_F(QuickRepliesTest, EditingSwitchingDeletingAndCountingUses) {
    auto id = add("问候", "hello", "您好");
    auto path = "/api/agent/quick-replies/" + std::to_string(id);
    // A full PUT sets category, title, content, sort and active in one call.
    ASSERT_EQ(http.put(path, {{"category", "问候"}, {"title", "hi"}, {"content", "你好"}, {"sort", 0}, {"active", true}},
                       admin)
                  .status,
              200);
    // A PUT carrying only active leaves the other fields as the previous call set them, as the
    // checks below confirm.
    ASSERT_EQ(http.put(path, {{"active", false}}, admin).status, 200);
    auto all = http.get("/api/agent/quick-replies?all=1", admin).json.as_array();
    ASSERT_EQ(all.size(), 1u);
    EXPECT_EQ(all[0].at("title"), "hi");
    EXPECT_EQ(all[0].at("content"), "你好");
    EXPECT_EQ(all[0].at("active"), false);

    // The workbench sees active replies only, grouped by category.
    auto agent = server.login("agent1");
    // With its only reply switched off, the workbench list is an empty object. Using that reply
    // answers 404, as if it did not exist.
    EXPECT_TRUE(http.get("/api/agent/quick-replies", agent).json.as_object().empty());
    EXPECT_EQ(http.post(path + "/use", json::object{}, agent).status, 404);
    ASSERT_EQ(http.put(path, {{"active", true}}, admin).status, 200);
    auto grouped = http.get("/api/agent/quick-replies", agent).json.as_object();
    ASSERT_TRUE(grouped.contains("问候"));
    EXPECT_EQ(grouped.at("问候").as_array()[0].at("content"), "你好");
    // Using a reply returns its content and raises usage_count, which goes from 0 to 1 here.
    auto used = http.post(path + "/use", json::object{}, agent);
    EXPECT_EQ(used.json.at("content"), "你好");
    EXPECT_EQ(http.get("/api/agent/quick-replies?all=1", admin).json.as_array()[0].at("usage_count"), 1);

    ASSERT_EQ(http.del(path, admin).status, 200);
    EXPECT_TRUE(order().empty());
    // The second delete finds nothing and answers 404 rather than 200.
    EXPECT_EQ(http.del(path, admin).status, 404);
}

TEST_F(QuickRepliesTest, RefusesBadReplies) {
    struct Case {
        json::object body;
        const char* detail;
    } cases[] = {
        {{{"category", " "}, {"content", "x"}}, "请填写分类名称"},
        {{{"category", "a"}, {"content", "  "}}, "请填写话术内容"},
        {{{"category", "a"}, {"title", std::string(65, 'x')}, {"content", "x"}}, "标题不能超过 64 个字符"},
        {{{"category", "a"}, {"content", std::string(2001, 'x')}},
         "话术内容不能超过 2000 个字符"},
    };
    // Each case breaks exactly one rule and must get 400 with that rule's exact message. A
    // category or content of spaces only counts as missing.
    for (auto& c : cases) {
        auto r = http.post("/api/agent/quick-replies", c.body, admin);
        EXPECT_EQ(r.status, 400);
        EXPECT_EQ(r.detail(), c.detail);
    }
    // 2 000 Chinese characters are 6 000 bytes and still fit.
    std::string chinese;
    for (int i = 0; i < 2000; ++i) chinese += "话";
    // Against the 2001-byte ASCII case above, this shows the 2000 limit counts characters, not
    // bytes.
    EXPECT_EQ(http.post("/api/agent/quick-replies", {{"category", "a"}, {"content", chinese}}, admin).status, 201);
}

TEST_F(QuickRepliesTest, CategoryOrderStockCategoriesRenameMergeAndDelete) {
    add("甲", "1");
    add("乙", "2");
    add("丙", "3");
    // Typed as new names, all three joined the stored order; a category on old rows only is "stock".
    server.db()->exec("INSERT INTO quick_replies (tenant_id, category, title, content) VALUES (1, '旧', '4', 'x')");
    EXPECT_EQ(categoryNames(true), (std::vector<std::string>{"甲", "乙", "丙", "旧*"}));
    ASSERT_EQ(http.put("/api/agent/quick-replies/categories/order", {{"names", json::array{"旧", "丙", "甲", "乙"}}}, admin)
                  .status,
              200);
    // Once the saved order names 旧, it is no longer marked stock.
    EXPECT_EQ(categoryNames(true), (std::vector<std::string>{"旧", "丙", "甲", "乙"}));
    // Replies list in category order, so the reply under 旧 now comes first.
    EXPECT_EQ(order().front(), "旧/4");

    auto renamed = http.put("/api/agent/quick-replies/categories/%E4%B8%99", {{"name", "丁"}}, admin);
    ASSERT_EQ(renamed.status, 200) << renamed.body;
    // Renaming to a name no category uses reports merged false, plus the number of replies that
    // changed category.
    EXPECT_EQ(renamed.json.at("merged"), false);
    EXPECT_EQ(renamed.json.at("moved"), 1);
    // Renaming onto the existing name 甲 merges: the source name disappears from the category list,
    // and its replies join 甲.
    auto merged = http.put("/api/agent/quick-replies/categories/%E4%B8%81", {{"name", "甲"}}, admin);
    EXPECT_EQ(merged.json.at("merged"), true);
    EXPECT_EQ(categoryNames(), (std::vector<std::string>{"旧", "甲", "乙"}));
    // Merged replies keep their place after the target's own, so 甲/1 stays ahead of 甲/3.
    EXPECT_EQ(order(), (std::vector<std::string>{"旧/4", "甲/1", "甲/3", "乙/2"}));
    EXPECT_EQ(http.put("/api/agent/quick-replies/categories/%E7%94%B2", {{"name", "甲"}}, admin).status, 400);

    // In move mode, replies go to the target given in to and none are deleted. In delete mode,
    // replies are deleted with the category, so removed counts every reply the category held at
    // that point.
    auto moved = http.del("/api/agent/quick-replies/categories/%E7%94%B2?mode=move&to=%E4%B9%99", admin);
    ASSERT_EQ(moved.status, 200) << moved.body;
    EXPECT_EQ(moved.json.at("moved"), 2);
    EXPECT_EQ(moved.json.at("removed"), 0);
    auto removed = http.del("/api/agent/quick-replies/categories/%E4%B9%99?mode=delete", admin);
    EXPECT_EQ(removed.json.at("removed"), 3);
    EXPECT_EQ(order(), (std::vector<std::string>{"旧/4"}));
    // Move mode without a target gets a message asking for one. An unknown mode is 400, and a
    // category name no row uses is 404.
    EXPECT_EQ(http.del("/api/agent/quick-replies/categories/%E6%97%A7?mode=move", admin).detail(), "请选择迁移目标分类");
    EXPECT_EQ(http.del("/api/agent/quick-replies/categories/%E6%97%A7?mode=drop", admin).status, 400);
    EXPECT_EQ(http.del("/api/agent/quick-replies/categories/none?mode=delete", admin).status, 404);

    // A new empty category is trimmed before storing, so the untrimmed duplicate in the next call
    // conflicts with 409. The new name goes to the end of the order.
    ASSERT_EQ(http.post("/api/agent/quick-replies/categories", {{"name", " 空分类 "}}, admin).status, 200);
    EXPECT_EQ(http.post("/api/agent/quick-replies/categories", {{"name", "空分类"}}, admin).status, 409);
    EXPECT_EQ(categoryNames().back(), "空分类");
}

TEST_F(QuickRepliesTest, BulkMoveAndDeleteTouchOnlyTheCallersReplies) {
    auto a = add("甲", "a");
    auto b = add("甲", "b");
    auto c = add("乙", "c");
    auto admin2 = server.login("admin2");
    auto foreign = http.post("/api/agent/quick-replies", {{"category", "甲"}, {"title", "x"}, {"content", "x"}}, admin2)
                       .json.at("id")
                       .as_int64();
    // The foreign id belongs to admin2, whom the tenant walls test shows sees none of admin's
    // replies. It is skipped without an error, so moved counts 2. Moved replies are appended after
    // 乙's own reply, in the order their ids were listed.
    auto moved = http.post("/api/agent/quick-replies/bulk-move", {{"ids", json::array{a, b, foreign}}, {"to", "乙"}}, admin);
    EXPECT_EQ(moved.json.at("moved"), 2);
    EXPECT_EQ(order(), (std::vector<std::string>{"乙/c", "乙/a", "乙/b"}));
    auto deleted = http.post("/api/agent/quick-replies/bulk-delete", {{"ids", json::array{a, c, foreign}}}, admin);
    // Of the three ids, only the caller's two are deleted; admin2's reply survives, as
    // order(admin2) shows.
    EXPECT_EQ(deleted.json.at("deleted"), 2);
    EXPECT_EQ(order(), (std::vector<std::string>{"乙/b"}));
    EXPECT_EQ(order(admin2), (std::vector<std::string>{"甲/x"}));
    EXPECT_EQ(http.post("/api/agent/quick-replies/bulk-delete", {{"ids", json::array{}}}, admin).status, 400);
}

TEST_F(QuickRepliesTest, DefaultsLoadOnceAndOnlyIntoAnEmptyTenant) {
    // Seeding puts more than five replies into an empty tenant. A second call finds the tenant no
    // longer empty and reports seeded 0.
    auto first = http.post("/api/agent/quick-replies/seed-default", json::object{}, admin);
    ASSERT_EQ(first.status, 200);
    EXPECT_GT(first.json.at("seeded").as_int64(), 5);
    EXPECT_EQ(http.post("/api/agent/quick-replies/seed-default", json::object{}, admin).json.at("seeded"), 0);
    EXPECT_FALSE(categoryNames().empty());
}

TEST_F(QuickRepliesTest, RoleAndTenantWalls) {
    auto id = add("甲", "a");
    auto path = "/api/agent/quick-replies/" + std::to_string(id);
    auto agent = server.login("agent1");
    // An agent is refused every admin call with 403, including the all=1 listing, even though it
    // may read the grouped list.
    EXPECT_EQ(http.get("/api/agent/quick-replies?all=1", agent).status, 403);
    EXPECT_EQ(http.post("/api/agent/quick-replies", {{"category", "x"}, {"content", "x"}}, agent).status, 403);
    EXPECT_EQ(http.put(path, {{"active", false}}, agent).status, 403);
    EXPECT_EQ(http.post("/api/agent/quick-replies/seed-default", json::object{}, agent).status, 403);

    auto admin2 = server.login("admin2");
    EXPECT_TRUE(order(admin2).empty());
    EXPECT_TRUE(http.get("/api/agent/quick-replies/categories", admin2).json.at("items").as_array().empty());
    // A reply of another tenant answers 404 rather than 403, so its existence is not revealed.
    EXPECT_EQ(http.put(path, {{"active", false}}, admin2).status, 404);
    EXPECT_EQ(http.del(path, admin2).status, 404);
    EXPECT_EQ(http.post(path + "/move", {{"dir", 1}}, admin2).status, 404);
    EXPECT_EQ(http.post(path + "/use", json::object{}, server.login("agent3")).status, 404);
    EXPECT_EQ(http.put("/api/agent/quick-replies/categories/%E7%94%B2", {{"name", "夺"}}, admin2).status, 404);
    EXPECT_EQ(http.del("/api/agent/quick-replies/categories/%E7%94%B2?mode=delete", admin2).status, 404);
    // None of the refused calls changed the admin's reply.
    EXPECT_EQ(order(), (std::vector<std::string>{"甲/a"}));
}

} // namespace
} // namespace qvo::test

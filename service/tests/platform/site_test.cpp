// Site texts: saved per page as checked plain-text values, served publicly as JSON data (markup an
// operator typed stays text), empty values keep the page's defaults, and a reset drops what was saved.
#include "support/test_server.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {

namespace json = boost::json;

TEST(PlatformSite, SavedTextsAreServedAsDataAndResetDropsThem) {
    TestServer server;
    auto http = server.http();
    const auto root = server.login("root");
    auto pages = http.get("/api/admin/site-pages", root);
    ASSERT_EQ(pages.status, 200u);
    bool sawEnglish = false;
    for (const auto& p : pages.json.at("items").as_array()) {
        const std::string key(p.at("page_key").as_string());
        // Each page key starts with its language and an underscore, for example lang zh gives zh_.
        EXPECT_EQ(key.substr(0, 3), std::string(p.at("lang").as_string()) + "_");
        sawEnglish |= p.at("lang") == "en";
        // A fresh server has nothing saved yet.
        EXPECT_FALSE(p.at("customized").as_bool());
    }
    EXPECT_TRUE(sawEnglish);

    const std::string script = "<script>alert(1)</script>";
    // Mixes markup, an empty field, a card without desc, and a key no page field matches.
    json::object content{{"hero_title", script},
                         {"hero_subtitle", ""},
                         {"features", json::array{json::object{{"icon", "⭐"}, {"title", "<img src=x onerror=alert(1)>"}}}},
                         {"unknown", "dropped"}};
    auto r = http.put("/api/admin/site-pages/zh_index", {{"title", "首页"}, {"content", content}}, root);
    ASSERT_EQ(r.status, 200u) << r.body;
    // Customized because at least one field, hero_title, is non-empty.
    EXPECT_TRUE(r.json.at("customized").as_bool());

    // Read without a token, as the public site does.
    auto pub = http.get("/api/site/pages/zh_index");
    ASSERT_EQ(pub.status, 200u);
    EXPECT_NE(pub.header("content-type").find("application/json"), std::string::npos);
    EXPECT_EQ(pub.header("x-content-type-options"), "nosniff");
    const auto& served = pub.json.at("content").as_object();
    EXPECT_EQ(served.at("hero_title").as_string(), script) << "kept as text, for the page to insert as text";
    EXPECT_FALSE(served.contains("hero_subtitle")) << "an empty field keeps the built-in text";
    EXPECT_FALSE(served.contains("unknown"));
    const auto& card = served.at("features").as_array().at(0).as_object();
    // The card was saved with only icon and title; desc is filled in as empty.
    EXPECT_EQ(card.at("desc").as_string(), "") << "cards carry all three texts";
    // The value parses back to the script text above, yet the raw sequence never appears, so the
    // JSON writer must escape the angle bracket.
    EXPECT_EQ(pub.body.find("<script>"), std::string::npos) << "no raw markup in the JSON body";

    // Wrong types, a faq item that is a bare string, and a 201-character title are each refused
    // with 400.
    for (const auto& bad : {json::object{{"hero_title", 5}}, json::object{{"features", "x"}},
                            json::object{{"faq", json::array{"q"}}}, json::object{{"hero_title", std::string(201, 'a')}}})
        EXPECT_EQ(http.put("/api/admin/site-pages/zh_index", {{"content", bad}}, root).status, 400u) << json::serialize(bad);
    // An unknown page key is 404.
    EXPECT_EQ(http.put("/api/admin/site-pages/zh_nothing", {{"content", json::object{}}}, root).status, 404u);

    // All fields empty: still saved, but nothing replaces the defaults.
    r = http.put("/api/admin/site-pages/en_about", {{"title", "About us"}, {"content", {{"title", ""}, {"body", ""}}}}, root);
    ASSERT_EQ(r.status, 200u);
    // Saved, but not customized, because every field is empty.
    EXPECT_FALSE(r.json.at("customized").as_bool());

    ASSERT_EQ(http.post("/api/admin/site-pages/zh_index/reset", json::object{}, root).status, 200u);
    // After reset the public content is an empty object, so the page shows its defaults.
    EXPECT_TRUE(http.get("/api/site/pages/zh_index").json.at("content").as_object().empty());
    const auto after = http.get("/api/admin/site-pages", root);
    for (const auto& p : after.json.at("items").as_array())
        if (p.at("page_key") == "zh_index") EXPECT_FALSE(p.at("customized").as_bool());
}

} // namespace
} // namespace qvo::test

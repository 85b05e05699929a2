/*
 * Checks the app version endpoint. Anyone can read a platform's record with no token, and a root
 * login publishes it by PUT, which replaces that platform's record. The first test reads the empty
 * record, its caching and cross-origin headers, then publishes twice and reads the result back.
 * The second test sends bad platforms, missing or weaker logins and malformed fields, then
 * confirms that nothing was stored.
 */
#include "support/test_server.h"

#include <gtest/gtest.h>

namespace qvo::test {

TEST(AppVersion, PublicReadAndSuperadminPublish) {
    TestServer server;
    auto http = server.http();

    // Nothing published: an empty record, no token needed, never cached.
    auto empty = http.get("/api/app/version?platform=android");
    ASSERT_EQ(empty.status, 200) << empty.body;
    // With nothing published, the answer is 200 with all four fields as empty strings rather than
    // a not-found status.
    EXPECT_EQ(empty.json, (boost::json::value{{"version", ""}, {"notes", ""}, {"apk_url", ""}, {"download_page", ""}}));
    EXPECT_EQ(empty.headers["cache-control"], "no-store");
    // The mobile host's page is not served by this service: public data answers any origin.
    auto crossOrigin = http.request(boost::beast::http::verb::get, "/api/app/version?platform=android", "",
                                    {{"Origin", "http://localhost"}});
    // This checks only that an allow-origin header is present, not its value.
    EXPECT_FALSE(crossOrigin.headers["access-control-allow-origin"].empty());

    const std::string root = server.login("root");
    boost::json::object record{{"platform", "android"},
                               {"version", "1.5.0"},
                               {"notes", "修复若干问题"},
                               {"apk_url", "https://cdn.example.com/quelvo-1.5.0.apk"},
                               {"download_page", ""}};
    auto put = http.put("/api/app/version", record, root);
    ASSERT_EQ(put.status, 200) << put.body;
    record["version"] = "1.5.1";
    // Only version changes in the second PUT. The later read shows 1.5.1 with the first notes and
    // apk_url, because the record still carries them.
    ASSERT_EQ(http.put("/api/app/version", record, root).status, 200); // replaces, never duplicates

    auto got = http.get("/api/app/version?platform=android");
    ASSERT_EQ(got.status, 200);
    EXPECT_EQ(got.json.at("version"), "1.5.1");
    EXPECT_EQ(got.json.at("notes"), "修复若干问题");
    EXPECT_EQ(got.json.at("apk_url"), "https://cdn.example.com/quelvo-1.5.0.apk");
    // Records are kept per platform, so ios is still empty.
    EXPECT_EQ(http.get("/api/app/version?platform=ios").json.at("version"), "");
}

TEST(AppVersion, RefusesBadInputAndOtherRoles) {
    TestServer server;
    auto http = server.http();
    const std::string root = server.login("root");
    const boost::json::object good{{"platform", "android"}, {"version", "1.5.0"}};

    // A missing platform, or one containing path characters, is refused with 400 before any
    // lookup.
    EXPECT_EQ(http.get("/api/app/version").status, 400);
    EXPECT_EQ(http.get("/api/app/version?platform=../x").status, 400);
    // An empty token gets 401. An admin login gets 403.
    EXPECT_EQ(http.put("/api/app/version", good, "").status, 401);
    EXPECT_EQ(http.put("/api/app/version", good, server.login("admin")).status, 403);

    struct Case { const char* field; const char* value; };
    // Each case changes one field of good: a non-numeric version, an empty version, non-http
    // schemes, and a URL with a space.
    const Case bad[] = {
        {"version", "latest"},
        {"version", ""},
        {"apk_url", "javascript:alert(1)"},
        {"download_page", "file:///etc/passwd"},
        {"apk_url", "https://x.test/a b.apk"},
    };
    for (const Case& c : bad) {
        boost::json::object body = good;
        body[c.field] = c.value;
        auto r = http.put("/api/app/version", body, root);
        EXPECT_EQ(r.status, 400) << c.field << "=" << c.value << ": " << r.body;
    }
    // Every bad body was refused, so android still reads empty.
    EXPECT_EQ(http.get("/api/app/version?platform=android").json.at("version"), ""); // nothing stored
}

} // namespace qvo::test

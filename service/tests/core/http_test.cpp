// The request pipeline: roles, body limits, malformed input, unknown paths, handler failures, CORS.
#include "support/test_server.h"

#include "http/multipart.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {

using namespace qvo::http;
namespace bhttp = boost::beast::http;

// Registers test-only routes, all tagged "probe", each exercising one pipeline behaviour checked
// below. The admin-only route lists the roles it accepts. The items/{id} route is registered
// before the literal items/new, yet the tests expect /items/new to reach the literal route, so
// matching does not simply take the first registered pattern. The upload route passes its own body
// limit. The trailing true on public-config is the flag the CORS test relies on to get "*" for an
// unlisted origin.
void addProbeRoutes(Registry& registry) {
    registry.addRoutes({
        {Verb::get, "/api/probe/admin-only", Access::roles({"admin", "superadmin"}),
         [](RequestContext& ctx) { return json(boost::json::object{{"tenant", ctx.tenantId()}}); }, "probe"},
        {Verb::post, "/api/probe/echo", Access::open(),
         [](RequestContext& ctx) {
             // requireString answers 400 when name is missing, blank or not a string. optInt
             // yields nothing when count is absent, so -1 marks absence, but a count that is not
             // an integer is a 400. Both cases are driven by the malformed-body test. The missing
             // query parameter q becomes an empty string.
             return json(boost::json::object{{"name", ctx.requireString("name")},
                                             {"count", ctx.optInt("count").value_or(-1)},
                                             {"q", ctx.queryParam("q").value_or("")}});
         },
         "probe"},
        {Verb::get, "/api/probe/items/{id}", Access::open(),
         [](RequestContext& ctx) { return json(boost::json::object{{"id", ctx.pathInt("id")}}); }, "probe"},
        {Verb::get, "/api/probe/items/new", Access::open(),
         [](RequestContext&) { return json(boost::json::object{{"id", "new"}}); }, "probe"},
        {Verb::get, "/api/probe/fails", Access::open(),
         [](RequestContext& ctx) -> Response {
             // The query names a table that does not exist, so the handler fails. The failure test
             // then checks for a 500 with a generic detail and that the table name never appears
             // in the response body.
             ctx.db().exec("SELECT * FROM no_such_table_secret");
             return ok();
         },
         "probe"},
        {Verb::post, "/api/probe/upload", Access::open(),
         [](RequestContext& ctx) {
             // parseMultipart works on the raw request. A body whose part headers never end is
             // expected to come back as 400, as the broken upload in the limit test shows.
             auto form = parseMultipart(ctx.request);
             // file() gives a pointer to the form's file part, or null when the form carries none;
             // badRequest is reached only in that null case.
             const auto* file = form.file();
             if (!file)
                 badRequest("请选择文件");
             // size is the byte count of the file part alone. The limit test compares it with its
             // 3 MiB payload, so the CRLF before the closing boundary must not be counted as data.
             return json(boost::json::object{{"name", file->fileName},
                                             {"size", file->data.size()},
                                             {"type", file->contentType},
                                             {"note", form.fields["note"]}});
         },
         "probe", kUploadBodyLimit},
        {Verb::get, "/api/probe/public-config", Access::open(), [](RequestContext&) { return ok(); }, "probe",
         kJsonBodyLimit, true},
    });
}

class HttpTest : public ::testing::Test {
protected:
    TestServer server{TestServerOptions{.configure = [](Config& c) { c.corsOrigins = {"https://shop.example"}; },
                                        .registerExtra = addProbeRoutes}};
    // Members are built in declaration order, so server is fully started before server.http()
    // creates a client bound to its port.
    HttpClient http = server.http();
};

// Three answers for one role-gated route. agent1's role is not in the admin/superadmin list and
// gets 403. No token gets 401, not 403, because a missing identity is reported before any role
// check. admin2 gets 200.
TEST_F(HttpTest, RoleListedRoutesRefuseOtherRolesWith403) {
    auto agent = http.get("/api/probe/admin-only", server.login("agent1"));
    EXPECT_EQ(agent.status, 403);
    EXPECT_EQ(agent.detail(), "没有权限执行此操作");
    EXPECT_EQ(http.get("/api/probe/admin-only").status, 401);
    auto admin = http.get("/api/probe/admin-only", server.login("admin2"));
    ASSERT_EQ(admin.status, 200);
    EXPECT_EQ(admin.json.at("tenant"), 2) << "the tenant comes from the token";
}

TEST_F(HttpTest, MalformedOrWrongTypedBodiesAre400WithAChineseDetail) {
    // Each case pairs a raw body with the exact detail the service must return for it. The cases
    // cover, in turn, a parse error, a non-object, a missing or blank field, and a field of the
    // wrong type.
    struct Case {
        std::string body;
        std::string detail;
    } cases[] = {
        {"{\"name\": ", "请求体不是有效的 JSON"},
        {"[1, 2]", "请求体必须是 JSON 对象"},
        {"{}", "缺少字段：name"},
        {"{\"name\": \"  \"}", "缺少字段：name"},
        {"{\"name\": 5}", "字段格式错误：name"},
        {"{\"name\": \"a\", \"count\": \"x\"}", "字段格式错误：count"},
    };
    for (const auto& c : cases) {
        // request sends the body verbatim with the JSON content type, so malformed text reaches
        // the parser unchanged; post would serialize an object instead.
        auto r = http.request(bhttp::verb::post, "/api/probe/echo", c.body, {{"Content-Type", "application/json"}});
        EXPECT_EQ(r.status, 400) << c.body;
        EXPECT_EQ(r.detail(), c.detail) << c.body;
    }
    // count is sent as the string "7" but echoed as the number 7, so optInt accepts numeric
    // strings while still rejecting "x". The percent-encoded UTF-8 query must arrive decoded.
    auto good = http.post("/api/probe/echo?q=%E4%BD%A0%E5%A5%BD", {{"name", "客服"}, {"count", "7"}});
    ASSERT_EQ(good.status, 200);
    EXPECT_EQ(good.json.at("name"), "客服");
    EXPECT_EQ(good.json.at("count"), 7);
    EXPECT_EQ(good.json.at("q"), "你好");
}

TEST_F(HttpTest, BodiesOverTheRouteLimitAre413) {
    // The name value alone is kJsonBodyLimit + 10 bytes. Adding the JSON wrapper puts the body
    // over the echo route's limit whatever the field's content.
    std::string big = "{\"name\": \"" + std::string(kJsonBodyLimit + 10, 'x') + "\"}";
    auto r = http.request(bhttp::verb::post, "/api/probe/echo", big, {{"Content-Type", "application/json"}});
    EXPECT_EQ(r.status, 413);
    EXPECT_EQ(r.detail(), "请求体过大");
    // The upload route declares a larger limit.
    std::string boundary = "XyZ";
    // 3 * 1024 * 1024 = 3,145,728 bytes of 'p'.
    std::string payload(3 * 1024 * 1024, 'p');
    // A hand-built multipart body: a "note" text field, then a file part with a non-ASCII filename
    // and an image/png type. Every part starts with "--XyZ" after CRLF, and "--XyZ--" closes the
    // form.
    std::string form = "--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"note\"\r\n\r\nhello\r\n--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"图.png\"\r\n"
                       "Content-Type: image/png\r\n\r\n" +
                       payload + "\r\n--" + boundary + "--\r\n";
    auto up = http.request(bhttp::verb::post, "/api/probe/upload", form,
                           {{"Content-Type", "multipart/form-data; boundary=" + boundary}});
    ASSERT_EQ(up.status, 200) << up.body;
    // The reported size must equal exactly 3,145,728, so neither part headers nor the trailing
    // CRLF leak into the file data.
    EXPECT_EQ(up.json.at("size"), payload.size());
    EXPECT_EQ(up.json.at("name"), "图.png");
    EXPECT_EQ(up.json.at("type"), "image/png");
    EXPECT_EQ(up.json.at("note"), "hello");

    // The only part's headers are never ended by a blank line, and the parser rejects that with
    // 400.
    auto broken = http.request(bhttp::verb::post, "/api/probe/upload", "--XyZ\r\nno headers end",
                               {{"Content-Type", "multipart/form-data; boundary=XyZ"}});
    EXPECT_EQ(broken.status, 400);
}

TEST_F(HttpTest, UnknownPathsMethodsAndParametersAnswerInJson) {
    auto missing = http.get("/api/nothing/here");
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.detail(), "接口不存在");
    // /api/login is a registered path (the sign-in tests POST to it), so DELETE is answered 405
    // rather than 404.
    EXPECT_EQ(http.request(bhttp::verb::delete_, "/api/login").status, 405);
    EXPECT_EQ(http.get("/api/probe/items/12").json.at("id"), 12);
    // A trailing slash still matches the {id} route.
    EXPECT_EQ(http.get("/api/probe/items/12/").json.at("id"), 12);
    EXPECT_EQ(http.get("/api/probe/items/new").json.at("id"), "new");
    // A non-numeric id is answered 404, not 400, so "abc" is treated as no match for the route.
    EXPECT_EQ(http.get("/api/probe/items/abc").status, 404);
}

TEST_F(HttpTest, HandlerFailuresAre500WithoutInternals) {
    auto r = http.get("/api/probe/fails");
    EXPECT_EQ(r.status, 500);
    EXPECT_EQ(r.detail(), "服务器内部错误");
    // Searching for the table name's stem catches both the SQL text and any database error message
    // quoting it.
    EXPECT_EQ(r.body.find("no_such_table"), std::string::npos);
    EXPECT_EQ(http.get("/api/probe/items/1").status, 200) << "the service keeps running";
}

TEST_F(HttpTest, CorsAllowsTheDesktopAndConfiguredOriginsOnly) {
    // Sends a browser-style preflight: OPTIONS with an empty body, the origin, the requested
    // method and lowercase requested headers.
    auto preflight = [&](const std::string& origin, const std::string& path) {
        return http.request(bhttp::verb::options, path, {},
                            {{"Origin", origin},
                             {"Access-Control-Request-Method", "GET"},
                             {"Access-Control-Request-Headers", "authorization, content-type"}});
    };
    for (std::string origin : {"qvo://app", "https://shop.example"}) {
        auto r = preflight(origin, "/api/profile/me");
        EXPECT_EQ(r.status, 204) << origin;
        // The allowed origin is echoed exactly rather than answered with "*".
        EXPECT_EQ(r.header("access-control-allow-origin"), origin);
        // The requested headers were lowercase, but the answer is expected to list them in the
        // capitalised form.
        EXPECT_NE(r.header("access-control-allow-headers").find("Authorization"), std::string::npos);
        EXPECT_NE(r.header("access-control-allow-headers").find("Content-Type"), std::string::npos);
    }
    // An unlisted origin gets no allow-origin header at all; header() returns an empty string when
    // the header is absent.
    EXPECT_EQ(preflight("https://evil.example", "/api/profile/me").header("access-control-allow-origin"), "");
    // The route flagged open in addProbeRoutes answers any origin with "*", even one refused on
    // other paths.
    EXPECT_EQ(preflight("https://evil.example", "/api/probe/public-config").header("access-control-allow-origin"),
              "*");

    // A real cross-origin GET without a token still fails with 401 but carries the allow-origin
    // header.
    auto real = http.request(bhttp::verb::get, "/api/profile/me", {}, {{"Origin", "qvo://app"}});
    EXPECT_EQ(real.status, 401);
    EXPECT_EQ(real.header("access-control-allow-origin"), "qvo://app") << "errors are readable cross-origin too";
}

} // namespace
} // namespace qvo::test

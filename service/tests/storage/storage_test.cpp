// Tenant file storage: the SigV4 signer against the published AWS example, the S3 backend against a
// local sandbox that checks signatures, the database backend, the write-only secret, the connection
// test that says which step failed, the widget icon upload, and tenant walls.
#include "storage/s3_sandbox.h"
#include "storage/sigv4.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace qvo::test {
namespace json = boost::json;
namespace beast_http = boost::beast::http;

namespace {

const std::string kPng("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29);

HttpResult upload(const HttpClient& http, const std::string& target, const std::string& token,
                  const std::string& fileName, const std::string& data) {
    const std::string boundary = "qvoStorageBoundary";
    std::string body = "--" + boundary + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                       fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + data + "\r\n--" +
                       boundary + "--\r\n";
    return http.request(beast_http::verb::post, target, body,
                        {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                         {"Authorization", "Bearer " + token}});
}

TestServerOptions loopbackAllowed() {
    TestServerOptions options;
    options.configure = [](Config& c) { c.outboundAllow.push_back("127.0.0.1"); };
    return options;
}

json::object ossBody(const std::string& id, const std::string& secret, const std::string& bucket,
                     const std::string& endpoint) {
    return {{"access_key_id", id}, {"access_key_secret", secret}, {"bucket", bucket}, {"endpoint", endpoint}};
}

bool uploadsFolderEmpty(TestServer& server) {
    std::error_code ec;
    auto dir = server.dataDir() / "uploads";
    return !std::filesystem::exists(dir, ec) || std::filesystem::is_empty(dir, ec);
}

} // namespace

TEST(SigV4, MatchesThePublishedS3Example) {
    // The GET Object example of the S3 Signature Version 4 documentation.
    storage::SigV4Request r;
    r.method = "GET";
    r.path = "/test.txt";
    r.payloadHash = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
    r.headers = {{"host", "examplebucket.s3.amazonaws.com"},
                 {"range", "bytes=0-9"},
                 {"x-amz-content-sha256", r.payloadHash},
                 {"x-amz-date", "20130524T000000Z"}};
    storage::SigV4Credentials c{"AKIAIOSFODNN7EXAMPLE", "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY",
                                "us-east-1", "s3"};
    EXPECT_EQ(storage::signature(r, c, "20130524T000000Z"),
              "f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
    EXPECT_EQ(storage::authorizationHeader(r, c, "20130524T000000Z"),
              "AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/20130524/us-east-1/s3/aws4_request, "
              "SignedHeaders=host;range;x-amz-content-sha256;x-amz-date, "
              "Signature=f0e8bdb87c964420e857bd35b5d6ed310bd44f0170aba48dd91039c6036bdb41");
    EXPECT_EQ(storage::regionOfHost("oss-cn-hangzhou.aliyuncs.com"), "oss-cn-hangzhou");
    EXPECT_EQ(storage::regionOfHost("s3.eu-west-1.amazonaws.com"), "eu-west-1");
    EXPECT_EQ(storage::regionOfHost("127.0.0.1:9000"), "us-east-1");
    EXPECT_EQ(storage::uriEncode("a b/ç.png", false), "a%20b/%C3%A7.png");
}

TEST(Storage, DatabaseBackendKeepsFilesInTheStoreAtTheUsualAddress) {
    TestServer server;
    auto http = server.http();
    auto admin = server.login("admin");

    auto config = http.get("/api/admin/oss/config", admin);
    ASSERT_EQ(config.status, 200) << config.body;
    EXPECT_EQ(config.json.at("backend").as_string(), "database");
    EXPECT_EQ(config.json.at("source").as_string(), "none");

    auto up = upload(http, "/api/upload?folder=file", admin, "logo.png", kPng);
    ASSERT_EQ(up.status, 200) << up.body;
    const std::string url(up.json.at("url").as_string());
    EXPECT_EQ(url.rfind("/api/uploads/", 0), 0u);
    EXPECT_TRUE(uploadsFolderEmpty(server)) << "the bytes belong in the database, not on disk";
    auto served = http.get(url);
    ASSERT_EQ(served.status, 200);
    EXPECT_EQ(served.body, kPng);
    EXPECT_EQ(served.headers["content-type"], "image/png");
    EXPECT_EQ(served.headers["x-content-type-options"], "nosniff");

    auto test = http.post("/api/admin/oss/test", json::object{}, admin);
    ASSERT_EQ(test.status, 200) << test.body;
    EXPECT_TRUE(test.json.at("ok").as_bool()) << test.body;
    EXPECT_EQ(server.db()->scalarInt("SELECT COUNT(*) FROM stored_files WHERE name LIKE 'connection-test-%'"),
              0);
}

TEST(Storage, BucketBackendRoundTripsThroughASigningSandbox) {
    S3Sandbox s3("AKIDTEST", "sandbox-secret-0123456789", "tenant-files");
    TestServer server(loopbackAllowed());
    auto http = server.http();
    auto admin = server.login("admin");

    auto saved =
        http.put("/api/admin/oss/config",
                 ossBody("AKIDTEST", "sandbox-secret-0123456789", "tenant-files", s3.endpoint()), admin);
    ASSERT_EQ(saved.status, 200) << saved.body;
    auto config = http.get("/api/admin/oss/config", admin);
    EXPECT_EQ(config.json.at("backend").as_string(), "oss");
    EXPECT_EQ(config.json.at("source").as_string(), "tenant");
    EXPECT_TRUE(config.json.at("has_secret").as_bool());
    EXPECT_EQ(config.body.find("sandbox-secret-0123456789"), std::string::npos);
    EXPECT_EQ(config.body.find("sandbox-secret"), std::string::npos);

    // The connection test puts, reads back and deletes one object.
    auto test = http.post("/api/admin/oss/test", json::object{}, admin);
    ASSERT_EQ(test.status, 200) << test.body;
    EXPECT_TRUE(test.json.at("ok").as_bool()) << test.body;
    auto log = s3.log();
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].rfind("PUT quelvo/1/connection-test-", 0), 0u) << log[0];
    EXPECT_EQ(log[1].rfind("GET ", 0), 0u);
    EXPECT_EQ(log[2].rfind("DELETE ", 0), 0u);
    EXPECT_TRUE(s3.objects().empty());

    // An admin upload lands in the bucket and is served by this service.
    auto up = upload(http, "/api/upload?folder=file", admin, "logo.png", kPng);
    ASSERT_EQ(up.status, 200) << up.body;
    const std::string url(up.json.at("url").as_string());
    EXPECT_EQ(url.rfind("/api/files/", 0), 0u) << url;
    ASSERT_EQ(s3.objects().size(), 1u);
    EXPECT_EQ(s3.objects().begin()->second, kPng);
    EXPECT_TRUE(uploadsFolderEmpty(server));
    auto served = http.get(url);
    ASSERT_EQ(served.status, 200) << served.body;
    EXPECT_EQ(served.body, kPng);
    EXPECT_EQ(served.headers["content-type"], "image/png");

    // Saving with an empty secret keeps the stored one: the round trip still signs correctly.
    ASSERT_EQ(http.put("/api/admin/oss/config", ossBody("AKIDTEST", "", "tenant-files", s3.endpoint()), admin)
                  .status,
              200);
    EXPECT_TRUE(http.post("/api/admin/oss/test", json::object{}, admin).json.at("ok").as_bool());

    // A wrong secret: the store refuses the signature and the test says so.
    ASSERT_EQ(http.put("/api/admin/oss/config",
                       ossBody("AKIDTEST", "wrong-secret-xyz", "tenant-files", s3.endpoint()), admin)
                  .status,
              200);
    auto refused = http.post("/api/admin/oss/test", json::object{}, admin);
    EXPECT_FALSE(refused.json.at("ok").as_bool());
    EXPECT_NE(std::string(refused.json.at("message").as_string()).find("SignatureDoesNotMatch"),
              std::string::npos)
        << refused.body;
    EXPECT_EQ(std::string(refused.json.at("message").as_string()).rfind("写入失败", 0), 0u) << refused.body;

    // An unknown bucket.
    ASSERT_EQ(http.put("/api/admin/oss/config",
                       ossBody("AKIDTEST", "sandbox-secret-0123456789", "other-bucket", s3.endpoint()), admin)
                  .status,
              200);
    auto missing = http.post("/api/admin/oss/test", json::object{}, admin);
    EXPECT_FALSE(missing.json.at("ok").as_bool());
    EXPECT_NE(std::string(missing.json.at("message").as_string()).find("NoSuchBucket"), std::string::npos)
        << missing.body;

    // Another tenant's admin neither sees this configuration nor uses the bucket.
    auto admin2 = server.login("admin2");
    auto other = http.get("/api/admin/oss/config", admin2);
    EXPECT_EQ(other.json.at("backend").as_string(), "database");
    EXPECT_EQ(other.json.at("access_key_id").as_string(), "");
    const auto before = s3.log().size();
    ASSERT_EQ(upload(http, "/api/upload?folder=file", admin2, "b.png", kPng).status, 200);
    EXPECT_EQ(s3.log().size(), before);
    EXPECT_EQ(http.get("/api/admin/oss/config", server.login("agent1")).status, 403);
}

TEST(Storage, GuardRefusesAnEndpointTheOperatorDidNotAllow) {
    S3Sandbox s3("AKIDTEST", "sandbox-secret-0123456789", "tenant-files");
    TestServer server; // loopback not allowed
    auto http = server.http();
    auto admin = server.login("admin");
    ASSERT_EQ(http.put("/api/admin/oss/config",
                       ossBody("AKIDTEST", "sandbox-secret-0123456789", "tenant-files", s3.endpoint()), admin)
                  .status,
              200);
    auto test = http.post("/api/admin/oss/test", json::object{}, admin);
    EXPECT_FALSE(test.json.at("ok").as_bool());
    EXPECT_EQ(s3.connections(), 0);
    auto up = upload(http, "/api/upload?folder=file", admin, "logo.png", kPng);
    EXPECT_EQ(up.status, 502) << up.body;
    EXPECT_EQ(s3.connections(), 0);
}

TEST(Storage, ConfigurationIsCheckedOnTheWayIn) {
    TestServer server;
    auto http = server.http();
    auto admin = server.login("admin");
    struct Case {
        json::object body;
        std::string detailPart;
    } cases[] = {
        {ossBody("AK", "s", "", "oss-cn-hangzhou.aliyuncs.com"), "Bucket"},
        {ossBody("AK", "s", "Bad_Bucket", "oss-cn-hangzhou.aliyuncs.com"), "Bucket"},
        {ossBody("AK", "s", "my-bucket", ""), "Endpoint"},
        {ossBody("AK", "s", "my-bucket", "ftp://host"), "Endpoint"},
        {ossBody("AK", "s", "my-bucket", "https://host/path"), "Endpoint"},
        {ossBody("AK", "", "my-bucket", "oss-cn-hangzhou.aliyuncs.com"), "Secret"},
    };
    for (const auto& c : cases) {
        auto r = http.put("/api/admin/oss/config", c.body, admin);
        EXPECT_EQ(r.status, 400) << json::serialize(c.body);
        EXPECT_NE(r.detail().find(c.detailPart), std::string::npos) << r.body;
    }
    // An empty AccessKey ID turns the tenant's own storage off and forgets the secret.
    ASSERT_EQ(http.put("/api/admin/oss/config",
                       ossBody("AK", "secret-1", "my-bucket", "oss-cn-hangzhou.aliyuncs.com"), admin)
                  .status,
              200);
    ASSERT_EQ(
        http.put("/api/admin/oss/config", ossBody("", "", "my-bucket", "oss-cn-hangzhou.aliyuncs.com"), admin)
            .status,
        200);
    auto off = http.get("/api/admin/oss/config", admin);
    EXPECT_EQ(off.json.at("backend").as_string(), "database");
    EXPECT_FALSE(off.json.at("has_secret").as_bool());
    // The secret is sealed at rest.
    auto sealed = server.db()->scalarText("SELECT secret_sealed FROM tenant_storage WHERE tenant_id = 1");
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->find("secret-1"), std::string::npos);
}

TEST(WidgetIcon, TakesTheFourWebImageFormatsUpToTwoMegabytes) {
    TestServer server;
    auto http = server.http();
    auto admin = server.login("admin");

    auto ok = upload(http, "/api/admin/widget/icon", admin, "icon.png", kPng);
    ASSERT_EQ(ok.status, 200) << ok.body;
    const std::string url(ok.json.at("url").as_string());
    const std::string base = "http://127.0.0.1:" + std::to_string(server.port()) + "/api/uploads/";
    EXPECT_EQ(url.rfind(base, 0), 0u)
        << "an absolute address of this service, usable on other sites: " << url;
    EXPECT_EQ(http.get(url.substr(url.find("/api/"))).body, kPng);

    const std::string gif = "GIF89a\x01\0\x01\0\x80\0\0";
    EXPECT_EQ(upload(http, "/api/admin/widget/icon", admin, "a.gif", gif).status, 200);

    struct Case {
        std::string name, data;
        unsigned status;
    } refused[] = {
        {"icon.svg", "<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>", 400},
        {"icon.png", "not an image at all", 400},
        {"icon.bmp", std::string("BM\x3a\0\0\0\0\0\0\0\x36\0\0\0\x28\0\0\0", 18) + std::string(40, '\0'),
         400},
        {"big.png", kPng + std::string(2 * 1024 * 1024, 'x'), 413},
    };
    for (const auto& c : refused) {
        auto r = upload(http, "/api/admin/widget/icon", admin, c.name, c.data);
        EXPECT_EQ(r.status, c.status) << c.name << ": " << r.body;
        EXPECT_FALSE(r.detail().empty());
    }
    EXPECT_EQ(upload(http, "/api/admin/widget/icon", server.login("agent1"), "icon.png", kPng).status, 403);
}

} // namespace qvo::test

namespace qvo::test {

TEST(WidgetIcon, UsesTheConfiguredPublicAddress) {
    TestServerOptions options;
    options.configure = [](Config& c) { c.publicUrl = "https://kf.example.com/"; };
    TestServer server(options);
    auto http = server.http();
    auto admin = server.login("admin");
    const std::string png("\x89PNG\r\n\x1A\n\0\0\0\rIHDR\0\0\0\x01\0\0\0\x01\x08\x06\0\0\0", 29);
    const std::string boundary = "b0undary";
    std::string body = "--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"i.png\"\r\n\r\n" + png +
                       "\r\n--" + boundary + "--\r\n";
    auto r = http.request(boost::beast::http::verb::post, "/api/admin/widget/icon", body,
                          {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                           {"Authorization", "Bearer " + admin}});
    ASSERT_EQ(r.status, 200) << r.body;
    EXPECT_EQ(std::string(r.json.at("url").as_string()).rfind("https://kf.example.com/api/uploads/", 0), 0u);
    EXPECT_EQ(http.get("/api/admin/settings", admin).json.at("public_url").as_string(),
              "https://kf.example.com/");
}

} // namespace qvo::test

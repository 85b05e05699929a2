// API answers leave compressed in the coding the client accepts and decode to the same JSON.
#include "support/decode.h"
#include "support/test_server.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {

namespace bhttp = boost::beast::http;
namespace json = boost::json;

class CompressionTest : public ::testing::Test {
protected:
    // Twenty waiting conversations carry the same long message. The body is repetitive, which lets
    // the compressed size fall under a quarter of the plain size.
    void SetUp() override {
        // Enough queued conversations for a list answer of several kilobytes.
        auto db = server.db();
        db->transaction([&] {
            for (int i = 0; i < 20; ++i) {
                db->exec("INSERT INTO conversations (id, tenant_id, status, customer_name, last_message, created_at, "
                         "queued_at) VALUES (?, 1, 'waiting', '访客', '您好，请问这款产品支持七天无理由退货吗？', "
                         "'2026-01-01T08:00:00', '2026-01-01T08:00:00')",
                         "queued-" + std::to_string(i));
            }
        });
        token = server.login("agent1");
    }

    HttpResult list(const std::string& acceptEncoding) {
        std::map<std::string, std::string> headers{{"Authorization", "Bearer " + token}};
        // An empty argument sends no Accept-Encoding header at all, not an empty one.
        if (!acceptEncoding.empty()) headers["Accept-Encoding"] = acceptEncoding;
        return server.http().request(bhttp::verb::get, "/api/agent/sessions", {}, headers);
    }

    TestServer server;
    std::string token;
};

TEST_F(CompressionTest, ListDecodesToTheSameJsonInEachAcceptedCoding) {
    auto plain = list("");
    ASSERT_EQ(plain.status, 200);
    ASSERT_GT(plain.body.size(), 4000u);
    EXPECT_EQ(plain.header("content-encoding"), "");
    // Vary is set even on an uncompressed answer, because the chosen coding depends on that
    // request header.
    EXPECT_EQ(plain.header("vary"), "Accept-Encoding");
    // Waiting times are counted in whole seconds and may tick between two calls.
    auto withoutWaits = [](json::value v) {
        for (auto& row : v.as_array()) row.as_object().erase("wait_seconds");
        return v;
    };
    const auto expected = withoutWaits(json::parse(plain.body));

    struct Case {
        const char* accept;
        const char* coding;
    };
    // When all codings are offered, br is chosen; `br;q=0` rules br out and leaves gzip; a q of
    // 0.8 still accepts gzip. With identity, or with both codings ruled out, the answer is still
    // 200 but uncompressed.
    for (auto c : {Case{"gzip, deflate, br", "br"}, Case{"br;q=0, gzip", "gzip"}, Case{"gzip;q=0.8", "gzip"},
                   Case{"identity", ""}, Case{"br;q=0, gzip;q=0", ""}}) {
        SCOPED_TRACE(c.accept);
        auto r = list(c.accept);
        ASSERT_EQ(r.status, 200);
        EXPECT_EQ(r.header("content-encoding"), c.coding);
        EXPECT_EQ(r.header("content-type"), "application/json; charset=utf-8");
        const std::string coding = c.coding;
        const std::string body = coding == "br" ? brotliDecode(r.body) : coding == "gzip" ? gzipDecode(r.body) : r.body;
        // For example, a 4000-byte plain list must come to fewer than 1000 bytes compressed.
        if (!coding.empty()) EXPECT_LT(r.body.size(), plain.body.size() / 4);
        EXPECT_EQ(withoutWaits(json::parse(body)), expected);
    }
}

TEST_F(CompressionTest, SmallAnswersAndErrorsStayAsTheyAre) {
    std::map<std::string, std::string> headers{{"Authorization", "Bearer " + token}, {"Accept-Encoding", "br, gzip"}};
    // This answer is small, so it stays uncompressed even though the client accepts br and gzip.
    auto status = server.http().request(bhttp::verb::get, "/api/agent/status", {}, headers);
    ASSERT_EQ(status.status, 200);
    EXPECT_EQ(status.header("content-encoding"), "");
    EXPECT_EQ(json::parse(status.body).at("status"), "online");
    auto missing = server.http().request(bhttp::verb::get, "/api/agent/sessions/none/history", {}, headers);
    EXPECT_EQ(missing.status, 404);
    // An error answer stays uncompressed as well.
    EXPECT_EQ(missing.header("content-encoding"), "");
}

} // namespace
} // namespace qvo::test

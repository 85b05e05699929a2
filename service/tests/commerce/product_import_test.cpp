// The product catalogue's import (CSV and XLSX, dry run, per-row errors, updates that keep blank cells)
// and the demo data set's shop, orders and products.
#include "support/test_server.h"
#include "util/xlsx.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace json = boost::json;
using verb = boost::beast::http::verb;

namespace {

// Builds the multipart body by hand: a dry_run field, then the file part, each opened by "--" plus
// the boundary, and a closing delimiter that ends in "--". The file bytes are pasted in raw, so
// they must not contain the boundary text.
HttpResult upload(const HttpClient& http, const std::string& token, const std::string& name, const std::string& bytes,
                  bool dryRun = false) {
    const std::string b = "----qvo-products";
    std::string body = "--" + b + "\r\nContent-Disposition: form-data; name=\"dry_run\"\r\n\r\n" +
                       (dryRun ? "true" : "false") + "\r\n--" + b +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                       "\"\r\nContent-Type: application/octet-stream\r\n\r\n" + bytes + "\r\n--" + b + "--\r\n";
    // The boundary in the Content-Type header has to be the same string `b` that separates the
    // parts in the body.
    return http.request(verb::post, "/api/products/import", body,
                        {{"Authorization", "Bearer " + token}, {"Content-Type", "multipart/form-data; boundary=" + b}});
}

// Scans the whole product list linearly and returns an empty object when no SKU matches. The tests
// use that emptiness to mean "not stored" for both the dry run and the other tenant.
json::object productBySku(const HttpClient& http, const std::string& token, const std::string& sku) {
    const auto listed = http.get("/api/products/all", token);
    for (const auto& p : listed.json.at("items").as_array())
        if (p.at("sku").as_string() == sku) return p.as_object();
    return {};
}

// Joins every error with a newline so a test can search for substrings and print the full list
// when an expectation fails.
std::string errorsText(const HttpResult& r) {
    std::string out;
    for (const auto& e : r.json.at("errors").as_array()) out += std::string(e.as_string()) + "\n";
    return out;
}

} // namespace

TEST(ProductImport, RowsAreCheckedOneByOneAndUpdatesKeepBlankCells) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    const auto channel = http.post("/api/channels", json::object{{"name", "官网"}, {"channel_type", "web"}}, admin);
    ASSERT_EQ(channel.status / 100, 2) << channel.body;
    const auto channelId = *server.db()->scalarInt("SELECT id FROM channels WHERE name = '官网' AND tenant_id = 1");
    // A channel of the second tenant. Row IMP-5 names its real id, and the import must still
    // report it as a channel that does not exist for this tenant.
    const auto foreign = http.post("/api/channels", json::object{{"name", "别家"}, {"channel_type", "web"}}, server.login("admin2"));
    ASSERT_EQ(foreign.status / 100, 2);
    const auto foreignId = *server.db()->scalarInt("SELECT id FROM channels WHERE tenant_id = 2");

    // Columns in an order of the file's own, one English header, a byte order mark and an unknown column.
    const std::string csv = "\xEF\xBB\xBF"
                            "sku,名称,价格（元）,类型,标签,可见渠道ID,备注\r\n"
                            "IMP-1,猫砂 6L,\"¥1,299.50\",商品,热销|新品,{ch},x\r\n"
                            "IMP-2,上门服务,,service,,,\r\n"
                            "IMP-3,坏价格,abc,商品,,,\r\n"
                            "IMP-4,坏类型,10,礼品,,,\r\n"
                            "IMP-5,别家渠道,10,商品,,{foreign},\r\n"
                            ",,,,,,\r\n"
                            "IMP-6,,10,商品,,,\r\n";
    auto body = csv;
    // The length passed to replace is the placeholder's length: 4 for "{ch}" and 9 for
    // "{foreign}".
    body.replace(body.find("{ch}"), 4, std::to_string(channelId));
    body.replace(body.find("{foreign}"), 9, std::to_string(foreignId));

    // Only IMP-1 and IMP-2 pass validation, so the dry run reports 2 created. The lookup that
    // follows proves nothing was stored.
    auto dry = upload(http, admin, "products.csv", body, true);
    ASSERT_EQ(dry.status, 200) << dry.body;
    EXPECT_EQ(dry.json.at("created").as_int64(), 2);
    EXPECT_TRUE(productBySku(http, admin, "IMP-1").empty()); // a dry run writes nothing

    auto real = upload(http, admin, "products.csv", body);
    ASSERT_EQ(real.status, 200) << real.body;
    EXPECT_EQ(real.json.at("created").as_int64(), 2);
    EXPECT_EQ(real.json.at("updated").as_int64(), 0);
    const auto errors = errorsText(real);
    // Row numbers count the header as row 1, so IMP-3 is row 4, IMP-4 row 5, IMP-5 row 6, the
    // blank line row 7 and IMP-6 row 8. The unknown 备注 column adds one error that is not tied to a
    // row.
    for (const char* expected : {"未识别的列「备注」", "第 4 行：价格", "第 5 行：产品类型", "第 6 行：渠道不存在",
                                 "第 8 行：请填写产品名称"})
        EXPECT_NE(errors.find(expected), std::string::npos) << expected << " in\n" << errors;
    EXPECT_EQ(real.json.at("errors").as_array().size(), 5u) << errors; // the blank row is skipped silently

    auto litter = productBySku(http, admin, "IMP-1");
    ASSERT_FALSE(litter.empty());
    // The quoted cell "¥1,299.50" keeps its comma inside one field. Its yuan are stored in fen:
    // 1299.50 × 100 = 129950.
    EXPECT_EQ(litter.at("card").at("price_fen").as_int64(), 129950);
    // The 标签 cell "热销|新品" is split on "|" into two tags, in the order written.
    EXPECT_EQ(litter.at("card").at("tags"), (json::array{"热销", "新品"}));
    EXPECT_EQ(litter.at("channel_ids"), (json::array{channelId}));
    EXPECT_TRUE(productBySku(http, admin, "IMP-2").at("card").at("price_fen").is_null()); // no price: 面议

    // The same number again updates; blank cells keep the stored values; 停用 takes it off the workbench.
    auto update = upload(http, admin, "again.csv", "商品编号,名称*,副标题,价格（元）,状态\nIMP-1,猫砂 6L 升级款,,,停用\n");
    ASSERT_EQ(update.status, 200) << update.body;
    EXPECT_EQ(update.json.at("updated").as_int64(), 1);
    litter = productBySku(http, admin, "IMP-1");
    EXPECT_EQ(litter.at("name").as_string(), "猫砂 6L 升级款");
    EXPECT_EQ(litter.at("card").at("price_fen").as_int64(), 129950);
    EXPECT_FALSE(litter.at("enabled").as_bool());
    // After 停用 the product is disabled, and an agent's keyword search no longer returns it.
    EXPECT_TRUE(http.get("/api/products?keyword=IMP-1", server.login("agent1")).json.at("items").as_array().empty());

    // A workbook without a header row is read in the template's column order.
    util::XlsxWriter book;
    // With no header row, cells are taken by template position. The seventh cell, 88 yuan, comes
    // back as 8800 fen.
    book.row({std::string("鱼油胶囊"), std::string("IMP-7"), std::string("商品"), std::string(""), std::string("每日一粒"),
              std::string(""), std::int64_t{88}, std::string("瓶")});
    auto xlsx = upload(http, admin, "products.xlsx", book.bytes());
    ASSERT_EQ(xlsx.status, 200) << xlsx.body;
    EXPECT_EQ(xlsx.json.at("created").as_int64(), 1) << xlsx.body;
    EXPECT_EQ(productBySku(http, admin, "IMP-7").at("card").at("price_fen").as_int64(), 8800);

    // The template imports as it is; other tenants and agents stay out.
    auto tpl = http.get("/api/products/template.csv", admin);
    ASSERT_EQ(tpl.status, 200);
    // The downloadable template must import cleanly and yield two new products.
    EXPECT_EQ(upload(http, admin, "template.csv", tpl.body).json.at("created").as_int64(), 2);
    EXPECT_TRUE(productBySku(http, server.login("admin2"), "IMP-1").empty());
    EXPECT_EQ(upload(http, server.login("agent1"), "products.csv", body).status, 403);
    // A file named .xls whose content is not a readable workbook is refused with 400, not imported
    // as empty.
    EXPECT_EQ(upload(http, admin, "old.xls", "\xD0\xCF\x11\xE0 not a workbook").status, 400);
}

// A fresh server carries demo data for tenant 1 only: one shop on the mock platform, archived
// orders, and five products an agent can list.
TEST(CommerceDemoSeed, ADemoShopWithArchivedOrdersAndProducts) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    auto shops = http.get("/api/platform-shops", admin).json.at("shops").as_array();
    ASSERT_EQ(shops.size(), 1u);
    EXPECT_EQ(shops[0].at("platform").as_string(), "mock");
    auto archive = http.post("/api/orders/archive/list", json::object{{"page", 1}, {"page_size", 50}}, admin).json;
    ASSERT_GT(archive.at("total").as_int64(), 0);
    EXPECT_EQ(http.get("/api/products", server.login("agent1")).json.at("items").as_array().size(), 5u);

    // The archive holds the demo platform's own orders: an agent finds an archived one live by its phone.
    const auto& first = archive.at("items").as_array().at(0).as_object();
    // Queries the mock platform live with an archived order number and an empty phone. Exactly one
    // match, carrying the archived phone, shows the archive and the platform hold the same orders.
    auto found = http.post("/api/orders/mock/query",
                           json::object{{"order_no", first.at("order_no")}, {"phone", ""}, {"limit", 10}},
                           server.login("agent1"));
    ASSERT_EQ(found.status, 200) << found.body;
    ASSERT_EQ(found.json.at("items").as_array().size(), 1u);
    EXPECT_EQ(found.json.at("items").at(0).at("customer_phone"), first.at("customer_phone"));

    // The second tenant starts empty.
    const auto admin2 = server.login("admin2");
    EXPECT_TRUE(http.get("/api/platform-shops", admin2).json.at("shops").as_array().empty());
    EXPECT_EQ(http.post("/api/orders/archive/list", json::object{}, admin2).json.at("total").as_int64(), 0);
}

} // namespace qvo::test

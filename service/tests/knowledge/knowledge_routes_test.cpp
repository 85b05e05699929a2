// The knowledge calls through the running service: entries with the page's filter and partial
// updates, the CSV import table, categories (rename and delete in one go with the entries), and
// missed questions turned into entries, each behind the wall between tenants.
#include "conversation/chat_fixture.h"

#include "knowledge/csv_rows.h"
#include "knowledge/suggestions.h"

#include <cctype>

namespace qvo::test {
namespace json = boost::json;

namespace {

// Percent-encodes a query value.
std::string enc(std::string_view text) {
    // Keeps letters and digits as std::isalnum sees them, plus '-', '_' and '.'. Every other byte
    // becomes '%' and two upper-case hex digits, so each byte of a UTF-8 character is encoded on
    // its own and "100%" becomes "100%25".
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : text) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.')
            out += static_cast<char>(c);
        else {
            out += '%';
            // High four bits first, then the low four: byte 0x25 gives "2" then "5".
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// Builds a one-part multipart/form-data body by hand, field "file" with filename kb.csv, and posts
// it to the import route with the given bearer token. The bytes are sent unchanged, so BOMs and
// non-UTF-8 encodings reach the server as written; they must not contain the boundary line.
HttpResult uploadCsv(const HttpClient &http, const std::string &token, const std::string &bytes) {
    const std::string boundary = "kb0undary";
    std::string body = "--" + boundary +
                       "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"kb.csv\"\r\n"
                       "Content-Type: text/csv\r\n\r\n" +
                       bytes + "\r\n--" + boundary + "--\r\n";
    return http.request(boost::beast::http::verb::post, "/api/admin/knowledge/import", body,
                        {{"Content-Type", "multipart/form-data; boundary=" + boundary},
                         {"Authorization", "Bearer " + token}});
}

// The query is appended as given, so callers encode values with enc first.
json::object countOf(const HttpClient &http, const std::string &token, const std::string &query = "") {
    return http.get("/api/admin/knowledge/count" + query, token).json.as_object();
}

// Returns "status:reason" for the report row whose line number matches, or an empty string when
// none does, so a missing row fails the comparison instead of throwing.
std::string statusOfRow(const json::object &report, std::int64_t line) {
    for (const auto &r : report.at("rows").as_array())
        if (r.at("line").as_int64() == line)
            return std::string(r.at("status").as_string()) + ":" + std::string(r.at("reason").as_string());
    return "";
}

} // namespace

TEST(KnowledgeCsv, ParsesQuotesLineBreaksAndEncodings) {
    using knowledge::parseCsv;
    // Covers a quoted field holding a line feed, doubled quotes and a comma inside quotes, with
    // CRLF and LF endings mixed. The blank CRLF line yields no row, which leaves three: the
    // header, the quoted row and the simple row.
    auto rows = parseCsv("问题,答案\r\n\"多行\n问法\",\"带\"\"引号\"\",和逗号\"\r\n\r\n简单,答\n");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1][0], "多行\n问法");
    EXPECT_EQ(rows[1][1], "带\"引号\",和逗号");
    EXPECT_EQ(rows[2][1], "答");
    // GBK bytes of "退货,可以" and the same text with a UTF-8 byte-order mark.
    EXPECT_EQ(*knowledge::decodeImportText("\xCD\xCB\xBB\xF5,\xBF\xC9\xD2\xD4"), "退货,可以");
    // A UTF-8 byte-order mark is stripped; bytes that no accepted encoding decodes give an empty
    // result.
    EXPECT_EQ(*knowledge::decodeImportText("\xEF\xBB\xBF退货"), "退货");
    EXPECT_FALSE(knowledge::decodeImportText("\xFF\xFF\xFF"));
}

TEST(KnowledgeRoutes, CsvImportReportsEveryRowAndAnswersAfterwards) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    const std::string csv = "\xEF\xBB\xBF"
                            "question,answer,category\n"
                            "会员积分怎么用,积分可在结算时抵扣现金，100 积分抵 1 元。,会员权益\n"
                            "\"积分过期吗\n积分有效期\",积分自获得起 12 个月内有效。,会员权益\n"
                            ",没有问题的行,会员权益\n"
                            "没有答案的行,,\n"
                            "几点开门,与已有问法重复,售前咨询\n"
                            "会员积分怎么用,文件里重复,会员权益\n";
    auto r = uploadCsv(http, admin, csv);
    ASSERT_EQ(r.status, 200) << r.body;
    const auto report = r.json.as_object();
    EXPECT_EQ(report.at("imported").as_int64(), 2);
    EXPECT_EQ(report.at("skipped").as_int64(), 2); // a stored phrasing, and the second "会员积分怎么用"
    EXPECT_EQ(report.at("failed").as_int64(), 2);
    // The category shared by the two imported rows is registered once.
    EXPECT_EQ(report.at("categories_added").as_int64(), 1);
    EXPECT_EQ(statusOfRow(report, 4), "error:缺少问题");
    EXPECT_EQ(statusOfRow(report, 5), "error:缺少答案");
    EXPECT_EQ(statusOfRow(report, 6), "skipped:问题已存在");
    EXPECT_EQ(statusOfRow(report, 7), "skipped:问题已存在");
    // Both imported entries contain the keyword.
    EXPECT_EQ(countOf(http, admin, "?kw=" + enc("积分")).at("filtered").as_int64(), 2);

    // A visitor's paraphrase is answered from the imported entry.
    auto id = startChat(http);
    // The reply to the visitor's message is the second "message" frame, so the first is read and
    // dropped.
    auto ws = visitorSocket(server.port(), id);
    sendFrame(*ws, {{"type", "message"}, {"content", "积分能抵扣现金吗？"}});
    waitFor(*ws, "message");
    auto answer = waitFor(*ws, "message");
    ASSERT_TRUE(answer);
    EXPECT_NE(str(*answer, "content").find("100 积分抵 1 元"), std::string::npos);

    // Errors reach the admin with a reason; another tenant sees none of it.
    EXPECT_EQ(uploadCsv(http, admin, "").detail(), "文件为空：请按「问题,答案,分类」三列填写后再导入");
    EXPECT_EQ(uploadCsv(http, admin, "\xFF\xFE\xFF").status, 400);
    const auto admin2 = server.login("admin2");
    // Tenant 2's count for the same keyword is 0.
    EXPECT_EQ(countOf(http, admin2, "?kw=" + enc("积分")).at("filtered").as_int64(), 0);
}

TEST(KnowledgeRoutes, EntriesFilterAndKeepFieldsThatAreLeftOut) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    // The question holds two phrasings on separate lines. An empty category is stored as 默认, and a
    // null bot_id is accepted.
    auto created = http.post("/api/admin/knowledge",
                             json::object{{"question", "保修多久\n质保期"},
                                          {"answer", "整机保修一年。"},
                                          {"category", ""},
                                          {"attachment", "https://cdn.example/warranty.pdf"},
                                          {"bot_id", nullptr}},
                             admin);
    ASSERT_EQ(created.status, 200) << created.body;
    const auto id = created.json.at("id").as_int64();
    const auto path = "/api/admin/knowledge/" + std::to_string(id);

    // The editor leaves out active; read-only fields sent back are ignored.
    ASSERT_EQ(http.put(path, json::object{{"active", false}}, admin).status, 200);
    ASSERT_EQ(http.put(path, json::object{{"answer", "整机保修两年。"}, {"hit_count", 999}}, admin).status,
              200);
    auto rows = http.get("/api/admin/knowledge?kw=" + enc("保修") + "&page=1&size=20", admin).json.as_array();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("answer").as_string(), "整机保修两年。");
    EXPECT_EQ(rows[0].at("category").as_string(), "默认");
    EXPECT_FALSE(rows[0].at("active").as_bool());
    EXPECT_EQ(rows[0].at("hit_count").as_int64(), 0);
    auto c = countOf(http, admin, "?active=false");
    EXPECT_EQ(c.at("filtered").as_int64(), 1);
    EXPECT_EQ(c.at("disabled").as_int64(), 1);
    // The tenant's total is its enabled entries plus this one disabled entry.
    EXPECT_EQ(c.at("total").as_int64(), c.at("enabled").as_int64() + 1);
    // A disabled entry does not answer.
    EXPECT_EQ(countOf(http, admin, "?kw=" + enc("100%")).at("filtered").as_int64(),
              0); // LIKE wildcards are literal

    struct Bad {
        json::object body;
        const char *detail;
    };
    // Each invalid body is refused with its own detail text: a whitespace-only question, an empty
    // answer, a javascript: attachment and a string bot_id.
    const Bad bad[] = {
        {{{"question", " "}, {"answer", "a"}}, "请填写问题"},
        {{{"question", "q"}, {"answer", ""}}, "请填写标准答案"},
        {{{"question", "q"}, {"answer", "a"}, {"attachment", "javascript:alert(1)"}},
         "附件地址无效：只能是 http(s) 地址或本服务上传的文件"},
        {{{"question", "q"}, {"answer", "a"}, {"bot_id", "x"}}, "字段格式错误：bot_id"},
    };
    for (const auto &b : bad)
        EXPECT_EQ(http.post("/api/admin/knowledge", b.body, admin).detail(), b.detail);

    // Another tenant can neither change nor delete the entry.
    const auto admin2 = server.login("admin2");
    EXPECT_EQ(http.put(path, json::object{{"answer", "x"}}, admin2).status, 404);
    EXPECT_EQ(http.del(path, admin2).status, 404);
    // A batch delete from another tenant reports 0 deleted instead of failing.
    auto batch =
        http.post("/api/admin/knowledge/batch-delete", json::object{{"ids", json::array{id}}}, admin2);
    EXPECT_EQ(batch.json.at("deleted").as_int64(), 0);
    // The same id twice in one batch deletes, and counts, one entry.
    batch = http.post("/api/admin/knowledge/batch-delete", json::object{{"ids", json::array{id, id}}}, admin);
    EXPECT_EQ(batch.json.at("deleted").as_int64(), 1);
    // Agents may not read the knowledge list at all.
    EXPECT_EQ(http.get("/api/admin/knowledge", server.login("agent1")).status, 403);
}

TEST(KnowledgeRoutes, CategoriesRenameAndDeleteCarryTheEntries) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    auto list = [&] {
        return http.get("/api/admin/knowledge/categories", admin).json.at("items").as_array();
    };
    // Returns 0 for an unknown name; the ASSERT on the seeded 售后问题 relies on that.
    auto idOf = [&](const std::string &name) -> std::int64_t {
        for (const auto &c : list())
            if (c.at("name").as_string() == name)
                return c.at("id").as_int64();
        return 0;
    };
    const auto afterSales = idOf("售后问题");
    ASSERT_NE(afterSales, 0);
    // A duplicate name is refused with 409, both on create and on renaming to an existing name.
    EXPECT_EQ(http.post("/api/admin/knowledge/categories", json::object{{"name", "售后问题"}}, admin).status,
              409);
    EXPECT_EQ(http.put("/api/admin/knowledge/categories/" + std::to_string(afterSales),
                       json::object{{"name", "售前咨询"}}, admin)
                  .status,
              409);
    // A rename also rewrites the category on the entries: the old name now filters to 0 and the
    // new name to the 3 seeded entries.
    ASSERT_EQ(http.put("/api/admin/knowledge/categories/" + std::to_string(afterSales),
                       json::object{{"name", "售后政策"}, {"description", "退换货"}, {"sort", 2}}, admin)
                  .status,
              200);
    EXPECT_EQ(countOf(http, admin, "?category=" + enc("售后问题")).at("filtered").as_int64(), 0);
    const auto moved = countOf(http, admin, "?category=" + enc("售后政策")).at("filtered").as_int64();
    EXPECT_EQ(moved, 3);

    // The renamed category still answers: the index follows the rewrite.
    auto id = startChat(http);
    // The answer still comes from an entry filed under the renamed category.
    auto ws = visitorSocket(server.port(), id);
    sendFrame(*ws, {{"type", "message"}, {"content", "买的东西可以退货吗"}});
    waitFor(*ws, "message");
    EXPECT_NE(str(*waitFor(*ws, "message"), "content").find("7 天内"), std::string::npos);

    // The unknown id 999999 is ignored: one category is deleted and its 3 entries move to 默认.
    auto del = http.post("/api/admin/knowledge/categories/batch-delete",
                         json::object{{"ids", json::array{afterSales, 999999}}}, admin);
    EXPECT_EQ(del.json.at("deleted").as_int64(), 1);
    EXPECT_EQ(del.json.at("moved").as_int64(), 3);
    EXPECT_EQ(countOf(http, admin, "?category=" + enc("默认")).at("filtered").as_int64(), 3);

    // An entry with an unregistered category is registered by the sync, once.
    http.post("/api/admin/knowledge", json::object{{"question", "q1"}, {"answer", "a"}, {"category", "新品"}},
              admin);
    auto sync =
        http.post("/api/admin/knowledge/categories/sync-from-items", json::object{}, admin).json.as_object();
    // The sync registers each category name that entries use but the list lacks, here 新品 and 默认; a
    // second run finds nothing new.
    EXPECT_EQ(sync.at("added").as_int64(), 2); // 新品 and 默认
    EXPECT_EQ(http.post("/api/admin/knowledge/categories/sync-from-items", json::object{}, admin)
                  .json.at("added")
                  .as_int64(),
              0);
    // The other tenant's categories are its own.
    const auto admin2 = server.login("admin2");
    // Another tenant gets 404 when deleting this tenant's category.
    EXPECT_EQ(http.del("/api/admin/knowledge/categories/" + std::to_string(idOf("新品")), admin2).status,
              404);
}

// A channel bound to knowledge categories answers only from them; renaming a category rewrites the
// bindings with the entries, deleting one moves both to "默认", and other tenants' channels stay as they were.
TEST(KnowledgeRoutes, ChannelBoundCategoriesLimitAnswersAndFollowTheCategory) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    auto db = server.db();
    // Inserts a web channel row directly, with a routing JSON that holds the bound categories and
    // an empty bot list, and returns its id.
    auto addChannel = [&](std::int64_t tenant, const json::array &categories) {
        return *db->scalarInt(
            "INSERT INTO channels (tenant_id, kind, name, routing, created_at) VALUES (?, 'web', '官网', ?, "
            "strftime('%Y-%m-%dT%H:%M:%S', 'now')) RETURNING id",
            tenant, json::serialize(json::object{{"kb_categories", categories}, {"bot_ids", json::array{}}}));
    };
    // Serialises the bound list back to text, so the tests compare the names and their order
    // exactly.
    auto bindings = [&](std::int64_t channel) {
        auto routing = json::parse(*db->scalarText("SELECT routing FROM channels WHERE id = ?", channel));
        return json::serialize(routing.as_object().at("kb_categories"));
    };
    const auto presales = addChannel(1, json::array{"售前咨询"});
    const auto both = addChannel(1, json::array{"售后问题", "默认", "售前咨询"});
    const auto otherTenant = addChannel(2, json::array{"售后问题"});
    int visitors = 0;
    // Each question opens a new conversation on the given channel with a fresh client id and
    // returns the second message frame as the answer.
    auto ask = [&](std::int64_t channel, const std::string &text) {
        auto id = startChat(http, 1, "c-bound-" + std::to_string(++visitors), {{"channel_id", channel}});
        auto ws = visitorSocket(server.port(), id);
        sendFrame(*ws, {{"type", "message"}, {"content", text}});
        waitFor(*ws, "message");
        return str(*waitFor(*ws, "message"), "content");
    };
    // The returns entry is filed under 售后问题: the pre-sales channel does not answer from it.
    EXPECT_NE(ask(presales, "买的东西可以退货吗").find("转人工"), std::string::npos);
    // The pre-sales channel answers only from its bound category but still answers opening hours;
    // the channel bound to all three answers the returns question.
    EXPECT_NE(ask(presales, "你们几点开门").find("9:00-21:00"), std::string::npos);
    EXPECT_NE(ask(both, "买的东西可以退货吗").find("7 天内"), std::string::npos);

    std::int64_t afterSales = 0;
    const auto categories = http.get("/api/admin/knowledge/categories", admin).json;
    for (const auto &c : categories.at("items").as_array())
        if (c.at("name").as_string() == "售后问题")
            afterSales = c.at("id").as_int64();
    ASSERT_EQ(http.put("/api/admin/knowledge/categories/" + std::to_string(afterSales),
                       json::object{{"name", "售后政策"}}, admin)
                  .status,
              200);
    // The rename replaces the name in place and keeps the list order. Channels not bound to it and
    // the other tenant's channel are left unchanged.
    EXPECT_EQ(bindings(both), R"(["售后政策","默认","售前咨询"])");
    EXPECT_EQ(bindings(presales), R"(["售前咨询"])");
    EXPECT_EQ(bindings(otherTenant), R"(["售后问题"])");
    EXPECT_NE(ask(both, "买的东西可以退货吗").find("7 天内"), std::string::npos);

    // Deleting moves the entries and the binding to 默认, without a second 默认 in the list.
    ASSERT_EQ(http.del("/api/admin/knowledge/categories/" + std::to_string(afterSales), admin).status, 200);
    // Deleting maps the name to 默认; as 默认 is already in the list it is not added twice, and the
    // moved entries still answer through it.
    EXPECT_EQ(bindings(both), R"(["默认","售前咨询"])");
    EXPECT_NE(ask(both, "买的东西可以退货吗").find("7 天内"), std::string::npos);
    EXPECT_EQ(bindings(otherTenant), R"(["售后问题"])");
}

TEST(KnowledgeRoutes, MissesBecomeEntriesThatAnswerTheNextVisitor) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    auto db = server.db();
    int visitors = 0;
    // Opens a fresh conversation for each question and returns its id together with the answer
    // text.
    auto ask = [&](const std::string &text) {
        auto id = startChat(http, 1, "c-miss-" + std::to_string(++visitors));
        auto ws = visitorSocket(server.port(), id);
        sendFrame(*ws, {{"type", "message"}, {"content", text}});
        waitFor(*ws, "message");
        return std::make_pair(id, str(*waitFor(*ws, "message"), "content"));
    };
    auto [first, fallback] = ask("你们支持以旧换新吗");
    // A question with no matching entry gets the handoff fallback.
    EXPECT_NE(fallback.find("转人工"), std::string::npos);
    ask("你们支持以旧换新吗"); // the same question again: resolved together
    auto [other, unused] = ask("店铺有线下门店吗");
    // An agent's reply becomes the reference answer of the first miss.
    db->exec(
        "UPDATE knowledge_misses SET agent_answer = '支持，旧机可折价 50-500 元。' WHERE conversation_id = ?",
        first);

    // The listing holds three misses. The one with an agent answer and the one for 店铺有线下门店吗 are
    // picked by their fields, not by position.
    auto misses = http.get("/api/admin/knowledge/miss", admin).json.as_array();
    ASSERT_EQ(misses.size(), 3u);
    std::int64_t withAnswer = 0, withoutAnswer = 0;
    for (const auto &m : misses) {
        if (m.at("agent_answer").as_string() != "")
            withAnswer = m.at("id").as_int64();
        if (m.at("question").as_string() == "店铺有线下门店吗")
            withoutAnswer = m.at("id").as_int64();
    }
    // Resolving a miss that has an agent answer creates an active entry from it. Both misses of
    // the same question are resolved together, so only the store question stays pending, and a
    // second resolve gets 409.
    auto resolved = http.post("/api/admin/knowledge/miss/" + std::to_string(withAnswer) + "/resolve",
                              json::object{}, admin);
    ASSERT_EQ(resolved.status, 200) << resolved.body;
    EXPECT_TRUE(resolved.json.at("active").as_bool());
    EXPECT_EQ(
        db->scalarInt("SELECT COUNT(*) FROM knowledge_misses WHERE tenant_id = 1 AND status = 'pending'"), 1);
    EXPECT_EQ(http.post("/api/admin/knowledge/miss/" + std::to_string(withAnswer) + "/resolve",
                        json::object{}, admin)
                  .status,
              409);
    // A reworded question is now answered with the agent's text, word for word.
    EXPECT_EQ(ask("以旧换新支持吗").second, "支持，旧机可折价 50-500 元。");

    // Without any answer the entry is created disabled and never answers with the placeholder.
    resolved = http.post("/api/admin/knowledge/miss/" + std::to_string(withoutAnswer) + "/resolve",
                         json::object{}, admin);
    // With no agent answer the new entry is inactive, so a visitor asking the same question never
    // sees the placeholder.
    EXPECT_FALSE(resolved.json.at("active").as_bool());
    EXPECT_EQ(ask("店铺有线下门店吗").second.find("待补充答案"), std::string::npos);
    // The wall: another tenant can neither list nor resolve them.
    const auto admin2 = server.login("admin2");
    // Tenant 2 sees no misses and gets 404 when resolving one.
    EXPECT_EQ(http.get("/api/admin/knowledge/miss", admin2).json.as_array().size(), 0u);
    EXPECT_EQ(http.post("/api/admin/knowledge/miss/" + std::to_string(withoutAnswer) + "/resolve",
                        json::object{}, admin2)
                  .status,
              404);
}

} // namespace qvo::test

namespace qvo::test {

TEST(KnowledgeTemplates, BuiltinTemplateAppliesOnceAndAnswers) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    auto list = http.get("/api/templates", admin).json.at("items").as_array();
    // There are at least four builtin templates. The preview is capped by limit=3, while count
    // reports the full size.
    ASSERT_GE(list.size(), 4u);
    auto preview = http.get("/api/templates/hotel?limit=3", admin).json.as_object();
    EXPECT_EQ(preview.at("items").as_array().size(), 3u);
    EXPECT_GT(preview.at("count").as_int64(), 3);

    // The first apply imports every entry and adds 4 categories; a second apply imports nothing
    // and skips them all.
    auto first = http.post("/api/templates/hotel/apply", json::object{}, admin).json.as_object();
    EXPECT_EQ(first.at("imported").as_int64(), preview.at("count").as_int64());
    EXPECT_EQ(first.at("categories_added").as_int64(), 4);
    auto again = http.post("/api/templates/hotel/apply", json::object{}, admin).json.as_object();
    EXPECT_EQ(again.at("imported").as_int64(), 0);
    EXPECT_EQ(again.at("skipped").as_int64(), preview.at("count").as_int64());
    // An unknown template gives 404, and agents get 403 on the list.
    EXPECT_EQ(http.post("/api/templates/nope/apply", json::object{}, admin).status, 404);
    EXPECT_EQ(http.get("/api/templates", server.login("agent1")).status, 403);

    auto id = startChat(http, 1, "c-template");
    auto ws = visitorSocket(server.port(), id);
    // The visitor's wording differs from the stored question but is answered from the applied
    // entry.
    sendFrame(*ws, {{"type", "message"}, {"content", "开车来有地方停吗"}});
    waitFor(*ws, "message");
    EXPECT_NE(str(*waitFor(*ws, "message"), "content").find("地下停车场"), std::string::npos);
    // Only tenant 1 got the entries.
    EXPECT_EQ(server.db()->scalarInt("SELECT COUNT(*) FROM knowledge_entries WHERE tenant_id = 2"), 1);
}

} // namespace qvo::test

namespace qvo::test {

TEST(KnowledgeTemplates, SharedTemplatesPassReviewBeforeOtherTenantsSeeThem) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    const auto admin2 = server.login("admin2");
    const auto root = server.login("root");
    // Shares the tenant's current knowledge as a template of 6 entries, which starts with review
    // status none.
    auto saved = http.post(
        "/api/templates/mine",
        json::object{{"name", "演示企业知识包"}, {"industry", "电商零售"}, {"description", "售前售后"}},
        admin);
    ASSERT_EQ(saved.status, 200) << saved.body;
    const auto id = saved.json.at("id").as_int64();
    const auto sid = std::to_string(id);
    EXPECT_EQ(saved.json.at("count").as_int64(), 6);
    EXPECT_EQ(saved.json.at("review_status").as_string(), "none");

    auto marketOf = [&](const std::string &token) {
        return http.get("/api/templates/market", token).json.at("items").as_array();
    };
    // Unpublished and pending: invisible to the other tenant, by list, preview and apply.
    EXPECT_TRUE(marketOf(admin2).empty());
    // Before approval the template is hidden from tenant 2 on every path: shared preview, apply
    // and even publishing it all answer 404.
    EXPECT_EQ(http.get("/api/templates/shared/" + sid, admin2).status, 404);
    EXPECT_EQ(http.post("/api/templates/shared/" + sid + "/apply", json::object{}, admin2).status, 404);
    EXPECT_EQ(http.post("/api/templates/mine/" + sid + "/publish", json::object{}, admin2).status, 404);
    // Publishing moves it to pending; publishing again while pending gets 409.
    ASSERT_EQ(http.post("/api/templates/mine/" + sid + "/publish", json::object{}, admin)
                  .json.at("review_status")
                  .as_string(),
              "pending");
    EXPECT_EQ(http.post("/api/templates/mine/" + sid + "/publish", json::object{}, admin).status, 409);
    EXPECT_TRUE(marketOf(admin2).empty());

    // Review is the platform's: a tenant admin may not.
    EXPECT_EQ(http.get("/api/platform/templates?status=pending", admin).status, 403);
    // The platform list filters by status and by a percent-encoded keyword, and its row names the
    // owning company.
    auto pending =
        http.get("/api/platform/templates?status=pending&keyword=" + std::string("%E6%BC%94%E7%A4%BA"), root);
    ASSERT_EQ(pending.json.at("items").as_array().size(), 1u);
    EXPECT_EQ(pending.json.at("items").as_array()[0].at("owner_company").as_string(), "演示企业");
    EXPECT_EQ(http.get("/api/platform/templates/" + sid, root).json.at("preview").as_array().size(), 6u);
    // A rejection stores the note as the reason the owner sees, and the market stays empty.
    ASSERT_EQ(http.post("/api/platform/templates/" + sid + "/review",
                        json::object{{"action", "reject"}, {"note", "内容重复率过高"}}, root)
                  .status,
              200);
    auto mine = http.get("/api/templates/mine", admin).json.at("items").as_array();
    EXPECT_EQ(mine[0].at("review_status").as_string(), "rejected");
    EXPECT_EQ(mine[0].at("reject_reason").as_string(), "内容重复率过高");
    EXPECT_TRUE(marketOf(admin2).empty());

    // Republishing and then approving puts it on tenant 2's market, flagged as not its own.
    http.post("/api/templates/mine/" + sid + "/publish", json::object{}, admin);
    http.post("/api/platform/templates/" + sid + "/review", json::object{{"action", "approve"}, {"note", ""}},
              root);
    auto market = marketOf(admin2);
    ASSERT_EQ(market.size(), 1u);
    EXPECT_FALSE(market[0].at("mine").as_bool());
    EXPECT_EQ(market[0].at("company").as_string(), "演示企业");
    // Applied as tenant 2, it imports 5 entries and skips 1.
    auto applied =
        http.post("/api/templates/shared/" + sid + "/apply", json::object{}, admin2).json.as_object();
    EXPECT_EQ(applied.at("imported").as_int64(), 5); // tenant 2 already has the "营业时间" phrasings
    EXPECT_EQ(applied.at("skipped").as_int64(), 1);

    // Unpublishing takes it off the market at once.
    http.post("/api/templates/mine/" + sid + "/unpublish", json::object{}, admin);
    EXPECT_TRUE(marketOf(admin2).empty());
    // Only the owning tenant may delete the template.
    EXPECT_EQ(http.del("/api/templates/mine/" + sid, admin2).status, 404);
    EXPECT_EQ(http.del("/api/templates/mine/" + sid, admin).status, 200);
}

} // namespace qvo::test

namespace qvo::test {

TEST(KnowledgeSuggestions, SimilarMissesOfTheWeekGroupAndApplyOnce) {
    TestServer server;
    auto http = server.http();
    const auto admin = server.login("admin");
    auto db = server.db();
    // Inserts a miss row for tenant 1 directly, with the given question, an optional agent answer
    // and a creation time.
    auto miss = [&](const char *question, const char *at, const char *agent = "") {
        db->exec(
            "INSERT INTO knowledge_misses (tenant_id, conversation_id, question, agent_answer, created_at) "
            "VALUES (1, 'c', ?, ?, ?)",
            question, agent, at);
    };
    // Three phrasings of one question on 9, 10 and 11 March form one group. The single unrelated
    // question makes no suggestion, the February row is outside the window, and tenant 2's rows do
    // not count for tenant 1.
    miss("支持以旧换新吗", "2026-03-09T10:00:00");
    miss("你们支持以旧换新吗", "2026-03-10T10:00:00", "支持，旧机可折价。");
    miss("以旧换新支持吗？", "2026-03-11T10:00:00", "支持，旧机可折价。");
    miss("有线下门店吗", "2026-03-11T11:00:00");
    miss("支持以旧换新吗", "2026-02-01T10:00:00"); // older than the week
    db->exec("INSERT INTO knowledge_misses (tenant_id, conversation_id, question, created_at) VALUES "
             "(2, 'c', '支持以旧换新吗', '2026-03-10T10:00:00'), (2, 'c', '支持以旧换新吗', "
             "'2026-03-10T11:00:00')");

    // The clock stands at 03:00 (UTC+8) on 12 March; a week later nothing is left in the window.
    EXPECT_EQ(knowledge::generateSuggestions(*db, 1, "2026-03-11T19:00:00"), 1);
    EXPECT_EQ(knowledge::generateSuggestions(*db, 1, "2026-03-11T19:00:00"), 0); // updates, does not repeat
    EXPECT_EQ(knowledge::generateSuggestions(*db, 1, "2026-03-25T19:00:00"), 0);
    auto items = http.get("/api/analytics/suggestions?status=pending", admin).json.at("items").as_array();
    ASSERT_EQ(items.size(), 1u);
    const auto &s = items[0].as_object();
    // A frequency of 3 counts the three grouped misses; the candidate answer is the agent reply
    // they share.
    EXPECT_EQ(s.at("frequency").as_int64(), 3);
    EXPECT_EQ(s.at("candidate_answer").as_string(), "支持，旧机可折价。");
    EXPECT_EQ(s.at("period_start").as_string(), "2026-03-04");
    const auto path = "/api/analytics/suggestions/" + std::to_string(s.at("id").as_int64());

    const auto admin2 = server.login("admin2");
    // Tenant 2 can neither apply the suggestion nor list it.
    EXPECT_EQ(http.post(path + "/apply", json::object{}, admin2).status, 404);
    EXPECT_TRUE(http.get("/api/analytics/suggestions", admin2).json.at("items").as_array().empty());
    // The first apply writes the entry. A second apply answers with a message rather than an error
    // and writes nothing, leaving exactly one entry with that answer.
    EXPECT_EQ(http.post(path + "/apply", json::object{}, admin).json.at("msg").as_string(), "已写入知识库");
    EXPECT_EQ(http.post(path + "/apply", json::object{}, admin).json.at("msg").as_string(), "该建议已应用");
    EXPECT_EQ(
        db->scalarInt(
            "SELECT COUNT(*) FROM knowledge_entries WHERE tenant_id = 1 AND answer = '支持，旧机可折价。'"),
        1);
    // Once applied, the suggestion can no longer be ignored and gets 404.
    EXPECT_EQ(http.post(path + "/ignore", json::object{}, admin).status, 404);
    // A manual generation request is accepted.
    EXPECT_EQ(http.post("/api/analytics/suggestions/generate", json::object{}, admin).status, 200);
}

} // namespace qvo::test

namespace qvo::test {

// The daily suggestion run happens at 03:00 in each tenant's own zone: the demo tenant keeps the
// default (+08:00), the second tenant works in UTC.
TEST(KnowledgeSuggestions, TheDailyRunFollowsEachTenantsTimeZone) {
    TestServer server;
    auto db = server.db();
    // Tenant 2 gets the UTC zone through its settings JSON; tenant 1 keeps the default +08:00.
    db->exec("UPDATE tenants SET settings = ? WHERE id = 2", std::string(R"({"timezone":"UTC"})"));
    using namespace std::chrono;
    struct Case {
        int utcHour;
        bool first;
        bool second;
    };
    // On 17 December, 19:00 UTC is 03:00 on 18 December at +08:00, so only tenant 1 matches. 03:00
    // UTC matches only tenant 2. 20:00 UTC is 04:00 for tenant 1 and 20:00 for tenant 2, so it
    // matches neither.
    for (const Case& c : {Case{19, true, false}, Case{3, false, true}, Case{20, false, false}}) {
        // sys_days plus whole hours gives the UTC instant of that day and hour.
        const jobs::TimePoint at = sys_days{year{2026} / 12 / 17} + hours{c.utcHour} + minutes{0};
        EXPECT_EQ(knowledge::isTenantsHour(*db, 1, at, 3), c.first) << c.utcHour;
        EXPECT_EQ(knowledge::isTenantsHour(*db, 2, at, 3), c.second) << c.utcHour;
    }
}

} // namespace qvo::test

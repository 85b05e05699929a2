// Vector search: the service's own 256-dimension vectors (kept with the knowledge entries and refreshed
// when they change), DashVector through a local sandbox (saving rebuilds the index, a partial failure is
// a warning), the round-trip test, the write-only key and tenant walls.
#include "support/test_server.h"
#include "vector/dashvector_sandbox.h"
#include "vector/embedding.h"
#include "vector/local_index.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace json = boost::json;

namespace {

TestServerOptions loopbackAllowed() {
    TestServerOptions options;
    options.configure = [](Config& c) { c.outboundAllow.push_back("127.0.0.1"); };
    return options;
}

// Inserts one knowledge entry per question for the given tenant, all sharing one answer and fixed
// timestamps; active is not set, so the later counts of active entries rely on these rows being
// active by default.
void addEntries(TestServer& server, std::int64_t tenant, const std::vector<std::string>& questions) {
    auto db = server.db();
    for (const auto& q : questions)
        db->exec("INSERT INTO knowledge_entries (tenant_id, question, answer, created_at, updated_at) "
                 "VALUES (?, ?, 'a', '2026-01-01T00:00:00', '2026-01-01T00:00:00')",
                 tenant, q);
}

// Builds the body of a vector-config save; the DashVector test shows an empty api_key keeps the
// stored key unless clear_api_key is also sent.
json::object vectorBody(const std::string& key, const std::string& endpoint, const std::string& collection) {
    return {{"api_key", key}, {"endpoint", endpoint}, {"collection", collection}};
}

} // namespace

TEST(Embedding, NearbyPhrasingsScoreAboveUnrelatedOnes) {
    using namespace qvo::vector;
    // The vector always has 256 floats, and a vector compared with itself scores 1 within 1e-5; a
    // rephrasing that shares words must score above an unrelated question, checked in both Chinese
    // and English.
    const auto hours = embed("你们的营业时间是几点");
    EXPECT_EQ(hours.size(), 256u);
    EXPECT_NEAR(cosine(hours, hours), 1.0f, 1e-5);
    EXPECT_GT(cosine(hours, embed("营业时间几点开始")), cosine(hours, embed("怎么申请退货退款")));
    EXPECT_GT(cosine(embed("How much is shipping?"), embed("shipping cost")),
              cosine(embed("How much is shipping?"), embed("opening hours")));
    // Encoding and decoding must give back exactly the same floats, so the check uses equality
    // rather than a tolerance; decode answers false on text that is not valid base64.
    Embedding back{};
    ASSERT_TRUE(decode(encode(hours), back));
    EXPECT_EQ(back, hours);
    EXPECT_FALSE(decode("not base64!", back));
}

TEST(VectorIndex, DatabaseVectorsFollowTheEntries) {
    TestServer server;
    // Counts the active tenant-1 entries the test server already holds, so expected totals are
    // written as before + 3 rather than fixed numbers.
    const auto before =
        server.db()
            ->scalarInt("SELECT COUNT(*) FROM knowledge_entries WHERE tenant_id = 1 AND active = 1")
            .value_or(0);
    addEntries(server, 1, {"退货流程是什么\n怎么退货", "运费怎么算", "发票怎么开"});
    auto db = server.db();
    // The reply gives entries, the tenant's active entries, and computed, the vectors made on this
    // run; the first run computes every entry, and a second run with nothing changed computes
    // none.
    auto count = vector::refreshLocalIndex(*db, 1);
    EXPECT_EQ(count.entries, static_cast<std::size_t>(before + 3));
    EXPECT_EQ(count.computed, count.entries);
    EXPECT_EQ(vector::refreshLocalIndex(*db, 1).computed, 0u) << "current vectors are kept";

    // The query rephrases the first added question, whose text spans two lines, so the top hit
    // must be that entry.
    auto hits = vector::searchLocal(*db, 1, "退货的流程是什么样", 3);
    ASSERT_FALSE(hits.empty());
    auto top = db->scalarText("SELECT question FROM knowledge_entries WHERE id = ?", hits.front().entryId);
    EXPECT_EQ(top.value_or(""), "退货流程是什么\n怎么退货");

    // An edited question gets a new vector; a deactivated entry leaves the index.
    db->exec("UPDATE knowledge_entries SET question = '开具增值税发票' WHERE question = '发票怎么开'");
    db->exec("UPDATE knowledge_entries SET active = 0 WHERE question = '运费怎么算'");
    auto again = vector::refreshLocalIndex(*db, 1);
    // Only the edited question needs a new vector; the deactivated entry is dropped rather than
    // recomputed, so computed is 1 and the stored vectors match the active count.
    EXPECT_EQ(again.computed, 1u);
    EXPECT_EQ(vector::localVectors(*db, 1).size(), again.entries);
    // Another tenant's search never sees these entries.
    for (const auto& h : vector::searchLocal(*db, 2, "我想退货", 10))
        EXPECT_EQ(
            db->scalarInt("SELECT tenant_id FROM knowledge_entries WHERE id = ?", h.entryId).value_or(-1), 2);
}

// With no DashVector key the backend is the database one at 256 dimensions; saving all-empty
// fields keeps it with an empty warning, the test endpoint answers ok, and an agent account gets
// 403.
TEST(VectorSearch, DatabaseBackendSavesAndTests) {
    TestServer server;
    auto http = server.http();
    auto admin = server.login("admin");
    auto config = http.get("/api/admin/vector/config", admin);
    ASSERT_EQ(config.status, 200) << config.body;
    EXPECT_EQ(config.json.at("backend").as_string(), "database");
    EXPECT_EQ(config.json.at("dimension").as_int64(), 256);

    auto saved = http.put("/api/admin/vector/config", vectorBody("", "", ""), admin);
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json.at("backend").as_string(), "database");
    EXPECT_EQ(saved.json.at("warning").as_string(), "");
    auto test = http.post("/api/admin/vector/test", json::object{}, admin);
    ASSERT_EQ(test.status, 200);
    EXPECT_TRUE(test.json.at("ok").as_bool()) << test.body;
    EXPECT_EQ(http.get("/api/admin/vector/config", server.login("agent1")).status, 403);

    // Each bad body must get 400 with a detail naming the field at fault: a non-HTTP endpoint
    // scheme, or a collection name that starts with a digit or holds a space.
    for (const auto& [body, part] : std::vector<std::pair<json::object, std::string>>{
             {vectorBody("k", "ftp://x", "kb_items"), "Endpoint"},
             {vectorBody("k", "vrs.example.com", "1bad"), "Collection"},
             {vectorBody("k", "vrs.example.com", "has space"), "Collection"}}) {
        auto r = http.put("/api/admin/vector/config", body, admin);
        EXPECT_EQ(r.status, 400) << r.body;
        EXPECT_NE(r.detail().find(part), std::string::npos) << r.body;
    }
}

TEST(VectorSearch, DashVectorIndexIsRebuiltOnSaveAndTestedByRoundTrip) {
    // The sandbox is set up with this key; the wrong-key step below expects a 401 when any other
    // key is sent.
    DashVectorSandbox dash("dv-key-0123456789");
    TestServer server(loopbackAllowed());
    addEntries(server, 1, {"退货流程", "运费怎么算", "发票怎么开"});
    // A second tenant's entry is added so that the collection count proves the rebuild writes only
    // tenant 1's entries.
    addEntries(server, 2, {"第二企业的问题"});
    auto http = server.http();
    auto admin = server.login("admin");
    const auto entries =
        server.db()
            ->scalarInt("SELECT COUNT(*) FROM knowledge_entries WHERE tenant_id = 1 AND active = 1")
            .value_or(0);

    auto saved = http.put("/api/admin/vector/config",
                          vectorBody("dv-key-0123456789", dash.endpoint(), "tenant_kb"), admin);
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_EQ(saved.json.at("backend").as_string(), "dashvector");
    EXPECT_EQ(saved.json.at("warning").as_string(), "") << saved.body;
    // Saving rebuilds the index, so the collection must hold exactly tenant 1's active entries, 3
    // plus those seeded by the server.
    EXPECT_EQ(dash.collections()["tenant_kb"], static_cast<std::size_t>(entries))
        << "only this tenant's entries";
    // The key is write-only: neither the save reply nor a later config read may echo it, and
    // has_api_key only tells whether one is stored.
    EXPECT_EQ(saved.body.find("dv-key-0123456789"), std::string::npos);

    auto config = http.get("/api/admin/vector/config", admin);
    EXPECT_TRUE(config.json.at("has_api_key").as_bool());
    EXPECT_EQ(config.json.at("api_key").as_string(), "");
    EXPECT_EQ(config.body.find("dv-key-0123456789"), std::string::npos);

    // The round-trip test writes a probe into the collection and deletes it, so the count
    // afterwards must be the same as before.
    auto test = http.post("/api/admin/vector/test", json::object{}, admin);
    EXPECT_TRUE(test.json.at("ok").as_bool()) << test.body;
    EXPECT_EQ(dash.collections()["tenant_kb"], static_cast<std::size_t>(entries))
        << "the probe is removed again";

    // An empty key on save keeps the stored one.
    auto kept = http.put("/api/admin/vector/config", vectorBody("", dash.endpoint(), "tenant_kb"), admin);
    EXPECT_EQ(kept.json.at("backend").as_string(), "dashvector");
    EXPECT_EQ(kept.json.at("warning").as_string(), "");

    // A wrong key: saving still stores the configuration but warns; the test says what failed.
    auto wrong =
        http.put("/api/admin/vector/config", vectorBody("wrong-key", dash.endpoint(), "tenant_kb"), admin);
    // A refused key still saves with status 200; the failure shows up as a warning that mentions
    // the API key, and the next test reports ok false with 401 in its message.
    ASSERT_EQ(wrong.status, 200);
    EXPECT_NE(std::string(wrong.json.at("warning").as_string()).find("API Key"), std::string::npos)
        << wrong.body;
    auto failed = http.post("/api/admin/vector/test", json::object{}, admin);
    EXPECT_FALSE(failed.json.at("ok").as_bool());
    EXPECT_NE(std::string(failed.json.at("message").as_string()).find("401"), std::string::npos)
        << failed.body;

    // Clearing the key explicitly falls back to the database backend.
    auto cleared = http.put("/api/admin/vector/config",
                            json::object{{"api_key", ""},
                                         {"endpoint", dash.endpoint()},
                                         {"collection", "tenant_kb"},
                                         {"clear_api_key", true}},
                            admin);
    // clear_api_key with an empty key removes the stored one, and with no key left the backend
    // falls back to the database one.
    EXPECT_EQ(cleared.json.at("backend").as_string(), "database");
}

TEST(VectorSearch, PartlyFailedRebuildAnswersAWarning) {
    DashVectorSandbox dash("dv-key-0123456789");
    TestServer server(loopbackAllowed());
    std::vector<std::string> many;
    // 150 entries in batches of 100 make two upserts, a full batch and then 50 rows; refusing
    // every upsert after the first leaves exactly 100 written.
    for (int i = 0; i < 150; ++i) many.push_back("问题 " + std::to_string(i));
    addEntries(server, 1, many);
    dash.refuseUpsertsAfter(1); // the first batch of 100 goes in, the rest fails
    auto http = server.http();
    auto admin = server.login("admin");
    auto saved = http.put("/api/admin/vector/config",
                          vectorBody("dv-key-0123456789", dash.endpoint(), "tenant_kb"), admin);
    // The partial failure still answers 200; the warning must name the failure and the count
    // written, and written gives that 100 as a number.
    ASSERT_EQ(saved.status, 200) << saved.body;
    const std::string warning(saved.json.at("warning").as_string());
    EXPECT_NE(warning.find("部分失败"), std::string::npos) << warning;
    EXPECT_NE(warning.find("已写入 100 条"), std::string::npos) << warning;
    EXPECT_EQ(saved.json.at("written").as_int64(), 100);
}

} // namespace qvo::test

// The platform tenant (0) holds no tenant records: the super-administrator's writes to agents, groups,
// quick replies, knowledge, bots, rules, intents and templates are refused with a message, while a tenant's administrator still writes.
#include "support/test_server.h"

#include <gtest/gtest.h>

namespace qvo::test {
namespace {

namespace json = boost::json;

TEST(PlatformTenantTest, SuperAdministratorWritesNoTenantRecords) {
    TestServer server;
    HttpClient http = server.http();
    const auto root = server.login("root");
    const auto admin = server.login("admin");
    struct Write {
        std::string target;
        json::object body;
    };
    const std::vector<Write> writes{
        {"/api/admin/agents", {{"username", "platformagent"}, {"password", "Secret123!"}, {"nickname", "甲"}}},
        {"/api/groups", {{"name", "平台组"}}},
        {"/api/agent/quick-replies", {{"title", "平台"}, {"content", "平台回复"}, {"category", "通用"}}},
        {"/api/admin/knowledge", {{"question", "平台问题"}, {"answer", "平台答案"}}},
        {"/api/bots", {{"name", "平台机器人"}}},
        {"/api/transfer-rules", {{"name", "平台规则"}, {"keywords", "投诉"}}},
        {"/api/intents/categories", {{"name", "平台意图"}}},
        {"/api/templates/mine", {{"name", "平台模板"}}},
    };
    for (const auto& w : writes) {
        auto r = http.post(w.target, w.body, root);
        EXPECT_EQ(r.status, 403) << w.target << " " << r.body;
        EXPECT_NE(r.body.find("平台账号不属于任何租户"), std::string::npos) << w.target << " " << r.body;
    }
    auto db = server.db();
    for (const char* table : {"users", "agent_groups", "quick_replies", "knowledge_entries", "bots",
                              "intent_categories"}) {
        auto count = db->scalarInt(std::string("SELECT COUNT(*) FROM ") + table + " WHERE tenant_id = 0 AND " +
                                   (std::string(table) == "users" ? "role <> 'superadmin'" : "1 = 1"));
        EXPECT_EQ(count.value_or(-1), 0) << table;
    }
    // Reading stays allowed, and the tenant's own administrator still writes.
    EXPECT_EQ(http.get("/api/groups", root).status, 200);
    EXPECT_EQ(http.post("/api/groups", {{"name", "租户组"}}, admin).status, 201);
}

} // namespace
} // namespace qvo::test

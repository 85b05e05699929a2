// Tenant settings: each key's rule, switches that load back as saved, the chat window and session
// following a save at once, tenant walls, and the model key that no answer ever shows.
#include "conversation/chat_fixture.h"

namespace qvo::test {
namespace json = boost::json;

namespace {
json::array pairs(std::initializer_list<std::pair<const char*, const char*>> list) {
    json::array out;
    for (const auto& [k, v] : list) out.push_back(json::object{{"key", k}, {"value", v}});
    return out;
}
} // namespace

TEST(TenantSettings, EachKeyIsCheckedAgainstItsRule) {
    TestServer server;
    auto http = server.http();
    auto token = server.login("admin");
    struct Case {
        const char* key;
        const char* value;
        unsigned status;
    };
    const Case cases[] = {
        {"widget_width", "300", 200},        {"widget_width", "520", 200},      {"widget_width", "299", 400},
        {"widget_width", "521", 400},        {"widget_width", "abc", 400},      {"widget_height", "360", 200},
        {"widget_height", "801", 400},       {"widget_auto_open", "60", 200},   {"widget_auto_open", "61", 400},
        {"widget_quick_limit", "0", 400},    {"widget_quick_limit", "4", 200},  {"widget_offset_x", "-1", 400},
        {"widget_offset_y", "200", 200},     {"waiting_idle_close_minutes", "", 200},
        {"waiting_idle_close_minutes", "1440", 200}, {"waiting_idle_close_minutes", "1441", 400},
        {"waiting_idle_close_minutes", "90.4", 400},  {"widget_primary_color", "#abc", 200},
        {"widget_primary_color", "#A1B2C3", 200},     {"widget_primary_color", "red", 400},
        {"widget_bg_color", "#12345", 400},  {"widget_position", "top-left", 200},
        {"widget_position", "middle", 400},  {"widget_launcher_icon", "🤖", 200},
        {"widget_launcher_icon", "HTTPS://cdn.example.com/i.png", 200},
        {"widget_launcher_icon", "/api/uploads/0123abcd.png", 200},
        {"widget_launcher_icon", "javascript:alert(1)", 400},
        {"widget_launcher_icon", "/api/uploads/../../etc/passwd", 400},
        {"widget_launcher_icon", "<img src=x onerror=alert(1)>", 400},
        {"ai_enabled", "maybe", 400},        {"kb_miss_handoff", "1", 200},     {"widget_phone_verify", "yes", 400},
        {"quick_questions_zh", "a\nb\nc\nd", 200}, {"quick_questions_zh", "a\nb\nc\nd\ne", 400},
        {"max_agents", "100", 400},          {"no_such_key", "1", 400},
    };
    for (const auto& c : cases) {
        auto r = http.put("/api/admin/settings", pairs({{c.key, c.value}}), token);
        EXPECT_EQ(r.status, c.status) << c.key << "=" << c.value << " " << r.body;
        if (c.status == 400 && r.status == 400) EXPECT_FALSE(str(r.json.as_object(), "detail").empty()) << c.key;
    }
    // A refused list saves none of its pairs.
    auto mixed = http.put("/api/admin/settings", pairs({{"welcome_zh", "新的欢迎语"}, {"widget_width", "9999"}}), token);
    EXPECT_EQ(mixed.status, 400);
    EXPECT_NE(str(http.get("/api/admin/settings", token).json.as_object(), "welcome_zh"), "新的欢迎语");
    EXPECT_EQ(http.get("/api/admin/settings", server.login("agent1")).status, 403);
}

TEST(TenantSettings, SwitchesLoadBackAsTheyWereSavedAndTheWindowFollowsAtOnce) {
    TestServer server;
    auto http = server.http();
    auto token = server.login("admin");
    ASSERT_EQ(http.put("/api/admin/settings",
                       pairs({{"ai_enabled", "false"}, {"kb_miss_handoff", "0"}, {"auto_accept_single_agent", "0"},
                              {"waiting_idle_close_enabled", "0"}, {"widget_phone_verify", "0"},
                              {"welcome_zh", "欢迎光临本店"}, {"widget_primary_color", "#7c3aed"},
                              {"widget_position", "top-left"}, {"widget_bg_color", "#faf5ff"}}),
                       token)
                  .status,
              200);
    auto got = http.get("/api/admin/settings", token).json.as_object();
    // The page reads these as "on unless false", and the phone switch as "on unless the text 0".
    EXPECT_EQ(got.at("ai_enabled"), json::value(false));
    EXPECT_EQ(got.at("kb_miss_handoff"), json::value(false));
    EXPECT_EQ(got.at("auto_accept_single_agent"), json::value(false));
    EXPECT_EQ(got.at("waiting_idle_close_enabled"), json::value(false));
    EXPECT_EQ(got.at("widget_phone_verify"), json::value("0"));
    EXPECT_EQ(got.at("company_id").as_int64(), 1);

    auto widget = http.get("/api/chat/widget-config?company_id=1").json.as_object();
    EXPECT_EQ(str(widget, "primary_color"), "#7c3aed");
    EXPECT_EQ(str(widget, "position"), "top-left");
    EXPECT_EQ(str(widget, "bg_color"), "#faf5ff");
    EXPECT_FALSE(widget.at("phone_verify").as_bool());
    auto session = http.post("/api/chat/session", json::object{{"company_id", 1}, {"client_id", "c1"}, {"lang", "zh"}});
    EXPECT_EQ(str(session.json.as_object(), "welcome"), "欢迎光临本店");

    ASSERT_EQ(http.put("/api/admin/settings", pairs({{"kb_miss_handoff", "1"}, {"widget_phone_verify", "1"}}), token).status, 200);
    got = http.get("/api/admin/settings", token).json.as_object();
    EXPECT_EQ(got.at("kb_miss_handoff"), json::value(true));
    EXPECT_EQ(got.at("widget_phone_verify"), json::value("1"));

    // The other tenant's settings are its own.
    auto other = http.get("/api/admin/settings", server.login("admin2")).json.as_object();
    EXPECT_EQ(other.at("company_id").as_int64(), 2);
    EXPECT_FALSE(other.contains("welcome_zh") && str(other, "welcome_zh") == "欢迎光临本店");
    EXPECT_NE(str(http.get("/api/chat/widget-config?company_id=2").json.as_object(), "primary_color"), "#7c3aed");
}

TEST(TenantModelConfig, TheKeyIsWriteOnlyAndStoredSealed) {
    TestServer server({.configure = [](Config& c) {
        c.llmBaseUrl = "https://platform.example/v1";
        c.llmModel = "platform-model";
        c.accessLog = true;
    }});
    auto http = server.http();
    auto token = server.login("admin");
    const std::string key = "sk-tenant-SECRET-0123456789";
    auto initial = http.get("/api/admin/llm/config", token).json.as_object();
    EXPECT_FALSE(initial.at("configured").as_bool());
    EXPECT_TRUE(initial.at("platform_default").at("configured").as_bool());
    EXPECT_EQ(str(initial.at("platform_default").as_object(), "model"), "platform-model");

    testing::internal::CaptureStderr();
    auto saved = http.put("/api/admin/llm/config",
                          json::object{{"api_key", key}, {"base_url", "https://model.example/v1"}, {"model", "m1"}}, token);
    auto got = http.get("/api/admin/llm/config", token);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("/api/admin/llm/config"), std::string::npos); // the access log ran …
    EXPECT_EQ(log.find("SECRET"), std::string::npos);                 // … without the key
    ASSERT_EQ(saved.status, 200) << saved.body;
    EXPECT_TRUE(saved.json.at("configured").as_bool());
    EXPECT_EQ(got.body.find("SECRET"), std::string::npos);
    EXPECT_EQ(str(got.json.as_object(), "api_key"), "");
    EXPECT_EQ(str(got.json.as_object(), "api_key_hint"), "••••6789");
    EXPECT_TRUE(got.json.at("has_api_key").as_bool());
    auto stored = server.db()->scalarText("SELECT api_key_sealed FROM tenant_model_config WHERE tenant_id = 1");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->find("SECRET"), std::string::npos);

    // An empty key keeps the stored one; clearing is explicit.
    ASSERT_EQ(http.put("/api/admin/llm/config", json::object{{"api_key", ""}, {"base_url", ""}, {"model", "m2"}}, token).status, 200);
    EXPECT_TRUE(http.get("/api/admin/llm/config", token).json.at("configured").as_bool());
    EXPECT_EQ(http.put("/api/admin/llm/config", json::object{{"base_url", "ftp://x/"}}, token).status, 400);
    // The other tenant sees nothing of it.
    auto other = http.get("/api/admin/llm/config", server.login("admin2")).json.as_object();
    EXPECT_FALSE(other.at("configured").as_bool());
    EXPECT_EQ(str(other, "model"), "");
    auto cleared = http.put("/api/admin/llm/config", json::object{{"clear_api_key", true}}, token);
    EXPECT_FALSE(cleared.json.at("configured").as_bool());
}

TEST(SensitiveWords, ListAddRemoveWithinTheTenant) {
    TestServer server;
    auto http = server.http();
    auto token = server.login("admin");
    auto added = http.post("/api/admin/sensitive", json::object{{"word", " 退款骗局 "}, {"action", "flag"}}, token);
    ASSERT_EQ(added.status, 200) << added.body;
    EXPECT_EQ(str(added.json.as_object(), "word"), "退款骗局");
    EXPECT_EQ(http.post("/api/admin/sensitive", json::object{{"word", "退款骗局"}, {"action", "block"}}, token).status, 409);
    EXPECT_EQ(http.post("/api/admin/sensitive", json::object{{"word", "x"}, {"action", "drop"}}, token).status, 400);
    EXPECT_EQ(http.post("/api/admin/sensitive", json::object{{"word", "  "}}, token).status, 400);
    auto id = added.json.at("id").as_int64();
    auto token2 = server.login("admin2");
    EXPECT_TRUE(http.get("/api/admin/sensitive", token2).json.at("items").as_array().empty());
    EXPECT_EQ(http.del("/api/admin/sensitive/" + std::to_string(id), token2).status, 404);
    EXPECT_EQ(http.get("/api/admin/sensitive", token).json.at("items").as_array().size(), 1u);
    EXPECT_EQ(http.del("/api/admin/sensitive/" + std::to_string(id), token).status, 200);
    EXPECT_TRUE(http.get("/api/admin/sensitive", token).json.at("items").as_array().empty());
}

} // namespace qvo::test

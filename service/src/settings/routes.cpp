/*
 * Registers the admin routes for a tenant's settings and its language model, then adds the
 * sensitive-word routes from sensitive_routes.cpp. A settings save runs readPairs, which turns the
 * JSON body into text key/value pairs, then checkSettings, which validates every pair, and only
 * then saveSettings inside a transaction, so one bad pair stores nothing. The model routes read
 * and write the tenant's model config through providers. A typed API key is sealed with the
 * service's SecretBox, and only a hint of it is ever answered, next to the platform's own default
 * model.
 */
#include "settings/routes.h"

#include "admin/fields.h"
#include "outbound/url.h"
#include "providers/language_model.h"
#include "services.h"
#include "settings/tenant_settings.h"

#include <boost/json.hpp>

namespace qvo::settings {

namespace json = boost::json;
using namespace qvo::http;

namespace {

// Every route in this file is limited to the admin role.
const Access kAdmins = Access::roles({"admin"});

// The save list: [{"key", "value"}, …], also accepted wrapped as {"items": […]}. Values are text;
// numbers and booleans are taken as their text.
KeyValues readPairs(const RequestContext& ctx) {
    // Starts from the body itself, so a bare array is the list; when the body is an object,
    // "items" is tried first and then "settings". Example:
    // {"settings":[{"key":"widget_width","value":400}]} yields the pair ("widget_width", "400").
    const json::value* list = &ctx.body;
    if (ctx.body.is_object()) {
        list = ctx.body.as_object().if_contains("items");
        if (!list)
            list = ctx.body.as_object().if_contains("settings");
    }
    // A missing wrapper key, or a body that is neither an array nor a wrapping object, ends the
    // request with 400.
    if (!list || !list->is_array())
        badRequest("请提交设置项列表");
    KeyValues pairs;
    for (const auto& item : list->as_array()) {
        const auto* o = item.if_object();
        const json::value* key = o ? o->if_contains("key") : nullptr;
        const json::value* value = o ? o->if_contains("value") : nullptr;
        // A null value passes this check but reaches the last branch below and is refused there,
        // as arrays and objects are.
        if (!key || !key->is_string() || !value)
            badRequest("每个设置项须有 key 和 value");
        std::string text;
        if (value->is_string())
            text = std::string(value->as_string());
        else if (value->is_bool())
            text = value->as_bool() ? "true" : "false";
        else if (value->is_int64() || value->is_uint64() || value->is_double())
            text = json::serialize(*value);
        else
            badRequest("设置项 " + std::string(key->as_string()).substr(0, 64) + " 的值须为文本");
        // Duplicate keys are kept in order; saveSettings applies them in turn, so the last one
        // wins.
        pairs.emplace_back(std::string(key->as_string()), std::move(text));
    }
    return pairs;
}

Response getSettings(RequestContext& ctx) {
    // public_url is added after the stored settings and only when the service has one configured.
    auto answer = answerSettings(ctx.db(), ctx.tenantId());
    // The address code pasted into tenants' sites must use (not a setting of the tenant).
    if (!ctx.services.config.publicUrl.empty()) answer["public_url"] = ctx.services.config.publicUrl;
    return http::json(answer);
}

Response putSettings(RequestContext& ctx) {
    // Validation throws before the transaction opens, so a rejected save writes nothing.
    auto checked = checkSettings(readPairs(ctx));
    auto& db = ctx.db();
    db.transaction([&] { saveSettings(db, ctx.tenantId(), checked); });
    return ok();
}

json::object modelConfigAnswer(RequestContext& ctx) {
    const auto& config = ctx.services.config;
    auto own = providers::loadTenantModelConfig(ctx.db(), ctx.tenantId());
    const std::string hint = core::sealedHint(ctx.services.secrets, own.sealedKey);
    // The platform default counts as configured only when the service has an LLM base URL;
    // provider and model are blanked otherwise, and base_url is then empty anyway.
    const bool platform = !config.llmBaseUrl.empty();
    return json::object{
        {"configured", !own.sealedKey.empty()},
        // The key itself is never answered: the form starts empty and an empty field keeps it.
        {"api_key", ""},
        {"has_api_key", !own.sealedKey.empty()},
        {"api_key_hint", hint},
        {"base_url", own.baseUrl},
        {"model", own.model},
        {"platform_default",
         json::object{{"configured", platform},
                      {"provider", platform ? config.llmProvider : std::string()},
                      {"base_url", config.llmBaseUrl},
                      {"model", platform ? config.llmModel : std::string()}}},
    };
}

Response getModelConfig(RequestContext& ctx) { return http::json(modelConfigAnswer(ctx)); }

// Absent fields become empty strings, and base URL and model are always overwritten with them, so
// posting only api_key clears a saved model; only the key is kept when left empty.
Response putModelConfig(RequestContext& ctx) {
    std::string key = admin::trimmed(ctx.optString("api_key").value_or(""));
    std::string baseUrl = admin::trimmed(ctx.optString("base_url").value_or(""));
    std::string model = admin::trimmed(ctx.optString("model").value_or(""));
    const bool clearKey = ctx.optBool("clear_api_key", false);
    // An empty base URL skips the check; any other must be accepted by outbound::parseUrl.
    if (!baseUrl.empty() && !outbound::parseUrl(baseUrl))
        badRequest("接口地址须为 http:// 或 https:// 开头的地址");
    admin::checkLength(baseUrl, 500, "接口地址");
    admin::checkLength(model, 100, "模型名");
    admin::checkLength(key, 500, "API Key");
    auto& db = ctx.db();
    bool configured = false;
    db.transaction([&] {
        // Loading inside the transaction keeps the stored sealed key when neither a new key nor
        // clear_api_key is sent; clear_api_key wins over a key sent in the same request.
        auto config = providers::loadTenantModelConfig(db, ctx.tenantId());
        config.baseUrl = baseUrl;
        config.model = model;
        if (clearKey)
            config.sealedKey.clear();
        else if (!key.empty())
            config.sealedKey = ctx.services.secrets.seal(key);
        providers::saveTenantModelConfig(db, ctx.tenantId(), config);
        // Reports whether a sealed key remains after the save.
        configured = !config.sealedKey.empty();
    });
    return http::json(json::object{{"configured", configured}});
}

} // namespace

// Defined in sensitive_routes.cpp.
std::vector<Route> sensitiveWordRoutes();

void registerRoutes(Registry& registry) {
    registry.addRoutes({
        {Verb::get, "/api/admin/settings", kAdmins, getSettings, "the tenant's general and chat-window settings"},
        {Verb::put, "/api/admin/settings", kAdmins, putSettings, "save settings: a list of key/value pairs"},
        {Verb::get, "/api/admin/llm/config", kAdmins, getModelConfig, "the tenant's language model (key never shown)"},
        {Verb::put, "/api/admin/llm/config", kAdmins, putModelConfig,
         "save the language model; an empty key keeps the stored one, clear_api_key removes it"},
    });
    registry.addRoutes(sensitiveWordRoutes());
}

} // namespace qvo::settings

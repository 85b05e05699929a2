/*
 * Sends chat messages to an OpenAI-compatible chat-completions endpoint, and stores and picks the
 * endpoint each tenant uses. complete() builds one non-streaming POST through the outbound HTTP
 * client and turns transport, status and parse failures into a ModelReply with ok false, so
 * callers check ok rather than catch. The tenant's row in tenant_model_config keeps its key
 * sealed; modelEndpointFor opens the key through the services' secrets and falls back to the
 * platform settings.
 */
#include "providers/language_model.h"

#include "outbound/http_client.h"
#include "services.h"
#include "store/database.h"

#include <boost/json.hpp>

namespace qvo::providers {

namespace json = boost::json;

namespace {
std::string completionsUrl(std::string baseUrl) {
    while (!baseUrl.empty() && baseUrl.back() == '/')
        baseUrl.pop_back();
    if (baseUrl.ends_with("/chat/completions"))
        return baseUrl;
    return baseUrl + "/chat/completions";
}

ModelReply failed(std::string error) {
    ModelReply reply;
    reply.error = std::move(error);
    return reply;
}
} // namespace

ModelReply OpenAiCompatibleModel::complete(const std::vector<ChatMessage>& messages, std::chrono::milliseconds timeout) {
    json::array list;
    for (const auto& m : messages)
        list.push_back(json::object{{"role", m.role}, {"content", m.content}});
    outbound::Request request;
    request.method = "POST";
    request.url = completionsUrl(m_endpoint.baseUrl);
    request.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
    // A platform endpoint with an empty key reaches this point and is sent without an
    // Authorization header.
    if (!m_endpoint.apiKey.empty())
        request.headers.emplace_back("Authorization", "Bearer " + m_endpoint.apiKey);
    request.body = json::serialize(json::object{{"model", m_endpoint.model}, {"messages", std::move(list)}, {"stream", false}});
    request.timeout = timeout;
    request.maxResponseBytes = 1024 * 1024;
    // Refusing redirects keeps the request, and the key in its header, on the configured URL.
    request.followRedirects = false;

    outbound::Response response;
    try {
        response = m_client.send(request);
    } catch (const outbound::Error& e) {
        // The client's message becomes the reply's error, so a transport failure and a bad answer
        // look the same to callers.
        return failed(e.what());
    }
    if (response.status < 200 || response.status >= 300)
        return failed("the model answered HTTP " + std::to_string(response.status));
    // The error-code overload does not throw, so a malformed body ends in the same "no message
    // text" failure as JSON without choices.
    boost::system::error_code ec;
    auto body = json::parse(response.body, ec);
    const json::value* content = nullptr;
    if (!ec && body.is_object())
        if (auto* choices = body.as_object().if_contains("choices"); choices && choices->is_array() &&
                                                                      !choices->as_array().empty())
            if (auto* first = choices->as_array()[0].if_object())
                if (auto* message = first->if_contains("message"); message && message->is_object())
                    content = message->as_object().if_contains("content");
    // Only choices[0].message.content as a non-empty string is an answer; null, a non-string or ""
    // fails.
    if (!content || !content->is_string() || content->as_string().empty())
        return failed("the model's answer holds no message text");
    ModelReply reply;
    reply.ok = true;
    reply.text = std::string(content->as_string());
    return reply;
}

TenantModelConfig loadTenantModelConfig(store::Connection& db, std::int64_t tenantId) {
    TenantModelConfig config;
    auto st = db.prepare("SELECT base_url, model, api_key_sealed FROM tenant_model_config WHERE tenant_id = ?");
    st.bindAll(tenantId);
    // With no row, all three fields stay empty, which modelEndpointFor reads as "no tenant
    // configuration".
    if (st.step()) {
        config.baseUrl = st.text(0);
        config.model = st.text(1);
        config.sealedKey = st.text(2);
    }
    return config;
}

void saveTenantModelConfig(store::Connection& db, std::int64_t tenantId, const TenantModelConfig& config) {
    // Upsert on tenant_id: a later save replaces every field, including an empty sealed key, and
    // restamps updated_at.
    db.exec("INSERT INTO tenant_model_config (tenant_id, base_url, model, api_key_sealed, updated_at) "
            "VALUES (?, ?, ?, ?, strftime('%Y-%m-%dT%H:%M:%S', 'now')) "
            "ON CONFLICT (tenant_id) DO UPDATE SET base_url = excluded.base_url, model = excluded.model, "
            "api_key_sealed = excluded.api_key_sealed, updated_at = excluded.updated_at",
            tenantId, config.baseUrl, config.model, config.sealedKey);
}

std::optional<ModelEndpoint> modelEndpointFor(store::Connection& db, const Services& services, std::int64_t tenantId) {
    const auto& platform = services.config;
    auto own = loadTenantModelConfig(db, tenantId);
    // The tenant's endpoint needs its key to open to a non-empty value and a base URL from either
    // side; an empty own URL or model takes the platform's. A key that fails to open silently
    // falls through to the platform default.
    if (!own.sealedKey.empty()) {
        auto key = services.secrets.open(own.sealedKey);
        std::string baseUrl = own.baseUrl.empty() ? platform.llmBaseUrl : own.baseUrl;
        if (key && !key->empty() && !baseUrl.empty())
            return ModelEndpoint{baseUrl, *key, own.model.empty() ? platform.llmModel : own.model, "tenant"};
    }
    // The platform endpoint needs only a base URL; its key may be empty.
    if (!platform.llmBaseUrl.empty())
        return ModelEndpoint{platform.llmBaseUrl, platform.llmApiKey, platform.llmModel, "platform"};
    return std::nullopt;
}

} // namespace qvo::providers

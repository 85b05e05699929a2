#pragma once
// Language models behind one interface. The real implementation speaks the OpenAI-compatible
// chat-completions protocol (most hosted models offer it) over the outbound guard; which endpoint a
// tenant uses comes from modelEndpointFor(): the tenant's own, else the platform default, else none.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvo {
struct Services;
}
namespace qvo::outbound {
class HttpClient;
}
namespace qvo::store {
class Connection;
}

namespace qvo::providers {

struct ChatMessage {
    std::string role; // system, user, assistant
    std::string content;
};

struct ModelReply {
    bool ok = false;
    std::string text;   // the answer (ok)
    std::string error;  // what failed, for logs and the test call; never holds the key
};

class LanguageModel {
public:
    virtual ~LanguageModel() = default;
    virtual ModelReply complete(const std::vector<ChatMessage>& messages, std::chrono::milliseconds timeout) = 0;
};

struct ModelEndpoint {
    std::string baseUrl; // e.g. https://host/v1; "/chat/completions" is appended
    std::string apiKey;
    std::string model;
    std::string source;  // "tenant" or "platform"
};

class OpenAiCompatibleModel final : public LanguageModel {
public:
    OpenAiCompatibleModel(const outbound::HttpClient& client, ModelEndpoint endpoint)
        : m_client(client), m_endpoint(std::move(endpoint)) {}
    ModelReply complete(const std::vector<ChatMessage>& messages, std::chrono::milliseconds timeout) override;

private:
    const outbound::HttpClient& m_client;
    ModelEndpoint m_endpoint;
};

// The tenant's stored model configuration (key still sealed).
struct TenantModelConfig {
    std::string baseUrl;
    std::string model;
    std::string sealedKey;
};
TenantModelConfig loadTenantModelConfig(store::Connection& db, std::int64_t tenantId);
void saveTenantModelConfig(store::Connection& db, std::int64_t tenantId, const TenantModelConfig& config);

// The endpoint a tenant's answers use: its own when it stored a key, else the platform default when the
// service has one, else nothing ("not configured").
std::optional<ModelEndpoint> modelEndpointFor(store::Connection& db, const Services& services, std::int64_t tenantId);

} // namespace qvo::providers

/*
 * Provides the effects of flow runs in the service: intent recognition, knowledge lookup within
 * the run's scope, a language-model call and outside HTTP calls. callThroughGuard builds one
 * outbound request with the node's time-out and a cap on the response size. It adds a JSON content
 * type when a body has none, and tries up to retries plus one times.
 */
#include "flows/flow_effects.h"

#include "automation/intent_routes.h"
#include "outbound/http_client.h"
#include "providers/language_model.h"
#include "services.h"

#include <boost/algorithm/string/predicate.hpp>

namespace qvo::flows {

namespace {
// An interface's answer beyond this is refused rather than carried into replies and templates.
constexpr std::size_t kMaxApiAnswerBytes = 256 * 1024;
// This is a fixed model time-out for flow nodes; translation uses the configured llmTimeoutMs
// instead.
constexpr auto kModelTimeout = std::chrono::seconds(30);
} // namespace

ApiResult callThroughGuard(const outbound::HttpClient& client, const ApiCall& call) {
    outbound::Request request;
    request.method = call.method;
    request.url = call.url;
    request.headers = call.headers;
    request.body = call.body;
    request.timeout = std::chrono::seconds(call.timeoutSeconds);
    request.maxResponseBytes = kMaxApiAnswerBytes;
    // The header check ignores case, so a "content-type" set by the node is kept and no second one
    // is added.
    if (!call.body.empty()) {
        bool typed = false;
        for (const auto& [name, value] : call.headers)
            if (boost::iequals(name, "content-type")) typed = true;
        if (!typed) request.headers.emplace_back("Content-Type", "application/json");
    }
    ApiResult result;
    // Example: retries 2 gives attempts 0, 1 and 2, so up to three sends, and the loop stops at
    // the first 2xx.
    for (int attempt = 0; attempt <= call.retries; ++attempt) {
        // Resetting on each attempt keeps an earlier failure's error or body out of a later
        // result.
        result = {};
        try {
            auto response = client.send(request);
            result.status = response.status;
            result.body = response.body;
            // Any status outside 200–299, 3xx included, counts as a failure and is tried again.
            result.ok = response.status >= 200 && response.status < 300;
            if (!result.ok) result.error = "接口返回 HTTP " + std::to_string(response.status);
        } catch (const outbound::Error& e) {
            result.error = e.what();
            // A refused or malformed address stays refused: no point in asking again.
            if (e.kind() == outbound::Error::Kind::Refused || e.kind() == outbound::Error::Kind::BadUrl) return result;
        }
        if (result.ok) return result;
    }
    return result;
}

std::string ServiceEffects::recognizeIntent(const std::string& text) {
    return automation::recognizeIntent(m_db, m_tenantId, text).label;
}

std::optional<std::string> ServiceEffects::knowledgeAnswer(const std::string& text) {
    // With hit counting on, the lookup goes through answerFromKnowledge. Otherwise the tenant's
    // index is queried directly, and a tenant without an index gets no answer.
    if (m_countHits) {
        auto match = knowledge::answerFromKnowledge(m_db, m_tenantId, text, m_scope);
        if (!match) return std::nullopt;
        return match->answer;
    }
    auto index = knowledge::indexFor(m_db, m_tenantId);
    if (!index) return std::nullopt;
    auto match = index->best(text, m_scope);
    if (!match) return std::nullopt;
    return match->answer;
}

std::optional<std::string> ServiceEffects::askModel(const std::string& system, const std::string& prompt,
                                                    std::string& error) {
    auto endpoint = providers::modelEndpointFor(m_db, m_services, m_tenantId);
    if (!endpoint) {
        error = "未配置大模型";
        return std::nullopt;
    }
    std::vector<providers::ChatMessage> messages;
    // An empty system prompt is replaced by a default customer-service prompt in Chinese.
    messages.push_back({"system", system.empty() ? "你是本企业的智能客服。请用简体中文简洁、礼貌地回答客户的问题。" : system});
    messages.push_back({"user", prompt});
    providers::OpenAiCompatibleModel model(m_services.outbound, *endpoint);
    auto reply = model.complete(messages, std::chrono::duration_cast<std::chrono::milliseconds>(kModelTimeout));
    // Only a failed call is an error here; an ok reply with empty text is returned as an empty
    // answer, unlike in translation.
    if (!reply.ok) {
        error = reply.error;
        return std::nullopt;
    }
    return reply.text;
}

ApiResult ServiceEffects::callApi(const ApiCall& call) { return callThroughGuard(m_services.outbound, call); }

} // namespace qvo::flows

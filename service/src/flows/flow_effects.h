#pragma once
// The effects a flow run has in the service: the tenant's intent recogniser and knowledge, its
// language model, and outside calls through the outbound guard (time-out and retries per node).
// Knowledge answers come from the same scope as the answer pipeline's: the routed bot and the
// channel's knowledge categories. A debug run counts no knowledge hit; everything else is the same as
// a live run.
#include "flows/flow_runtime.h"
#include "knowledge/retrieval.h"

#include <cstdint>

namespace qvo {
struct Services;
}
namespace qvo::outbound {
class HttpClient;
}
namespace qvo::store {
class Connection;
}

namespace qvo::flows {

// One call with its retries through the guard. A non-2xx status, a refusal or a transport failure is
// retried; the last attempt's result answers.
ApiResult callThroughGuard(const outbound::HttpClient& client, const ApiCall& call);

class ServiceEffects final : public FlowEffects {
public:
    // `scope`: the routed bot and the conversation's channel's knowledge categories (empty: the tenant's
    // whole knowledge).
    ServiceEffects(Services& services, store::Connection& db, std::int64_t tenantId, knowledge::MatchScope scope,
                   bool countKnowledgeHits)
        : m_services(services), m_db(db), m_tenantId(tenantId), m_scope(std::move(scope)),
          m_countHits(countKnowledgeHits) {}

    std::string recognizeIntent(const std::string& text) override;
    std::optional<std::string> knowledgeAnswer(const std::string& text) override;
    std::optional<std::string> askModel(const std::string& system, const std::string& prompt,
                                        std::string& error) override;
    ApiResult callApi(const ApiCall& call) override;

private:
    Services& m_services;
    store::Connection& m_db;
    std::int64_t m_tenantId;
    knowledge::MatchScope m_scope;
    bool m_countHits;
};

} // namespace qvo::flows

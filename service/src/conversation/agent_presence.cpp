/*
 * Closes every workbench socket of one account; each socket leaves the account's own topic and the
 * tenant's agents topic before it is closed with kSignedOutCode.
 */
#include "conversation/agent_presence.h"

#include "conversation/outbox.h"
#include "http/hub.h"

namespace qvo::conversation {

void endAgentSockets(http::Hub& hub, std::int64_t tenantId, std::int64_t userId) {
    const std::string own = agentTopic(tenantId, userId);
    const std::string tenant = tenantAgentsTopic(tenantId);
    for (const auto& ws : hub.members(own)) {
        hub.leave(own, ws->id());
        hub.leave(tenant, ws->id());
        ws->close(kSignedOutCode, "signed out");
    }
}

} // namespace qvo::conversation

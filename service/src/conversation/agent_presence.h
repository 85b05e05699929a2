#pragma once
// Ends an account's live presence: its workbench sockets leave the agent topics at once (so it is
// no longer counted as connected, nor auto-assigned) and are closed with kSignedOutCode. Called
// after a change that revokes the account's sign-in has been committed.
#include <cstdint>

namespace qvo::http {
class Hub;
}

namespace qvo::conversation {

// Close code of a workbench socket whose sign-in was revoked; the reconnect is then refused (401).
constexpr std::uint16_t kSignedOutCode = 4401;

void endAgentSockets(http::Hub& hub, std::int64_t tenantId, std::int64_t userId);

} // namespace qvo::conversation

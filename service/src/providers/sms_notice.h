#pragma once
// The 「客服已接入」 notice: when an agent joins a conversation (agent.joined) whose visitor left a phone
// number, and the tenant chose a notice template, a text message tells the visitor, through the tenant's
// own SMS account when it has one, else the platform default. No template chosen: no notice.
#include "registry.h"

#include <boost/json.hpp>

#include <cstdint>
#include <string>

namespace qvo {
struct Services;
}

namespace qvo::providers {

struct NoticeOutcome {
    bool sent = false;
    std::string skipped; // why nothing was sent (no template, no phone, unknown conversation)
    std::string error;   // why the provider refused it
};

// Sends the notice for one agent.joined event now (the subscriber does it on a thread of its own).
NoticeOutcome sendAgentJoinedNotice(Services& services, std::int64_t tenantId, const std::string& conversationId,
                                    const std::string& agentName);

// Subscribes to agent.joined when the service starts.
void registerSmsNotices(Registry& registry);

} // namespace qvo::providers

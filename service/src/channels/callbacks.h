#pragma once
// Platform callbacks: each arriving request is verified by the platform's published scheme before
// anything is stored, then its messages enter the conversation engine.
#include "channels/channel.h"
#include "http/router.h"

#include <string>
#include <vector>

namespace qvo::channels {

// One customer message taken from a verified callback.
struct PlatformMessage {
    std::string messageKey;   // the platform's id of the message, for refusing replays
    std::string user;         // the sender's id on the platform
    std::string userName;     // a display name when the platform gives one
    std::string text;
    std::int64_t sentAt = 0;  // unix seconds when known, else 0
};

// Hands verified messages to the conversation engine; a message key seen before on the channel is
// skipped. Answers how many entered.
int deliverInbound(Services& services, const Channel& channel, const std::vector<PlatformMessage>& messages);

std::vector<http::Route> callbackRoutes();

} // namespace qvo::channels

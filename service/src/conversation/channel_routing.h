#pragma once
// What a channel's routing lists ask of automatic answering (the channel editor saves them in
// channels.routing): the bots it is bound to, its flows in priority order, the knowledge categories
// it answers from and the agent groups that may take its conversations. Empty lists: no limit.
#include "knowledge/retrieval.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qvo::store {
class Connection;
}

namespace qvo::conversation {

struct ChannelRouting {
    std::vector<std::int64_t> botIds;
    std::vector<std::int64_t> flowIds;   // the first available flow wins
    std::vector<std::int64_t> groupIds;
    std::vector<std::string> kbCategories;
};

// The routing of the tenant's channel; empty for channel 0 (the web chat without a channel) or an
// unknown channel.
ChannelRouting loadChannelRouting(store::Connection& db, std::int64_t tenantId, std::int64_t channelId);

// The knowledge an automatic answer may come from (the answer pipeline's knowledge stage and the
// flows' knowledge nodes alike): the routed bot's entries, and only the channel's categories when it
// is bound to some.
knowledge::MatchScope knowledgeScope(std::int64_t botId, const ChannelRouting& routing);

} // namespace qvo::conversation

#pragma once
// Bots: named answerers with a persona (the language model's system prompt) and knowledge of their
// own. Routing picks, for one visitor message:
//   1. the bot named in the chat address, when it exists and is active;
//   2. else the first active bot for the channel kind (lowest id) with a routing keyword in the text;
//   3. else the channel kind's active default bot;
//   4. else no bot (the tenant's shared knowledge and the global settings answer).
// A bot "is for" a channel kind when its channel_types list is empty (all channels) or names it.
#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvo::store {
class Connection;
}

namespace qvo::automation {

struct Bot {
    std::int64_t id = 0;
    std::string name;
    std::string description;
    std::vector<std::string> channelTypes;
    std::vector<std::string> routingKeywords;
    bool isDefault = false;
    bool active = true;
};

enum class BotRoute { address, channel, keyword, channelDefault, none };

struct BotChoice {
    std::optional<Bot> bot;
    BotRoute route = BotRoute::none;
};

bool servesChannel(const Bot& bot, std::string_view channelKind);
// `channelBots`: the bots the conversation's channel is bound to (empty: any). One bound bot answers
// the channel; several are the candidates among which keywords, then the default, then the first decide.
BotChoice chooseBot(const std::vector<Bot>& bots, std::int64_t addressBotId, std::string_view channelKind,
                    std::string_view text, const std::vector<std::int64_t>& channelBots = {});

std::vector<Bot> loadBots(store::Connection& db, std::int64_t tenantId);
std::optional<Bot> findBot(store::Connection& db, std::int64_t tenantId, std::int64_t id);

} // namespace qvo::automation

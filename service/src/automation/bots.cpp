/*
 * Routes a visitor message to one of a tenant's bots, and loads bots from the bots table.
 * chooseBot works on a list like the one loadBots returns. It tries, in turn, the bot named by the
 * address, the bots bound to the channel, keyword hits among active bots serving the channel kind,
 * and the kind's default bot. When all of these fail it returns an empty choice with route none.
 * loadBots and findBot share one column list and one row reader, so both build Bot values the same
 * way.
 */
#include "automation/bots.h"

#include "automation/keyword_match.h"
#include "store/database.h"

#include <algorithm>

namespace qvo::automation {

// An empty channelTypes list means the bot serves every kind; otherwise the kind must equal one
// entry exactly.
bool servesChannel(const Bot& bot, std::string_view channelKind) {
    return bot.channelTypes.empty() ||
           std::find(bot.channelTypes.begin(), bot.channelTypes.end(), channelKind) != bot.channelTypes.end();
}

BotChoice chooseBot(const std::vector<Bot>& bots, std::int64_t addressBotId, std::string_view channelKind,
                    std::string_view text, const std::vector<std::int64_t>& channelBots) {
    // Ids of zero or below mean no address bot. A named bot that is missing or inactive falls
    // through to the later steps instead of failing.
    if (addressBotId > 0) {
        auto it = std::find_if(bots.begin(), bots.end(), [&](const Bot& b) { return b.id == addressBotId && b.active; });
        if (it != bots.end()) return {*it, BotRoute::address};
    }
    if (!channelBots.empty()) {
        // Bound bots keep the order of channelBots, and unknown or inactive ids are dropped; the
        // channel kind is not checked in this branch. If no bound bot survives, routing continues
        // as if the channel were unbound.
        std::vector<const Bot*> bound;
        for (auto id : channelBots) {
            auto it = std::find_if(bots.begin(), bots.end(), [&](const Bot& b) { return b.id == id && b.active; });
            if (it != bots.end()) bound.push_back(&*it);
        }
        // A single bound bot answers without any keyword check.
        if (bound.size() == 1) return {*bound.front(), BotRoute::channel};
        for (const Bot* b : bound)
            if (!keywordHits(text, b->routingKeywords).empty()) return {*b, BotRoute::keyword};
        for (const Bot* b : bound)
            if (b->isDefault) return {*b, BotRoute::channel};
        if (!bound.empty()) return {*bound.front(), BotRoute::channel};
    }
    std::vector<const Bot*> candidates;
    for (const auto& b : bots)
        if (b.active && servesChannel(b, channelKind)) candidates.push_back(&b);
    // Sorting by id makes the keyword winner the lowest id, whatever order the bots arrive in.
    std::sort(candidates.begin(), candidates.end(), [](const Bot* a, const Bot* b) { return a->id < b->id; });
    for (const Bot* b : candidates)
        if (!keywordHits(text, b->routingKeywords).empty()) return {*b, BotRoute::keyword};
    // Saving a default clears the others of its channels, so at most one is left per kind; should two
    // remain (a bot for one kind and one for all), the one naming the kind wins, then the newest.
    const Bot* chosen = nullptr;
    // Example: default A (id 3, channelTypes empty) and default B (id 7, ["web"]): B replaces A
    // because B names a kind. With the kinds swapped, B has an empty list while A names a kind, so
    // A stays chosen.
    for (const Bot* b : candidates) {
        if (!b->isDefault) continue;
        if (!chosen || (!b->channelTypes.empty() && chosen->channelTypes.empty()) ||
            (b->channelTypes.empty() == chosen->channelTypes.empty()))
            chosen = b;
    }
    if (chosen) return {*chosen, BotRoute::channelDefault};
    // Empty choice: bot is nullopt and route is none.
    return {};
}

namespace {
constexpr const char* kColumns =
    "SELECT id, name, description, channel_types, routing_keywords, is_default, active FROM bots ";

// Column positions follow kColumns; both list columns are split with parseKeywords.
Bot botFrom(const store::Statement& st) {
    Bot b;
    b.id = st.int64(0);
    b.name = st.text(1);
    b.description = st.text(2);
    b.channelTypes = parseKeywords(st.textView(3));
    b.routingKeywords = parseKeywords(st.textView(4));
    b.isDefault = st.int64(5) != 0;
    b.active = st.int64(6) != 0;
    return b;
}
} // namespace

std::vector<Bot> loadBots(store::Connection& db, std::int64_t tenantId) {
    // Inactive bots are loaded too; chooseBot filters them out.
    auto st = db.prepare(std::string(kColumns) + "WHERE tenant_id = ? ORDER BY id");
    st.bindAll(tenantId);
    std::vector<Bot> bots;
    while (st.step()) bots.push_back(botFrom(st));
    return bots;
}

std::optional<Bot> findBot(store::Connection& db, std::int64_t tenantId, std::int64_t id) {
    auto st = db.prepare(std::string(kColumns) + "WHERE tenant_id = ? AND id = ?");
    st.bindAll(tenantId, id);
    // No row, including a bot id that belongs to another tenant, gives nullopt.
    if (!st.step()) return std::nullopt;
    return botFrom(st);
}

} // namespace qvo::automation

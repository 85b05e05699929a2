// Calls of the bots page. qa_count is counted from the knowledge entries; saving a default bot clears
// the default mark of the other bots sharing one of its channels; deleting a bot moves its entries to
// the shared knowledge. Administrators of the caller's tenant only.
#include "automation/routes.h"

#include "automation/bots.h"
#include "automation/intent_routes.h"
#include "automation/keyword_match.h"
#include "services.h"

#include <algorithm>
#include <map>

namespace qvo::automation {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Admins and superadmins, limited to the caller's tenant.
const Access kAdmins = Access::roles({"admin", "superadmin"}).tenantScoped();
constexpr std::size_t kMaxName = 64;
constexpr std::size_t kMaxPersona = 4000;

json::object botJson(const Bot& b, std::int64_t qaCount) {
    return json::object{{"id", b.id},
                        {"name", b.name},
                        {"description", b.description},
                        {"channel_types", keywordsJson(b.channelTypes)},
                        {"routing_keywords", keywordsJson(b.routingKeywords)},
                        {"is_default", b.isDefault},
                        {"active", b.active},
                        {"qa_count", qaCount}};
}

// Entries with a NULL bot_id are left out. A bot with no entries gets no map entry, and reading it
// with operator[] gives 0.
std::map<std::int64_t, std::int64_t> qaCounts(store::Connection& db, std::int64_t tenantId) {
    std::map<std::int64_t, std::int64_t> counts;
    auto st = db.prepare("SELECT bot_id, COUNT(*) FROM knowledge_entries WHERE tenant_id = ? AND bot_id IS NOT NULL "
                         "GROUP BY bot_id");
    st.bindAll(tenantId);
    while (st.step()) counts[st.int64(0)] = st.int64(1);
    return counts;
}

Response list(RequestContext& ctx) {
    auto& db = ctx.db();
    json::array items;
    // Counts and bots are read in one snapshot, so every qa_count matches the list it is returned
    // with.
    db.readSnapshot([&] {
        auto counts = qaCounts(db, ctx.tenantId());
        for (const auto& b : loadBots(db, ctx.tenantId())) items.push_back(botJson(b, counts[b.id]));
    });
    // The page reads a plain array.
    return http::json(items);
}

// The six writable fields over the bot's current values; id and qa_count in the body are ignored.
void applyBody(RequestContext& ctx, Bot& bot, bool creating) {
    const auto& body = ctx.bodyObject();
    // The name is required on create; on update it changes only if the body has it, and the limit
    // is in bytes.
    if (creating || body.contains("name")) {
        bot.name = ctx.requireString("name");
        if (bot.name.size() > kMaxName) badRequest("机器人名称过长");
    }
    if (auto d = ctx.optString("description")) {
        if (d->size() > kMaxPersona) badRequest("机器人简介过长");
        bot.description = *d;
    }
    // Duplicates are dropped while the first position is kept; ["a", "a", "b"] is stored as ["a",
    // "b"].
    if (body.contains("channel_types")) {
        bot.channelTypes = keywordList(body.if_contains("channel_types"), "channel_types");
        // One entry per kind, in the order given.
        std::vector<std::string> unique;
        for (auto& t : bot.channelTypes)
            if (std::find(unique.begin(), unique.end(), t) == unique.end()) unique.push_back(t);
        bot.channelTypes = std::move(unique);
    }
    if (body.contains("routing_keywords"))
        bot.routingKeywords = keywordList(body.if_contains("routing_keywords"), "routing_keywords");
    // is_default and active keep the bot's current value when they are absent.
    bot.isDefault = ctx.optBool("is_default", bot.isDefault);
    bot.active = ctx.optBool("active", bot.active);
}

bool shareChannel(const Bot& a, const Bot& b) {
    // An empty channel list counts as sharing with every bot.
    if (a.channelTypes.empty() || b.channelTypes.empty()) return true;
    return std::any_of(a.channelTypes.begin(), a.channelTypes.end(), [&](const auto& t) { return servesChannel(b, t); });
}

void clearOtherDefaults(store::Connection& db, std::int64_t tenantId, const Bot& saved) {
    // For example, saving default bot A for channel x unmarks default bot B on x or with an empty
    // list, and leaves a default bot serving only y untouched.
    if (!saved.isDefault) return;
    for (const auto& other : loadBots(db, tenantId)) {
        if (other.id == saved.id || !other.isDefault || !shareChannel(saved, other)) continue;
        db.exec("UPDATE bots SET is_default = 0, updated_at = strftime('%Y-%m-%dT%H:%M:%S', 'now') "
                "WHERE id = ? AND tenant_id = ?",
                other.id, tenantId);
    }
}

Response create(RequestContext& ctx) {
    Bot bot;
    applyBody(ctx, bot, true);
    auto& db = ctx.db();
    // The insert and the clearing of other defaults share one transaction, so they succeed or fail
    // together.
    db.transaction([&] {
        bot.id = *db.scalarInt("INSERT INTO bots (tenant_id, name, description, channel_types, routing_keywords, "
                               "is_default, active, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, "
                               "strftime('%Y-%m-%dT%H:%M:%S', 'now'), strftime('%Y-%m-%dT%H:%M:%S', 'now')) RETURNING id",
                               ctx.tenantId(), bot.name, bot.description, keywordsText(bot.channelTypes),
                               keywordsText(bot.routingKeywords), bot.isDefault ? 1 : 0, bot.active ? 1 : 0);
        clearOtherDefaults(db, ctx.tenantId(), bot);
    });
    // A new bot has no knowledge entries yet, so qa_count is 0.
    return http::json(botJson(bot, 0));
}

Response update(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    auto& db = ctx.db();
    // Lookup, merge, write and clearing of other defaults run in one transaction; notFound inside
    // it ends the request.
    auto bot = db.transaction([&] {
        auto found = findBot(db, ctx.tenantId(), id);
        if (!found) notFound("机器人不存在");
        applyBody(ctx, *found, false);
        db.exec("UPDATE bots SET name = ?, description = ?, channel_types = ?, routing_keywords = ?, is_default = ?, "
                "active = ?, updated_at = strftime('%Y-%m-%dT%H:%M:%S', 'now') WHERE id = ? AND tenant_id = ?",
                found->name, found->description, keywordsText(found->channelTypes),
                keywordsText(found->routingKeywords), found->isDefault ? 1 : 0, found->active ? 1 : 0, id,
                ctx.tenantId());
        clearOtherDefaults(db, ctx.tenantId(), *found);
        return *found;
    });
    // The count is read after the transaction has finished.
    return http::json(botJson(bot, qaCounts(db, ctx.tenantId())[bot.id]));
}

Response remove(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    auto& db = ctx.db();
    std::int64_t moved = 0;
    // The entries are counted before they are detached, and bot_id is nulled before the bot row is
    // deleted. After this, qaCounts no longer counts those entries for any bot.
    db.transaction([&] {
        if (!findBot(db, ctx.tenantId(), id)) notFound("机器人不存在");
        moved = *db.scalarInt("SELECT COUNT(*) FROM knowledge_entries WHERE tenant_id = ? AND bot_id = ?",
                              ctx.tenantId(), id);
        db.exec("UPDATE knowledge_entries SET bot_id = NULL WHERE tenant_id = ? AND bot_id = ?", ctx.tenantId(), id);
        db.exec("DELETE FROM bots WHERE id = ? AND tenant_id = ?", id, ctx.tenantId());
    });
    return http::json(json::object{{"ok", true}, {"moved_entries", moved}});
}

} // namespace

void registerBotRoutes(Registry& registry) {
    registry.addRoutes({
        {Verb::get, "/api/bots", kAdmins, list, "the tenant's bots with qa_count (a plain array)"},
        {Verb::post, "/api/bots", kAdmins, create, "add a bot; a default clears the others of its channels"},
        {Verb::put, "/api/bots/{id}", kAdmins, update, "edit a bot; fields left out keep their value"},
        {Verb::delete_, "/api/bots/{id}", kAdmins, remove, "delete a bot; its entries move to the shared knowledge"},
    });
}

// Registers the transfer, bot and intent routes, in that order.
void registerRoutes(Registry& registry) {
    registerTransferRoutes(registry);
    registerBotRoutes(registry);
    registerIntentRoutes(registry);
}

} // namespace qvo::automation

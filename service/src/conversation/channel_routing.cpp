/*
 * Reads a channel's routing JSON into ChannelRouting. A non-positive id, an absent channel,
 * unparsable text or a non-object gives an empty routing. Each list keeps only items of the right
 * type.
 */
#include "conversation/channel_routing.h"

#include "store/database.h"

#include <boost/json.hpp>

namespace qvo::conversation {

namespace {
std::vector<std::int64_t> ids(const boost::json::object& routing, const char* key) {
    std::vector<std::int64_t> out;
    if (auto* v = routing.if_contains(key); v && v->is_array()) {
        for (const auto& item : v->as_array()) {
            if (item.is_int64()) out.push_back(item.as_int64());
            else if (item.is_uint64()) out.push_back(static_cast<std::int64_t>(item.as_uint64()));
        }
    }
    return out;
}
} // namespace

ChannelRouting loadChannelRouting(store::Connection& db, std::int64_t tenantId, std::int64_t channelId) {
    ChannelRouting r;
    if (channelId <= 0) return r;
    // Filtering by tenant_id makes another tenant's channel read as absent.
    auto text = db.scalarText("SELECT routing FROM channels WHERE id = ? AND tenant_id = ?", channelId, tenantId);
    if (!text) return r;
    boost::system::error_code ec;
    auto parsed = boost::json::parse(*text, ec);
    if (ec || !parsed.is_object()) return r;
    const auto& o = parsed.as_object();
    r.botIds = ids(o, "bot_ids");
    r.flowIds = ids(o, "flow_ids");
    r.groupIds = ids(o, "group_ids");
    if (auto* v = o.if_contains("kb_categories"); v && v->is_array()) {
        for (const auto& item : v->as_array())
            if (item.is_string()) r.kbCategories.emplace_back(item.as_string());
    }
    return r;
}

knowledge::MatchScope knowledgeScope(std::int64_t botId, const ChannelRouting& routing) {
    return knowledge::MatchScope{botId, routing.kbCategories};
}

} // namespace qvo::conversation

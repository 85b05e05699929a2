// Buyer messages of a shop, for the outside party (ERP or relay) that holds the shop's key (header
// X-Shop-Key): push a buyer's message into the conversation engine and get the automatic reply at
// once (empty while a human agent serves the buyer), fetch the agents' replies by id, and a ping.
#include "admin/fields.h"
#include "auth/auth.h"
#include "billing/quotas.h"
#include "commerce/clock.h"
#include "commerce/routes.h"
#include "commerce/shops.h"
#include "conversation/inbound.h"
#include "providers/speech.h"
#include "services.h"

#include <sodium.h>

#include <chrono>
#include <thread>

namespace qvo::commerce {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// The shop of the path, when the key matches and buyer messages are on; anything else is refused
// without telling which part was wrong.
Shop keyedShop(RequestContext& ctx) {
    // A missing header gives an empty key, which is refused below.
    const auto key = ctx.header("X-Shop-Key");
    std::int64_t id = 0;
    // A path id that is not a number gets the same 401 as a wrong key.
    try {
        id = std::stoll(ctx.pathParam("id"));
    } catch (...) {
        throw HttpError(401, "接入密钥无效");
    }
    // The tenant is looked up from the shop id alone so that findShop can be scoped to it. An
    // unknown id leaves shop empty and ends in the same 401.
    auto tenant = ctx.db().scalarInt("SELECT tenant_id FROM platform_shops WHERE id = ?", id);
    std::optional<Shop> shop;
    if (tenant) shop = findShop(ctx.db(), *tenant, id);
    // Only key hashes are compared, in constant time, by sodium_memcmp. The size check has to come
    // first because sodium_memcmp compares exactly hash.size() bytes.
    const auto hash = auth::tokenHash(key);
    if (key.empty() || !shop || shop->msgKeyHash.size() != hash.size() ||
        sodium_memcmp(shop->msgKeyHash.data(), hash.data(), hash.size()) != 0)
        throw HttpError(401, "接入密钥无效");
    // Only after the key has matched does the caller learn, through a 403, that the shop or its
    // buyer messages are switched off.
    if (!shop->enabled || !shop->msgEnabled) throw HttpError(403, "该店铺未开启买家消息接入");
    return *shop;
}

// Buyers are namespaced by shop: shop 7 and buyer abc give shop7:abc. replies() relies on this
// prefix.
std::string clientIdOf(const Shop& shop, const std::string& buyer) { return "shop" + std::to_string(shop.id) + ":" + buyer; }

Response push(RequestContext& ctx) {
    auto shop = keyedShop(ctx);
    const auto buyer = admin::trimmed(ctx.requireString("buyer_id"));
    admin::checkLength(buyer, 64, "buyer_id");
    const auto name = admin::trimmed(ctx.optString("buyer_name").value_or(""));
    admin::checkLength(name, 64, "buyer_name");
    const auto content = ctx.requireString("content");
    // The limit counts UTF-8 characters, not bytes.
    if (providers::utf8Length(content) > 2000) badRequest("消息过长（最多 2000 字）");

    conversation::InboundMessage in;
    in.tenantId = shop.tenantId;
    // A shop without a channel passes channel 0.
    in.channelId = shop.channelId.value_or(0);
    in.kind = "shop";
    in.externalUser = clientIdOf(shop, buyer);
    in.customerName = name.empty() ? buyer : name;
    in.text = content;
    auto result = conversation::receiveInbound(ctx.services, in);
    // Over quota is refused with a 403 before the shop's last-message time is stamped.
    if (result.overQuota)
        throw HttpError(403, billing::kSessionsSpent);
    ctx.db().exec("UPDATE platform_shops SET msg_last_at = ? WHERE id = ? AND tenant_id = ?", nowText(ctx.services),
                  shop.id, shop.tenantId);

    std::string reply;
    // The route waits for an answer only when the message was not blocked and the conversation is
    // with the automatic pipeline.
    if (!result.blocked && result.status == "ai") {
        // The pipeline answers in the same change, or shortly after when a language model answers.
        auto lastCustomer = ctx.db().scalarInt("SELECT MAX(id) FROM messages WHERE conversation_id = ? AND tenant_id = ? "
                                               "AND sender = 'customer'",
                                               result.conversationId, shop.tenantId)
                                .value_or(0);
        // Polls up to 60 times at 100 ms intervals, so the request waits at most about six
        // seconds. It stops early once any answer appears or the status leaves ai, for example on
        // a handover to a human.
        for (int i = 0; i < 60; ++i) {
            auto st = ctx.db().prepare("SELECT sender, content FROM messages WHERE conversation_id = ? AND tenant_id = ? "
                                       "AND id > ? AND sender IN ('ai', 'system', 'agent') ORDER BY id LIMIT 1");
            st.bindAll(result.conversationId, shop.tenantId, lastCustomer);
            if (st.step()) {
                // Only an ai message becomes the reply; a system or agent message ends the wait
                // with an empty reply.
                if (st.text(0) == "ai") reply = st.text(1);
                break;
            }
            auto status = ctx.db().scalarText("SELECT status FROM conversations WHERE id = ? AND tenant_id = ?",
                                              result.conversationId, shop.tenantId);
            if (status.value_or("") != "ai") break;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    }
    // Read again so the response shows the status after the pipeline ran; human is true for active
    // or waiting.
    auto status = ctx.db().scalarText("SELECT status FROM conversations WHERE id = ? AND tenant_id = ?",
                                      result.conversationId, shop.tenantId);
    return http::json(json::object{{"reply", reply},
                                   {"session_id", result.conversationId},
                                   {"status", status.value_or(result.status)},
                                   {"human", status.value_or("") == "active" || status.value_or("") == "waiting"}});
}

// Human agents' replies to this shop's buyers, by increasing id; the latest 50 without since_id.
Response replies(RequestContext& ctx) {
    auto shop = keyedShop(ctx);
    // The colon in the prefix keeps shop 7 from matching the buyers of shop 70.
    const auto prefix = "shop" + std::to_string(shop.id) + ":";
    const std::string base =
        "SELECT m.id, SUBSTR(c.client_id, ?) AS buyer_id, m.content, m.agent_name, m.created_at, m.card, "
        "c.id AS session_id FROM messages m JOIN conversations c ON c.id = m.conversation_id AND c.tenant_id = "
        "m.tenant_id WHERE m.tenant_id = ? AND m.sender = 'agent' AND c.source = 'shop' AND c.client_id LIKE ? ";
    const auto like = prefix + "%";
    // SUBSTR is 1-based, so starting one past the prefix length strips it: shop7: is 6 characters,
    // so reading starts at 7 and shop7:abc yields abc.
    const auto from = static_cast<std::int64_t>(prefix.size() + 1);
    json::array rows;
    // With since_id, the next 50 after it are returned, oldest first; a non-numeric value reads as
    // 0 through atoll. Without it, the newest 50 are taken and re-sorted oldest first.
    if (auto since = ctx.queryParam("since_id"); since && !since->empty()) {
        rows = ctx.db().queryJson(base + "AND m.id > ? ORDER BY m.id LIMIT 50", from, shop.tenantId, like,
                                  static_cast<std::int64_t>(std::atoll(since->c_str())));
    } else {
        rows = ctx.db().queryJson("SELECT * FROM (" + base + "ORDER BY m.id DESC LIMIT 50) AS latest ORDER BY id", from,
                                  shop.tenantId, like);
    }
    json::array out;
    for (auto& r : rows) {
        auto& o = r.as_object();
        // card is stored as JSON text. It is parsed into a value, set to null when unparsable, and
        // the key is dropped when the text is empty.
        if (auto card = o["card"].as_string(); !card.empty()) {
            boost::system::error_code ec;
            auto v = json::parse(card, ec);
            o["card"] = ec ? json::value(nullptr) : v;
        } else {
            o.erase("card");
        }
        out.push_back(std::move(o));
    }
    return http::json(json::object{{"items", std::move(out)}});
}

// Lets the outside party check its key: the same refusals as the other routes, and otherwise the
// shop's id, name and platform.
Response ping(RequestContext& ctx) {
    auto shop = keyedShop(ctx);
    return http::json(json::object{{"ok", true}, {"shop_id", shop.id}, {"shop_name", shop.shopName}, {"platform", shop.platform}});
}

} // namespace

// Access::open here means no session is needed; each handler checks the shop key itself through
// keyedShop.
std::vector<Route> buyerRoutes() {
    return {
        {Verb::post, "/api/shop-msg/{id}", Access::open(), push, "push a buyer message (X-Shop-Key); answers the AI reply"},
        {Verb::get, "/api/shop-msg/{id}/replies", Access::open(), replies, "human agents' replies (since_id)"},
        {Verb::get, "/api/shop-msg/{id}/ping", Access::open(), ping, "check the key and the shop"},
    };
}

} // namespace qvo::commerce

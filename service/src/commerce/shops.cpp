/*
 * Stores and reads a tenant's platform shops, keeping credentials as one sealed JSON map of field
 * to value. Reads go through kShopColumns and readShop. openCredentials and sealCredentials move
 * between the sealed text and the map; shopRef, configured and the JSON views open it as they need
 * it. Token renewal (refreshShopToken, renewExpiringTokens) asks the platform provider for a new
 * grant, writes it back, and on failure raises an alert. Each alert is an order event and stamps
 * last_alert_at, which throttles repeated warnings.
 */
#include "commerce/shops.h"

#include "commerce/clock.h"
#include "services.h"

#include <sodium.h>

#include <iostream>

namespace qvo::commerce {
namespace json = boost::json;

namespace {

// The column order must match the indexes in readShop; adding a column means changing both.
constexpr const char* kShopColumns =
    "id, tenant_id, platform, shop_name, enabled, credentials, channel_id, token_expires_at, last_probe_at, "
    "last_probe_ok, last_probe_msg, last_alert_at, msg_enabled, msg_key_hash, msg_key_hint, msg_last_at";

// NULL integer columns are expected to read as 0, so a missing flag comes out false; channel_id is
// the one column read as optional.
Shop readShop(store::Statement& st) {
    Shop s;
    s.id = st.int64(0);
    s.tenantId = st.int64(1);
    s.platform = st.text(2);
    s.shopName = st.text(3);
    s.enabled = st.int64(4) != 0;
    s.credentials = st.text(5);
    s.channelId = st.optInt64(6);
    s.tokenExpiresAt = st.text(7);
    s.lastProbeAt = st.text(8);
    s.lastProbeOk = st.int64(9) != 0;
    s.lastProbeMsg = st.text(10);
    s.lastAlertAt = st.text(11);
    s.msgEnabled = st.int64(12) != 0;
    s.msgKeyHash = st.text(13);
    s.msgKeyHint = st.text(14);
    s.msgLastAt = st.text(15);
    return s;
}

std::vector<Shop> readAll(store::Statement& st) {
    std::vector<Shop> out;
    while (st.step()) out.push_back(readShop(st));
    return out;
}

// Gives the value of the first credential whose field role matches, in key order, or an empty
// string when there is none.
std::string fieldEnding(const Shop& shop, const std::map<std::string, std::string>& fields, const std::string& role) {
    for (const auto& [k, v] : fields)
        if (fieldRole(k) == role) return v;
    (void)shop;
    return {};
}

// Records an error-level order.alert event and stamps last_alert_at both in the row and in the
// in-memory shop, so later checks in the same pass see it.
void alert(Services& services, store::Connection& db, Shop& shop, const std::string& message, const std::string& now) {
    OrderEvent e;
    e.level = "error";
    e.event = "order.alert";
    e.message = message;
    e.platform = shop.platform;
    e.source = shop.shopName;
    e.detail = json::object{{"shop_id", shop.id}, {"shop_name", shop.shopName}, {"token_expires_at", shop.tokenExpiresAt}};
    recordEvent(db, services, shop.tenantId, e, now);
    db.exec("UPDATE platform_shops SET last_alert_at = ? WHERE id = ? AND tenant_id = ?", now, shop.id, shop.tenantId);
    shop.lastAlertAt = now;
}

} // namespace

std::optional<Shop> findShop(store::Connection& db, std::int64_t tenantId, std::int64_t id) {
    auto st = db.prepare(std::string("SELECT ") + kShopColumns + " FROM platform_shops WHERE id = ? AND tenant_id = ?");
    st.bindAll(id, tenantId);
    if (!st.step()) return std::nullopt;
    return readShop(st);
}

std::vector<Shop> tenantShops(store::Connection& db, std::int64_t tenantId) {
    auto st = db.prepare(std::string("SELECT ") + kShopColumns + " FROM platform_shops WHERE tenant_id = ? ORDER BY id");
    st.bindAll(tenantId);
    return readAll(st);
}

// Spans all tenants and is used by the background jobs; disabled and inbound shops are never
// synced or renewed.
std::vector<Shop> allSyncableShops(store::Connection& db) {
    auto st = db.prepare(std::string("SELECT ") + kShopColumns +
                         " FROM platform_shops WHERE enabled = 1 AND platform <> 'inbound' ORDER BY id");
    return readAll(st);
}

// Every failure, whether nothing stored, unsealing failed, bad JSON or not an object, gives an
// empty map. Values that are not strings are skipped.
std::map<std::string, std::string> openCredentials(const Services& services, const Shop& shop) {
    std::map<std::string, std::string> out;
    if (shop.credentials.empty()) return out;
    auto plain = services.secrets.open(shop.credentials);
    if (!plain) return out;
    boost::system::error_code ec;
    auto v = json::parse(*plain, ec);
    if (ec || !v.is_object()) return out;
    for (const auto& [k, val] : v.as_object())
        if (val.is_string()) out[std::string(k)] = std::string(val.as_string());
    return out;
}

// Empty values are left out. A map that is empty or all blank seals to an empty string, which
// openCredentials reads back as no credentials.
std::string sealCredentials(const Services& services, const std::map<std::string, std::string>& fields) {
    json::object o;
    for (const auto& [k, v] : fields)
        if (!v.empty()) o[k] = v;
    return o.empty() ? std::string() : services.secrets.seal(json::serialize(o));
}

ShopRef shopRef(const Services& services, const Shop& shop) {
    ShopRef ref;
    ref.tenantId = shop.tenantId;
    ref.shopId = shop.id;
    ref.platform = shop.platform;
    ref.shopName = shop.shopName;
    ref.fields = openCredentials(services, shop);
    ref.tokenExpiresAt = shop.tokenExpiresAt;
    return ref;
}

// Every non-optional field, among both the fields and the extras, must have a non-empty stored
// value; a platform that is unknown is never configured.
bool configured(const Services& services, const Shop& shop) {
    const auto* info = findPlatform(shop.platform);
    if (!info) return false;
    auto fields = openCredentials(services, shop);
    for (const auto* list : {&info->fields, &info->extras})
        for (const auto& f : *list)
            if (!f.optional && fields[f.field].empty()) return false;
    return true;
}

json::value tokenJson(const Services& services, const Shop& shop, const std::string& now) {
    const auto* info = findPlatform(shop.platform);
    bool hasAccessField = false;
    if (info)
        for (const auto& f : info->fields)
            if (fieldRole(f.field) == "access_token") hasAccessField = true;
    // A platform with no access-token field gets no token block at all (null), and shopJson leaves
    // it out.
    if (!hasAccessField) return nullptr;
    auto fields = openCredentials(services, shop);
    const bool hasAccess = !fieldEnding(shop, fields, "access_token").empty();
    const bool hasRefresh = !fieldEnding(shop, fields, "refresh_token").empty();
    // The first matching case wins. For example, a token that expired but also failed its last
    // probe shows as "expired", and one expiring within 1800 seconds (30 minutes) with a good
    // probe shows as "expiring". Times are compared as text.
    std::string state;
    if (!hasAccess) state = "missing";
    else if (!shop.tokenExpiresAt.empty() && shop.tokenExpiresAt <= now) state = "expired";
    else if (!shop.lastProbeAt.empty() && !shop.lastProbeOk) state = "failed";
    else if (!shop.tokenExpiresAt.empty() && shop.tokenExpiresAt <= plusSeconds(now, 1800)) state = "expiring";
    else if (!shop.tokenExpiresAt.empty() || shop.lastProbeOk) state = "ok";
    else state = "unknown";
    static const std::map<std::string, std::string> texts{{"missing", "未授权"}, {"expired", "已过期"},
                                                          {"failed", "校验失败"}, {"expiring", "即将过期"},
                                                          {"ok", "正常"},       {"unknown", "未校验"}};
    return json::object{{"token_state", state},
                        {"token_state_text", texts.at(state)},
                        {"token_expires_at", shop.tokenExpiresAt},
                        {"last_probe_at", shop.lastProbeAt},
                        {"last_probe_msg", shop.lastProbeMsg},
                        {"refreshable", info->tokenLifeSeconds > 0},
                        {"has_refresh_token", hasRefresh}};
}

json::object shopJson(const Services& services, const Shop& shop, const std::string& now, const std::string& publicBase,
                      const std::string& newMsgKey) {
    json::object filled;
    const auto fields = openCredentials(services, shop);
    if (const auto* info = findPlatform(shop.platform))
        for (const auto* list : {&info->fields, &info->extras})
            for (const auto& f : *list) {
                const auto role = fieldRole(f.field);
                auto it = fields.find(f.field);
                bool has = it != fields.end() && !it->second.empty();
                // `filled` is keyed by field role, not field name; the expiry role reads the
                // shop's own column, because that value is never in the credential map.
                if (role == "token_expires_at") has = !shop.tokenExpiresAt.empty();
                filled[role] = has;
            }
    json::object o{{"id", shop.id},
                   {"platform", shop.platform},
                   {"shop_name", shop.shopName},
                   {"enabled", shop.enabled},
                   {"configured", configured(services, shop)},
                   {"filled", std::move(filled)},
                   {"msg_enabled", shop.msgEnabled},
                   {"msg_last_at", shop.msgLastAt},
                   {"msg_endpoint", publicBase + "/api/shop-msg/" + std::to_string(shop.id)},
                   // The key itself is stored hashed: it is answered once, right after it was generated.
                   {"msg_key", newMsgKey},
                   {"msg_key_hint", shop.msgKeyHint},
                   {"msg_key_set", !shop.msgKeyHash.empty()}};
    // A shop with no channel answers an explicit null rather than leaving the key out.
    o["channel_id"] = shop.channelId ? json::value(*shop.channelId) : json::value(nullptr);
    auto token = tokenJson(services, shop, now);
    if (!token.is_null()) o["token"] = std::move(token);
    return o;
}

// Stores the event row and publishes it live. In the published data, level, message, platform,
// source and order_no overwrite detail keys with the same names.
void recordEvent(store::Connection& db, Services& services, std::int64_t tenantId, const OrderEvent& e,
                 const std::string& now) {
    db.exec("INSERT INTO order_events (tenant_id, level, event, message, platform, source, order_no, detail, created_at) "
            "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            tenantId, e.level, e.event, e.message, e.platform, e.source, e.orderNo, json::serialize(e.detail), now);
    json::object data = e.detail;
    data["level"] = e.level;
    data["message"] = e.message;
    data["platform"] = e.platform;
    data["source"] = e.source;
    data["order_no"] = e.orderNo;
    services.events.publish(events::make(tenantId, e.event, std::move(data)));
}

std::string refreshShopToken(Services& services, store::Connection& db, Shop& shop, const std::string& now) {
    auto ref = shopRef(services, shop);
    TokenGrant grant;
    try {
        // On a provider failure, an alert is recorded and the same exception is rethrown unchanged
        // to the caller.
        grant = providerFor(shop.platform).refresh(db, ref, now);
    } catch (const ProviderError& e) {
        alert(services, db, shop, "店铺「" + shop.shopName + "」Token 续期失败：" + e.what(), now);
        throw;
    }
    // Only fields already in the map are replaced. A refresh_token is kept when the grant brings
    // none, and the access token is always replaced.
    for (auto& [k, v] : ref.fields) {
        if (fieldRole(k) == "access_token") v = grant.accessToken;
        if (fieldRole(k) == "refresh_token" && !grant.refreshToken.empty()) v = grant.refreshToken;
        if (fieldRole(k) == "token_expires_at") v = grant.expiresAt;
    }
    shop.credentials = sealCredentials(services, ref.fields);
    shop.tokenExpiresAt = grant.expiresAt;
    // A good renewal also counts as a successful probe, so tokenJson reports "ok" or "expiring"
    // again rather than a stale "failed".
    db.exec("UPDATE platform_shops SET credentials = ?, token_expires_at = ?, last_probe_at = ?, last_probe_ok = 1, "
            "last_probe_msg = ? WHERE id = ? AND tenant_id = ?",
            shop.credentials, grant.expiresAt, now, std::string("Token 已续期"), shop.id, shop.tenantId);
    shop.lastProbeAt = now;
    shop.lastProbeOk = true;
    shop.lastProbeMsg = "Token 已续期";
    return grant.expiresAt;
}

void renewExpiringTokens(Services& services, store::Connection& db, const std::string& now) {
    for (auto& shop : allSyncableShops(db)) {
        const auto* info = findPlatform(shop.platform);
        if (!info || info->tokenLifeSeconds == 0 || shop.tokenExpiresAt.empty()) continue;
        // Renews tokens that expire within the next 1800 seconds, including ones that have already
        // expired.
        if (shop.tokenExpiresAt > plusSeconds(now, 1800)) continue;
        auto fields = openCredentials(services, shop);
        if (fieldEnding(shop, fields, "refresh_token").empty()) {
            // Without a refresh token the shop can only be warned about, at most once every 6
            // hours. For example, a last alert 2 hours ago is skipped, while one 7 hours ago warns
            // again.
            if (!shop.lastAlertAt.empty() && shop.lastAlertAt > plusSeconds(now, -6 * 3600)) continue;
            alert(services, db, shop,
                  "店铺「" + shop.shopName + "」access_token " +
                      (shop.tokenExpiresAt <= now ? "已过期" : "即将过期") + "，未配置 refresh_token，无法自动续期",
                  now);
            continue;
        }
        try {
            refreshShopToken(services, db, shop, now);
        } catch (const ProviderError&) {
            // the alert is recorded by refreshShopToken
        }
    }
}

// The 32 random bytes encode to 43 URL-safe base64 characters without padding, which fits the
// 64-byte buffer with its terminator.
std::string newAccessKey() {
    unsigned char raw[32];
    randombytes_buf(raw, sizeof raw);
    char out[64];
    sodium_bin2base64(out, sizeof out, raw, sizeof raw, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
    return out;
}

} // namespace qvo::commerce

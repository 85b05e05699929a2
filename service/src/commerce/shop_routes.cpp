// Shops of a tenant (platforms page and the channel list's shop tab): metadata, list, save with
// write-only credentials, delete, credential test, token refresh, buyer-message access and its key,
// the tenant's inbound key, and which platforms are in use.
#include "admin/fields.h"
#include "auth/auth.h"
#include "channels/public_base.h"
#include "commerce/clock.h"
#include "commerce/routes.h"
#include "commerce/shops.h"
#include "services.h"

#include <set>

namespace qvo::commerce {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Shop administration is for admins and superadmins, limited to the caller's own tenant.
const Access kAdmins = Access::roles({"admin", "superadmin"}).tenantScoped();

// Looks the shop up by the path id together with the caller's tenant, so a shop that belongs to
// another tenant answers 404 just like one that doesn't exist.
Shop requireShop(RequestContext& ctx) {
    auto shop = findShop(ctx.db(), ctx.tenantId(), ctx.pathInt("id"));
    if (!shop) notFound("店铺不存在");
    return *shop;
}

// `newKey` stays empty except in the single response right after a buyer-message key is generated,
// because only the hash is kept after that.
json::object answerShop(RequestContext& ctx, const Shop& shop, const std::string& newKey = {}) {
    return shopJson(ctx.services, shop, nowText(ctx.services), channels::publicBase(ctx), newKey);
}

// Lists every known platform, including inbound ones, so the page can render credential forms.
Response meta(RequestContext&) {
    json::array list;
    for (const auto& p : platforms()) list.push_back(platformJson(p));
    return http::json(json::object{{"platforms", std::move(list)}});
}

Response list(RequestContext& ctx) {
    json::array out;
    const auto now = nowText(ctx.services);
    const auto base = channels::publicBase(ctx);
    for (const auto& s : tenantShops(ctx.db(), ctx.tenantId())) out.push_back(shopJson(ctx.services, s, now, base));
    return http::json(json::object{{"shops", std::move(out)}});
}

// Applies a save body: the name, `enabled` when sent (kept otherwise), typed credentials (an empty
// one keeps the stored value), and the clear-text token expiry.
void applyBody(RequestContext& ctx, Shop& shop, const PlatformInfo& info) {
    const auto& b = ctx.bodyObject();
    // The name is trimmed before the check, so a name of only spaces counts as missing; it may be
    // at most 64 long.
    auto name = admin::trimmed(ctx.optString("shop_name").value_or(""));
    if (name.empty()) badRequest("请填写店铺名称");
    admin::checkLength(name, 64, "店铺名称");
    shop.shopName = name;
    // A JSON null counts as absent, so it keeps the current value instead of failing the bool
    // check.
    if (auto* e = b.if_contains("enabled"); e && !e->is_null()) {
        if (!e->is_bool()) badRequest("enabled 必须是布尔值");
        shop.enabled = e->as_bool();
    }
    // The edit starts from the decrypted stored credentials, so fields that are left out or sent
    // empty keep their old values.
    auto stored = openCredentials(ctx.services, shop);
    if (auto* f = b.if_contains("fields"); f && !f->is_null()) {
        if (!f->is_object()) badRequest("fields 必须是对象");
        for (const auto& [key, value] : f->as_object()) {
            const std::string k(key);
            bool known = false;
            // A key is accepted only if it is one of the platform's declared fields or extras;
            // anything else is rejected with 400.
            for (const auto* l : {&info.fields, &info.extras})
                for (const auto& cf : *l) known = known || cf.field == k;
            if (!known) badRequest("未知的凭证字段：" + k);
            if (!value.is_string()) badRequest(k + " 必须是文本");
            const auto v = admin::trimmed(value.as_string());
            if (v.empty()) continue;
            admin::checkLength(v, 2000, k);
            // The expiry goes into its own column in normalised form and never into the sealed
            // credential map.
            if (fieldRole(k) == "token_expires_at") {
                auto t = normaliseTime(v);
                if (t.empty()) badRequest("Token 到期时间格式应为 YYYY-MM-DD HH:MM:SS");
                shop.tokenExpiresAt = t;
                continue;
            }
            stored[k] = v;
            // A new access token has not been probed yet.
            if (fieldRole(k) == "access_token") shop.lastProbeAt.clear();
        }
    }
    // The whole map is sealed again; sealCredentials drops empty values and gives an empty string
    // when nothing is left.
    shop.credentials = sealCredentials(ctx.services, stored);
}

// Inbound platforms are refused because their shops are created by pushed orders, not by hand.
const PlatformInfo& shopPlatform(const std::string& code) {
    const auto* info = findPlatform(code);
    if (!info) badRequest("不支持的平台：" + code);
    if (info->inbound) badRequest("开放接口来源由推送订单自动创建，无需添加");
    return *info;
}

Response create(RequestContext& ctx) {
    Shop shop;
    shop.tenantId = ctx.tenantId();
    shop.platform = ctx.requireString("platform");
    const auto& info = shopPlatform(shop.platform);
    // The body is checked in full before the insert, so a rejected request writes nothing.
    applyBody(ctx, shop, info);
    ctx.db().exec("INSERT INTO platform_shops (tenant_id, platform, shop_name, enabled, credentials, token_expires_at, "
                  "created_at) VALUES (?, ?, ?, ?, ?, ?, ?)",
                  shop.tenantId, shop.platform, shop.shopName, shop.enabled ? 1 : 0, shop.credentials,
                  shop.tokenExpiresAt, nowText(ctx.services));
    // The new id is read from the same connection right after the insert, before any other
    // statement runs on it.
    shop.id = ctx.db().lastInsertId();
    auto o = answerShop(ctx, shop);
    // Answers 201 with the new id and the same shop view the list returns.
    return http::json(json::object{{"id", shop.id}, {"shop", std::move(o)}, {"msg", "店铺已添加"}}, 201);
}

Response update(RequestContext& ctx) {
    auto shop = requireShop(ctx);
    // The platform may be left out or repeated unchanged; only a different, non-empty value is
    // refused.
    if (auto p = ctx.optString("platform"); p && !p->empty() && *p != shop.platform) badRequest("店铺的平台不能修改");
    applyBody(ctx, shop, shopPlatform(shop.platform));
    // last_probe_at is written back so that clearing it in applyBody, after a new access token,
    // actually reaches the row.
    ctx.db().exec("UPDATE platform_shops SET shop_name = ?, enabled = ?, credentials = ?, token_expires_at = ?, "
                  "last_probe_at = ? WHERE id = ? AND tenant_id = ?",
                  shop.shopName, shop.enabled ? 1 : 0, shop.credentials, shop.tokenExpiresAt, shop.lastProbeAt, shop.id,
                  shop.tenantId);
    return http::json(json::object{{"shop", answerShop(ctx, shop)}, {"msg", "店铺已更新"}});
}

Response remove(RequestContext& ctx) {
    auto shop = requireShop(ctx);
    // The credentials live in the shop row, so they are deleted together with it.
    ctx.db().exec("DELETE FROM platform_shops WHERE id = ? AND tenant_id = ?", shop.id, shop.tenantId);
    return ok();
}

// A real call to the platform with the stored credentials; its result is kept as the last probe.
Response test(RequestContext& ctx) {
    auto shop = requireShop(ctx);
    const auto now = nowText(ctx.services);
    bool good = true;
    std::string message;
    try {
        // Only ProviderError turns into a failed result; that result is still a 200 answer with
        // ok=false. Any other exception propagates and skips the probe update.
        message = providerFor(shop.platform).probe(ctx.db(), shopRef(ctx.services, shop), now);
    } catch (const ProviderError& e) {
        good = false;
        message = e.what();
    }
    // The outcome is stored whether it was good or not, and tokenJson reads it to tell "failed"
    // from "ok".
    ctx.db().exec("UPDATE platform_shops SET last_probe_at = ?, last_probe_ok = ?, last_probe_msg = ? WHERE id = ? AND "
                  "tenant_id = ?",
                  now, good ? 1 : 0, message, shop.id, shop.tenantId);
    return http::json(json::object{
        {"ok", good}, {"message", message}, {"msg", good ? "凭证可用：" + message : "凭证不可用：" + message}});
}

Response refresh(RequestContext& ctx) {
    auto shop = requireShop(ctx);
    const auto* info = findPlatform(shop.platform);
    // A tokenLifeSeconds of 0 marks a platform without token renewal.
    if (!info || info->tokenLifeSeconds == 0) badRequest("该平台不支持刷新 Token");
    std::string expiry;
    try {
        // refreshShopToken saves the new token and expiry itself. On failure it has already
        // recorded an alert, and here the provider's message becomes a 400.
        expiry = refreshShopToken(ctx.services, ctx.db(), shop, nowText(ctx.services));
    } catch (const ProviderError& e) {
        badRequest(e.what());
    }
    return http::json(json::object{{"new_expire", expiry}, {"msg", "Token 已刷新，新到期时间 " + expiry}});
}

Response msgToggle(RequestContext& ctx) {
    auto shop = requireShop(ctx);
    const auto& b = ctx.bodyObject();
    auto* e = b.if_contains("enabled");
    // Unlike in a save body, `enabled` is required here and must be a real bool.
    if (!e || !e->is_bool()) badRequest("enabled 必须是布尔值");
    shop.msgEnabled = e->as_bool();
    std::string newKey;
    // The first switch-on gives the shop its key, answered this once.
    if (shop.msgEnabled && shop.msgKeyHash.empty()) {
        newKey = newAccessKey();
        shop.msgKeyHash = auth::tokenHash(newKey);
        // Only the first 10 characters are kept in clear, as a hint for telling keys apart.
        shop.msgKeyHint = newKey.substr(0, 10);
    }
    ctx.db().exec("UPDATE platform_shops SET msg_enabled = ?, msg_key_hash = ?, msg_key_hint = ? WHERE id = ? AND "
                  "tenant_id = ?",
                  shop.msgEnabled ? 1 : 0, shop.msgKeyHash, shop.msgKeyHint, shop.id, shop.tenantId);
    return http::json(json::object{{"shop", answerShop(ctx, shop, newKey)}});
}

Response msgKey(RequestContext& ctx) {
    auto shop = requireShop(ctx);
    // Replaces the key whether or not access is switched on; once the new hash is stored, the
    // previous key no longer matches.
    auto key = newAccessKey();
    shop.msgKeyHash = auth::tokenHash(key);
    shop.msgKeyHint = key.substr(0, 10);
    ctx.db().exec("UPDATE platform_shops SET msg_key_hash = ?, msg_key_hint = ? WHERE id = ? AND tenant_id = ?",
                  shop.msgKeyHash, shop.msgKeyHint, shop.id, shop.tenantId);
    return http::json(json::object{{"shop", answerShop(ctx, shop, key)}});
}

// The inbound key is stored hashed: reading it tells whether one exists (and its first characters);
// the key itself is answered only by the call that generates it.
Response getInboundKey(RequestContext& ctx) {
    // No row means no key, so `inbound_key_set` is false and the hint is empty.
    auto hint = ctx.db().scalarText("SELECT key_hint FROM commerce_inbound_keys WHERE tenant_id = ?", ctx.tenantId());
    return http::json(json::object{{"inbound_key", ""}, {"inbound_key_set", hint.has_value()}, {"inbound_key_hint", hint.value_or("")}});
}

Response newInboundKey(RequestContext& ctx) {
    auto key = newAccessKey();
    const auto hint = key.substr(0, 6);
    // There is one key per tenant; the upsert replaces any earlier key, and the hash, hint and
    // creation time change together.
    ctx.db().exec("INSERT INTO commerce_inbound_keys (tenant_id, key_hash, key_hint, created_at) VALUES (?, ?, ?, ?) "
                  "ON CONFLICT (tenant_id) DO UPDATE SET key_hash = excluded.key_hash, key_hint = excluded.key_hint, "
                  "created_at = excluded.created_at",
                  ctx.tenantId(), auth::tokenHash(key), hint, nowText(ctx.services));
    return http::json(json::object{{"inbound_key", key}, {"inbound_key_set", true}, {"inbound_key_hint", hint}});
}

// The live platform list of the orders page: every platform with a provider, configured when one of
// its enabled shops has all its credentials.
Response platformConfigs(RequestContext& ctx) {
    // The tenant's shops are loaded once and then grouped under each platform in platform order.
    auto shops = tenantShops(ctx.db(), ctx.tenantId());
    json::array out;
    for (const auto& p : platforms()) {
        if (p.inbound) continue;
        json::array list;
        bool isConfigured = false;
        for (const auto& s : shops) {
            if (s.platform != p.platform) continue;
            list.push_back(json::object{{"id", s.id}, {"shop_name", s.shopName}, {"enabled", s.enabled}});
            // Disabled shops are still listed, but only an enabled shop with every required
            // credential makes its platform "configured".
            isConfigured = isConfigured || (s.enabled && configured(ctx.services, s));
        }
        out.push_back(json::object{{"platform", p.platform}, {"name", p.name}, {"configured", isConfigured}, {"shops", std::move(list)}});
    }
    return http::json(json::object{{"platforms", std::move(out)}});
}

// Platforms the workbench can look orders up on: those with an enabled, configured shop.
Response platformStatus(RequestContext& ctx) {
    json::array codes;
    std::set<std::string> seen;
    for (const auto& s : tenantShops(ctx.db(), ctx.tenantId())) {
        // Each platform appears once, in the order of its first enabled shop by id; `seen` removes
        // duplicates.
        if (!s.enabled || seen.count(s.platform)) continue;
        // Inbound shops are usable without stored credentials; every other platform needs a
        // configured shop.
        if (s.platform != "inbound" && !configured(ctx.services, s)) continue;
        seen.insert(s.platform);
        codes.push_back(json::value(s.platform));
    }
    return http::json(json::object{{"platforms", std::move(codes)}});
}

} // namespace

std::vector<Route> shopRoutes() {
    // Only the status route is also open to agents, because the workbench uses it for order
    // lookup.
    const auto staff = Access::roles({"agent", "admin"});
    return {
        {Verb::get, "/api/platform-shops/meta", kAdmins, meta, "platforms and their credential fields"},
        {Verb::get, "/api/platform-shops", kAdmins, list, "the tenant's shops (credentials never answered)"},
        {Verb::post, "/api/platform-shops", kAdmins, create, "add a shop"},
        {Verb::get, "/api/platform-shops/inbound-key", kAdmins, getInboundKey, "whether an inbound key exists"},
        {Verb::post, "/api/platform-shops/inbound-key", kAdmins, newInboundKey, "generate the inbound key (shown once)"},
        {Verb::put, "/api/platform-shops/{id}", kAdmins, update, "edit a shop; empty credentials keep the stored ones"},
        {Verb::delete_, "/api/platform-shops/{id}", kAdmins, remove, "delete a shop with its credentials"},
        {Verb::post, "/api/platform-shops/{id}/test", kAdmins, test, "probe the credentials at the platform"},
        {Verb::post, "/api/platform-shops/{id}/refresh", kAdmins, refresh, "renew the access token"},
        {Verb::post, "/api/platform-shops/{id}/msg-toggle", kAdmins, msgToggle, "switch buyer-message access"},
        {Verb::post, "/api/platform-shops/{id}/msg-key", kAdmins, msgKey, "new buyer-message key (shown once)"},
        {Verb::get, "/api/platform-configs", kAdmins, platformConfigs, "live platform list of the orders page"},
        {Verb::get, "/api/platform-configs/status", staff, platformStatus, "platforms with a usable shop"},
    };
}

} // namespace qvo::commerce

// The tenant administrator's channel list and editor: list, create, edit, switch and remove channels.
// Secrets are write-only: they are sealed at rest, never answered, and an empty field keeps the stored
// one; a change of kind clears them, since they belong to the old platform.
#include "channels/routes.h"

#include "admin/fields.h"
#include "billing/quotas.h"
#include "channels/channel.h"
#include "channels/platform_crypto.h"
#include "channels/public_base.h"
#include "conversation/engine.h"
#include "services.h"
#include "util/time.h"

#include <set>

namespace qvo::channels {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Cap on each id or category list in a body; a longer list is rejected before any lookup.
constexpr std::size_t kMaxListEntries = 200;

// The only widget settings accepted; any other key in widget_config is answered with a bad
// request.
const std::set<std::string> kWidgetKeys = {"title",         "subtitle", "bubble_text",   "quick_label", "quick_limit",
                                           "width",         "height",   "primary_color", "bg_color",    "launcher_icon",
                                           "position",      "offset_x", "offset_y",      "auto_open",   "phone_verify"};
// With ssl and alipay_private_key, these host and port keys are all that readExtra keeps.
const std::set<std::string> kExtraTextKeys = {"imap_host", "smtp_host"};
const std::set<std::string> kExtraPortKeys = {"imap_port", "smtp_port"};

// The limit comes from the billing quota, so a tenant without a plan gets the quota default of 50.
std::int64_t maxChannels(store::Connection& db, std::int64_t tenantId) {
    return billing::quotaOf(db, tenantId).maxChannels;
}

// A missing or non-array entry reads as an empty array, so the listing always gives every routing
// key as an array.
json::array listOr(const json::object& routing, const char* key) {
    auto* v = routing.if_contains(key);
    return v && v->is_array() ? v->as_array() : json::array{};
}

// The token and callback address go only to kinds with a callback; email gets the token and a
// relay address, other kinds empty strings.
json::object channelJson(const Channel& c, const std::string& base) {
    json::object o{{"id", c.id},
                   {"name", c.name},
                   {"channel_type", c.kind},
                   {"app_id", c.appId},
                   {"token", hasCallback(c.kind) || c.kind == "email" ? c.token : std::string()},
                   {"callback_url", hasCallback(c.kind) ? callbackUrl(base, c.id)
                                    : c.kind == "email" ? relayUrl(base, c.id)
                                                        : std::string()},
                   {"status", c.enabled},
                   {"bind_type", c.bindType},
                   {"extra", c.extra},
                   {"widget_config", c.widgetConfig}};
    for (const char* key : {"kb_categories", "bot_ids", "flow_ids", "group_ids", "shop_ids"})
        o[key] = listOr(c.routing, key);
    // Whether a secret is stored, so the editor can say so without ever seeing it.
    o["has_app_secret"] = !c.appSecretSealed.empty();
    o["has_aes_key"] = !c.aesKeySealed.empty();
    return o;
}

Response list(RequestContext& ctx) {
    auto& db = ctx.db();
    // Ids are collected first and each channel loaded through loadChannel; an id it does not
    // return is skipped, so the listing holds only channels it loads.
    auto st = db.prepare("SELECT id FROM channels WHERE tenant_id = ? ORDER BY id");
    st.bindAll(ctx.tenantId());
    std::vector<std::int64_t> ids;
    while (st.step()) ids.push_back(st.int64(0));
    auto base = publicBase(ctx);
    json::array items;
    for (auto id : ids)
        if (auto c = loadChannel(db, ctx.tenantId(), id)) items.push_back(channelJson(*c, base));
    return http::items(std::move(items));
}

// A list of distinct ids; when the table exists, every id must be one of the tenant's rows.
json::array readIds(RequestContext& ctx, const json::object& body, const char* key, const char* table,
                    const char* label) {
    // A missing or null key gives an empty list; since save rebuilds routing whole, that clears
    // the entry on edit.
    json::array out;
    auto* v = body.if_contains(key);
    if (!v || v->is_null()) return out;
    if (!v->is_array()) badRequest(std::string(key) + " 必须是 ID 列表");
    if (v->as_array().size() > kMaxListEntries) badRequest(std::string(label) + "选择过多");
    std::set<std::int64_t> seen;
    const bool check = ctx.db().tableExists(table);
    for (const auto& e : v->as_array()) {
        std::int64_t id = 0;
        // Ids may come as signed or unsigned JSON integers; floats, strings and other values are
        // rejected.
        if (e.is_int64()) id = e.as_int64();
        else if (e.is_uint64()) id = static_cast<std::int64_t>(e.as_uint64());
        else badRequest(std::string(key) + " 必须是 ID 列表");
        // Repeats are dropped silently, keeping first order: [3, 3, 5] becomes [3, 5].
        if (!seen.insert(id).second) continue;
        // When the table does not exist, ids are taken unchecked; otherwise each id costs one
        // query scoped to the tenant.
        if (check && !ctx.db().scalarInt(std::string("SELECT id FROM ") + table + " WHERE id = ? AND tenant_id = ?", id,
                                         ctx.tenantId()))
            badRequest(std::string("所选") + label + "不存在：#" + std::to_string(id));
        out.push_back(id);
    }
    return out;
}

json::array readNames(const json::object& body, const char* key) {
    json::array out;
    auto* v = body.if_contains(key);
    if (!v || v->is_null()) return out;
    // Over 200 entries or a non-array is rejected; each name is at most 64 long, and empty or
    // repeated names are dropped.
    if (!v->is_array() || v->as_array().size() > kMaxListEntries) badRequest("知识分类格式错误");
    std::set<std::string> seen;
    for (const auto& e : v->as_array()) {
        if (!e.is_string()) badRequest("知识分类格式错误");
        std::string name(e.as_string());
        admin::checkLength(name, 64, "知识分类");
        if (!name.empty() && seen.insert(name).second) out.push_back(json::value(name));
    }
    return out;
}

json::object readWidgetConfig(const json::object& body) {
    json::object out;
    auto* v = body.if_contains("widget_config");
    if (!v || v->is_null()) return out;
    // Values must be strings of at most 500, numbers or booleans. The object replaces the stored
    // widget settings, so an edit without widget_config empties them.
    if (!v->is_object()) badRequest("widget_config 必须是对象");
    for (const auto& [k, value] : v->as_object()) {
        std::string key(k);
        if (!kWidgetKeys.count(key)) badRequest("未知的客服窗口设置项：" + key);
        if (value.is_string()) admin::checkLength(std::string(value.as_string()), 500, "客服窗口设置");
        else if (!value.is_number() && !value.is_bool()) badRequest("客服窗口设置项格式错误：" + key);
        out[key] = value;
    }
    return out;
}

struct ExtraInput {
    json::object plain;
    std::optional<std::string> privateKey; // set when a new private key was typed
};

ExtraInput readExtra(const json::object& body) {
    ExtraInput in;
    // ssl defaults to true even when extra is absent, so every saved extra carries it.
    in.plain["ssl"] = true;
    auto* v = body.if_contains("extra");
    if (!v || v->is_null()) return in;
    if (!v->is_object()) badRequest("extra 必须是对象");
    for (const auto& [k, value] : v->as_object()) {
        std::string key(k);
        if (kExtraTextKeys.count(key)) {
            if (!value.is_string()) badRequest(key + " 必须是文本");
            // Hosts are trimmed and limited to letters, digits, dots and hyphens; an empty host
            // passes and is stored empty.
            std::string host = admin::trimmed(value.as_string());
            admin::checkLength(host, 253, "服务器地址");
            for (char ch : host)
                if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '.' || ch == '-'))
                    badRequest("服务器地址只能包含字母、数字、点和短横线");
            in.plain[key] = host;
        } else if (kExtraPortKeys.count(key)) {
            std::int64_t port = 0;
            // A port is an integer, a numeric string or blank; stoll reads a leading number, so
            // "25abc" gives 25. A blank string or null stores "" to clear it; any other type (a
            // float, a boolean) stays at 0 and fails the range check.
            if (value.is_int64()) port = value.as_int64();
            else if (value.is_string() && !value.as_string().empty()) {
                try {
                    port = std::stoll(std::string(value.as_string()));
                } catch (...) {
                    badRequest("端口必须是 1-65535 的整数");
                }
            } else if (value.is_string() || value.is_null()) {
                in.plain[key] = "";
                continue;
            }
            if (port < 1 || port > 65535) badRequest("端口必须是 1-65535 的整数");
            in.plain[key] = port;
        } else if (key == "ssl") {
            // An ssl value that is not a boolean reads as true.
            in.plain["ssl"] = value.is_bool() ? value.as_bool() : true;
        } else if (key == "alipay_private_key") {
            if (!value.is_string()) badRequest("应用私钥必须是文本");
            std::string pem(value.as_string());
            admin::checkLength(pem, 8192, "应用私钥");
            // A blank key means keep the stored one; a typed key is stored untrimmed.
            if (!admin::trimmed(pem).empty()) in.privateKey = pem;
        }
        // Other keys are not kept: extras are only what the kinds use.
    }
    return in;
}

struct SaveResult {
    std::int64_t id;
};

// Name and kind are required on every save; the other plain fields are taken from the body, with
// absent ones stored empty. The database write happens in one transaction, and the channel id is
// returned.
std::int64_t save(RequestContext& ctx, const std::optional<Channel>& existing) {
    const auto& body = ctx.bodyObject();
    auto& db = ctx.db();
    auto name = ctx.optString("name").value_or("");
    if (admin::trimmed(name).empty()) badRequest("请填写渠道名称");
    admin::checkLength(name, 64, "渠道名称");
    auto kind = ctx.optString("channel_type").value_or("");
    if (!knownKind(kind)) badRequest("不支持的渠道类型：" + kind);
    auto appId = admin::trimmed(ctx.optString("app_id").value_or(""));
    admin::checkLength(appId, 256, "AppID");
    if (kind == "email" && !appId.empty() && !admin::isEmail(appId)) badRequest("客服邮箱格式不正确");
    auto appSecret = ctx.optString("app_secret").value_or("");
    auto aesKey = admin::trimmed(ctx.optString("aes_key").value_or(""));
    admin::checkLength(appSecret, 4096, "AppSecret");
    admin::checkLength(aesKey, 512, "密钥");
    // A kind change drops all stored secrets and clears bind_type; secrets are kept only on an
    // edit that keeps the kind.
    const bool kindChanged = existing && existing->kind != kind;
    const bool keepSecrets = existing && !kindChanged;
    // WeCom needs an EncodingAESKey: either typed, passing the format check, or already stored and
    // kept; switching a channel to wecom therefore needs a new one.
    if (kind == "wecom") {
        if (!aesKey.empty() && !crypto::validEncodingAesKey(aesKey)) badRequest("EncodingAESKey 必须是 43 位");
        if (aesKey.empty() && !(keepSecrets && !existing->aesKeySealed.empty())) badRequest("请填写 EncodingAESKey");
    }
    auto extra = readExtra(body);
    json::object routing{{"kb_categories", readNames(body, "kb_categories")},
                         {"bot_ids", readIds(ctx, body, "bot_ids", "bots", "机器人")},
                         {"flow_ids", readIds(ctx, body, "flow_ids", "flows", "流程")},
                         {"group_ids", readIds(ctx, body, "group_ids", "agent_groups", "坐席分组")},
                         {"shop_ids", readIds(ctx, body, "shop_ids", "platform_shops", "店铺")}};
    auto widget = readWidgetConfig(body);
    const auto& box = ctx.services.secrets;
    // A typed value is sealed anew; an empty one keeps the stored seal only when keepSecrets, so
    // an edit that changes kind with an empty app_secret stores none.
    auto sealedOr = [&](const std::string& typed, const std::string& stored) {
        if (!typed.empty()) return box.seal(typed);
        return keepSecrets ? stored : std::string();
    };
    std::string secretSealed = sealedOr(appSecret, existing ? existing->appSecretSealed : "");
    std::string aesSealed = sealedOr(aesKey, existing ? existing->aesKeySealed : "");
    std::string extraSecret;
    // The private key is sealed inside a JSON object under alipay_private_key; without a new key
    // the stored seal is kept on the same conditions as the other secrets.
    if (extra.privateKey)
        extraSecret = box.seal(json::serialize(json::object{{"alipay_private_key", *extra.privateKey}}));
    else if (keepSecrets)
        extraSecret = existing->extraSecretSealed;
    auto now = util::nowUtc();
    return db.transaction([&]() -> std::int64_t {
        if (existing) {
            db.exec("UPDATE channels SET name = ?, kind = ?, app_id = ?, app_secret = ?, aes_key = ?, extra = ?, "
                    "extra_secret = ?, routing = ?, widget_config = ?, bind_type = ?, updated_at = ? "
                    "WHERE id = ? AND tenant_id = ?",
                    name, kind, appId, secretSealed, aesSealed, json::serialize(extra.plain), extraSecret,
                    json::serialize(routing), json::serialize(widget), kindChanged ? std::string() : existing->bindType,
                    now, existing->id, ctx.tenantId());
            return existing->id;
        }
        // The channel limit is checked only on create, inside the transaction before the insert:
        // with limit 1 and one channel, the second is refused with 403.
        auto count = db.scalarInt("SELECT COUNT(*) FROM channels WHERE tenant_id = ?", ctx.tenantId()).value_or(0);
        auto limit = maxChannels(db, ctx.tenantId());
        if (count >= limit) forbidden("渠道数量已达上限（" + std::to_string(limit) + " 个）");
        // A new channel starts enabled with priority 0, an empty bind_type and a fresh token from
        // newToken; its id comes from RETURNING.
        return *db.scalarInt("INSERT INTO channels (tenant_id, kind, name, enabled, priority, widget_config, created_at, "
                             "app_id, token, app_secret, aes_key, extra, extra_secret, bind_type, routing, updated_at) "
                             "VALUES (?, ?, ?, 1, 0, ?, ?, ?, ?, ?, ?, ?, ?, '', ?, ?) RETURNING id",
                             ctx.tenantId(), kind, name, json::serialize(widget), now, appId, newToken(), secretSealed,
                             aesSealed, json::serialize(extra.plain), extraSecret, json::serialize(routing), now);
    });
}

Response create(RequestContext& ctx) {
    auto id = save(ctx, std::nullopt);
    return http::json(json::object{{"id", id}}, 201);
}

Response update(RequestContext& ctx) {
    auto existing = requireOwnChannel(ctx);
    // Edits answer a plain ok, not the channel.
    save(ctx, existing);
    return ok();
}

Response toggle(RequestContext& ctx) {
    auto c = requireOwnChannel(ctx);
    // Flips the loaded state and answers the new one.
    ctx.db().exec("UPDATE channels SET enabled = ?, updated_at = ? WHERE id = ? AND tenant_id = ?", !c.enabled,
                  util::nowUtc(), c.id, ctx.tenantId());
    return http::json(json::object{{"status", !c.enabled}});
}

Response remove(RequestContext& ctx) {
    auto c = requireOwnChannel(ctx);
    auto& db = ctx.db();
    // Dependent rows go first and the channel last, all in one transaction so a failure deletes
    // nothing.
    db.transaction([&] {
        db.exec("DELETE FROM channel_verify_files WHERE channel_id = ? AND tenant_id = ?", c.id, ctx.tenantId());
        db.exec("DELETE FROM channel_mail_state WHERE channel_id = ?", c.id);
        db.exec("DELETE FROM channel_mail_threads WHERE channel_id = ?", c.id);
        db.exec("DELETE FROM channel_seen_messages WHERE channel_id = ?", c.id);
        db.exec("DELETE FROM channels WHERE id = ? AND tenant_id = ?", c.id, ctx.tenantId());
    });
    return ok();
}

Response webEmbed(RequestContext& ctx) {
    // The tenant id is given out as company_id for the embed snippet.
    return http::json(json::object{{"company_id", ctx.tenantId()}, {"public_url", publicBase(ctx)}});
}

// The one-click WeChat binding needs a third-party platform account of the service operator; none is
// configured in this service, so the list hides the binding buttons.
Response bindStatus(RequestContext&) { return http::json(json::object{{"configured", false}}); }
Response bindUrl(RequestContext&) { badRequest("未配置微信开放平台第三方平台，无法一键绑定，请手动填写 AppID 与 AppSecret"); }

} // namespace

// Every route here requires kChannelAdmins.
std::vector<Route> adminRoutes() {
    return {
        {Verb::get, "/api/channels", kChannelAdmins, list, "the tenant's channels (no secrets)"},
        {Verb::post, "/api/channels", kChannelAdmins, create, "create a channel"},
        {Verb::get, "/api/channels/web/embed", kChannelAdmins, webEmbed, "tenant id and public address for embed snippets"},
        {Verb::get, "/api/channels/wechat/bind-status", kChannelAdmins, bindStatus, "whether one-click WeChat binding exists"},
        {Verb::post, "/api/channels/wechat/bind-url", kChannelAdmins, bindUrl, "authorisation page of one-click binding"},
        {Verb::put, "/api/channels/{id}", kChannelAdmins, update, "edit a channel (empty secrets keep the stored ones)"},
        {Verb::delete_, "/api/channels/{id}", kChannelAdmins, remove, "delete a channel"},
        {Verb::post, "/api/channels/{id}/toggle", kChannelAdmins, toggle, "enable or disable a channel"},
    };
}

} // namespace qvo::channels

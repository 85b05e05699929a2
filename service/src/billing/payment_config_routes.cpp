// Merchant credentials per tenant and channel (the super-administrator's are the platform's default
// merchant), the master and channel switches, and the self-check of a channel's credentials.
//
// Private keys and signing secrets are write-only: answers carry a masked hint instead, and an empty
// secret on save keeps the stored one. A channel whose visible fields are all left blank has no own
// merchant: its stored credentials, secrets included, are dropped and the platform's default applies.
// Plan orders are always collected with the platform's merchant and confirmed only with its keys, so
// a tenant's own credentials can never mark its own plan order paid.
#include "billing/orders.h"
#include "billing/pay_providers.h"
#include "billing/routes.h"
#include "billing/sandbox_gateway.h"
#include "channels/public_base.h"
#include "platform/platform.h"
#include "services.h"
#include "util/time.h"

namespace qvo::billing {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// One credential field of a channel's form; a secret field is never sent back in answers, and a
// blank value on save keeps the stored one.
struct FieldDef {
    const char* name;
    bool secret;
};

// Form keys are the channel, "_" and the field name, e.g. "alipay_private_key" for the Alipay
// private key. An unknown channel gets the empty list, so merged returns an empty merchant and
// configAnswer shows no fields.
const std::vector<FieldDef>& fieldsOf(const std::string& channel) {
    static const std::map<std::string, std::vector<FieldDef>> defs{
        {"wxpay", {{"appid", false}, {"mchid", false}, {"api_key", true}}},
        {"alipay",
         {{"appid", false}, {"private_key", true}, {"public_key", false}, {"cert_mode", false}, {"app_cert", false},
          {"public_cert", false}, {"root_cert", false}}},
        {"huifu", {{"huifu_id", false}, {"private_key", true}, {"public_key", false}}},
        {"douyin", {{"appid", false}, {"salt", true}, {"token", true}}},
    };
    // Static so the reference returned for an unknown channel stays valid after the call.
    static const std::vector<FieldDef> none;
    auto it = defs.find(channel);
    return it == defs.end() ? none : it->second;
}

// 32 KiB per sent field, secrets included; merged rejects anything longer with badRequest before
// storing.
constexpr std::size_t kMaxFieldBytes = 32 * 1024;

// Absent keys and non-string values (numbers, booleans) both read as empty, so they count as
// blank.
std::string text(const json::object& o, const std::string& key) {
    auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

// Whitespace-only text gives an empty string; "  ab \n" gives "ab".
std::string trimmed(const std::string& s) {
    auto b = s.find_first_not_of(" \t\r\n");
    return b == std::string::npos ? std::string() : s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

// The superadmin always maps to tenant 0, the platform's merchant rows, and skips the visibility
// flag; any other role needs paySettingsVisible or the request goes to forbidden.
std::int64_t tenantOf(RequestContext& ctx) {
    const auto tenant = ctx.tenantId();
    if (ctx.role() != "superadmin" && !platform::tenantFlags(ctx.db(), tenant).paySettingsVisible)
        forbidden("平台未对本租户开放支付设置");
    return ctx.role() == "superadmin" ? 0 : tenant;
}

// An empty object stands for "no own merchant". It covers a missing row, a sealed text that does
// not open, text that is not JSON, and JSON that is not an object.
json::object storedMerchant(Services& services, store::Connection& db, std::int64_t tenant, const std::string& channel) {
    if (tenant == 0)
        return platformMerchant(services, db, channel); // the sandbox's test merchant on first use
    auto sealed = db.scalarText("SELECT config FROM payment_merchants WHERE tenant_id = ? AND channel = ?", tenant, channel);
    if (!sealed)
        return {};
    auto plain = services.secrets.open(*sealed);
    boost::system::error_code ec;
    auto value = plain ? json::parse(*plain, ec) : json::value();
    return !ec && value.is_object() ? value.as_object() : json::object{};
}

// A missing row counts as switched on (value_or(1)), so a channel never saved is enabled by
// default.
bool channelSwitchedOn(store::Connection& db, std::int64_t tenant, const std::string& channel) {
    return db.scalarInt("SELECT enabled FROM payment_merchants WHERE tenant_id = ? AND channel = ?", tenant, channel)
               .value_or(1) != 0;
}

// The merchant as the form would leave it: visible fields as sent, secrets replaced only when sent,
// nothing at all when every visible field is blank.
json::object merged(const json::object& stored, const json::object& form, const std::string& channel) {
    // Secrets and cert_mode never set anyVisible, so a form that sends only a secret still drops
    // the whole merchant. Visible values are stored untrimmed, but whitespace-only ones do not
    // count as filled.
    json::object out;
    bool anyVisible = false;
    for (const auto& f : fieldsOf(channel)) {
        auto key = channel + "_" + f.name;
        auto sent = text(form, key);
        if (sent.size() > kMaxFieldBytes)
            badRequest(std::string("字段过长：") + key);
        if (f.secret) {
            auto value = sent.empty() ? text(stored, f.name) : sent;
            if (!value.empty())
                out[f.name] = value;
        } else if (std::string(f.name) == "cert_mode") {
            // Any value other than "cert", blank included, is stored as "key".
            out[f.name] = sent == "cert" ? "cert" : "key";
        } else {
            if (!trimmed(sent).empty())
                anyVisible = true;
            if (!sent.empty())
                out[f.name] = sent;
        }
    }
    // Returning empty here also discards secrets that are stored or were just sent.
    if (!anyVisible)
        return {};
    // Still the sandbox's test merchant only when nothing was changed.
    if (stored.contains("sandbox")) {
        json::object before = stored;
        before.erase("sandbox");
        if (before == out)
            out["sandbox"] = true;
    }
    return out;
}

// The merchant that collects for the tenant's channel: its own when complete, else the platform's.
json::object effectiveMerchant(const PayProvider& p, const json::object& own, const json::object& platformDefault) {
    return p.complete(own) ? own : platformDefault;
}

// For tenant 0, own and platform are read from the same place, so the defaults describe the
// merchant being edited.
json::object configAnswer(RequestContext& ctx, std::int64_t tenant) {
    auto& services = ctx.services;
    auto& db = ctx.db();
    const bool master = paymentsSwitchedOn(db, tenant);
    const bool platformOn = paymentsSwitchedOn(db, 0);
    json::object out, defaults, switches, states;
    json::array available;
    for (const auto* p : allProviders()) {
        const auto ch = p->channel();
        auto platform = platformMerchant(services, db, ch);
        auto own = storedMerchant(services, db, tenant, ch);

        json::object shown, hints;
        for (const auto& f : fieldsOf(ch)) {
            if (f.secret) {
                // Secrets are always shown blank; only a hint says one is stored. A private key
                // gets a fixed mask, other secrets get core::maskedHint.
                shown[f.name] = "";
                if (auto v = text(own, f.name); !v.empty())
                    hints[f.name] = std::string(f.name) == "private_key" ? std::string("••••") : core::maskedHint(v);
            } else {
                shown[f.name] = text(own, f.name);
            }
        }
        // Alipay without a stored mode is shown in public-key mode, matching merged's default.
        if (text(own, "cert_mode").empty() && ch == "alipay")
            shown["cert_mode"] = "key";
        shown["stored_secrets"] = std::move(hints);
        shown["sandbox"] = own.contains("sandbox");
        out[ch] = std::move(shown);

        // Defaults reveal only whether the platform merchant is complete and its public id, never
        // its keys.
        json::object d{{"configured", p->complete(platform)}};
        if (ch == "huifu")
            d["huifu_id"] = text(platform, "huifu_id");
        else
            d["appid"] = text(platform, "appid");
        if (ch == "alipay")
            d["cert_mode"] = text(platform, "cert_mode").empty() ? "key" : text(platform, "cert_mode");
        defaults[ch] = std::move(d);

        const bool enabled = channelSwitchedOn(db, tenant, ch);
        // The platform's master switch and its channel switch gate every tenant; tenant 0 is
        // always inside.
        const bool inGlobal = tenant == 0 || (platformOn && channelSwitchedOn(db, 0, ch));
        // A tenant with an incomplete own merchant still counts as configured when the platform
        // default is complete.
        const bool configured = p->complete(effectiveMerchant(*p, own, platform));
        // Usable for orders only where a gateway answers: the sandbox (no live provider API is called).
        const bool usable = inGlobal && enabled && master && configured && services.config.paymentSandbox;
        switches[ch] = enabled;
        states[ch] = json::object{
            {"in_global", inGlobal}, {"enabled", enabled}, {"configured", configured}, {"available", usable}};
        if (usable)
            available.push_back(json::string(ch));
    }
    out["platform_default"] = std::move(defaults);
    out["enabled"] = master;
    out["channels_enabled"] = std::move(switches);
    out["channels"] = std::move(states);
    out["available"] = std::move(available);
    return out;
}

Response getConfig(RequestContext& ctx) { return http::json(configAnswer(ctx, tenantOf(ctx))); }

// "1" on, "0" off, anything else: no change.
std::optional<bool> switchField(const json::object& form, const std::string& key) {
    auto* v = form.if_contains(key);
    if (!v)
        return std::nullopt;
    if (v->is_bool())
        return v->as_bool();
    if (v->is_string() && (v->as_string() == "1" || v->as_string() == "0"))
        return v->as_string() == "1";
    return std::nullopt;
}

// Every provider row is rewritten in one transaction. A PUT that omits a channel's fields leaves
// all its visible fields blank, which clears that channel's own credentials.
Response putConfig(RequestContext& ctx) {
    const auto tenant = tenantOf(ctx);
    const auto& form = ctx.bodyObject();
    auto& services = ctx.services;
    auto& db = ctx.db();
    const auto now = util::nowUtc();
    db.transaction([&] {
        for (const auto* p : allProviders()) {
            const auto ch = p->channel();
            auto config = merged(storedMerchant(services, db, tenant, ch), form, ch);
            auto on = switchField(form, ch + "_enabled");
            // On conflict only config and updated_at change, so an existing row keeps its switch;
            // value_or(true) only sets the switch of a new row.
            db.exec("INSERT INTO payment_merchants (tenant_id, channel, config, enabled, updated_at) VALUES (?, ?, ?, ?, ?) "
                    "ON CONFLICT (tenant_id, channel) DO UPDATE SET config = excluded.config, updated_at = excluded.updated_at",
                    tenant, ch, services.secrets.seal(json::serialize(config)), on.value_or(true) ? 1 : 0, now);
            // The explicit switch is applied after the upsert, so it also reaches rows that
            // already existed.
            if (on)
                db.exec("UPDATE payment_merchants SET enabled = ? WHERE tenant_id = ? AND channel = ?", *on ? 1 : 0,
                        tenant, ch);
        }
        // The master switch is written only when the form carries it.
        if (auto on = switchField(form, "enabled"))
            db.exec("INSERT INTO payment_settings (tenant_id, enabled, updated_at) VALUES (?, ?, ?) "
                    "ON CONFLICT (tenant_id) DO UPDATE SET enabled = excluded.enabled, updated_at = excluded.updated_at",
                    tenant, *on ? 1 : 0, now);
    });
    // Recomputed after the transaction, so "available" reflects the saved credentials and
    // switches.
    auto answer = configAnswer(ctx, tenant);
    return http::json(json::object{{"ok", true}, {"available", answer.at("available")}});
}

// ok turns false at the first failed item and stays false; firstFailure keeps that first failure
// and ignores later ones.
struct CheckList {
    json::array items;
    bool ok = true;
    std::string firstFailure;
    void add(bool passed, const std::string& item, const std::string& message) {
        items.push_back(json::object{{"ok", passed}, {"item", item}, {"message", message}});
        if (!passed && ok) {
            ok = false;
            firstFailure = item + "：" + message;
        }
    }
};

// Counts PEM certificate headers; searching from at + 1 moves past each match, so a chain of three
// blocks gives 3.
int certificateCount(const std::string& pem) {
    int n = 0;
    for (auto at = pem.find("-----BEGIN CERTIFICATE-----"); at != std::string::npos;
         at = pem.find("-----BEGIN CERTIFICATE-----", at + 1))
        ++n;
    return n;
}

// Local format checks only. WeChat's API key must be exactly 32 bytes, and Douyin's appid must
// start with "tt". Alipay and Huifu need a parsable private key. In cert mode, Alipay's app
// certificate must carry the same public key as that private key, and the root bundle must hold at
// least one parsable certificate.
void checkKeys(CheckList& list, const std::string& channel, const json::object& m) {
    auto privateKey = text(m, "private_key");
    if (channel == "wxpay") {
        auto key = text(m, "api_key");
        list.add(key.size() == 32, "API 密钥", key.size() == 32 ? "长度 32 位" : "APIv2 密钥应为 32 位");
    } else if (channel == "douyin") {
        auto appid = text(m, "appid");
        list.add(appid.rfind("tt", 0) == 0, "小程序 AppID", appid.rfind("tt", 0) == 0 ? "格式正确" : "应以 tt 开头");
    } else {
        const bool parsed = isPrivateKey(privateKey);
        list.add(parsed, channel == "huifu" ? "商户私钥" : "应用私钥", parsed ? "RSA 私钥可解析" : "不是有效的 PEM 私钥");
        if (channel == "alipay" && text(m, "cert_mode") == "cert") {
            auto appCert = publicKeyOf(text(m, "app_cert"));
            list.add(!appCert.empty() && appCert == publicKeyOf(privateKey), "应用公钥证书",
                     appCert.empty() ? "证书无法解析" : appCert == publicKeyOf(privateKey) ? "与应用私钥配对" : "与应用私钥不配对");
            list.add(!publicKeyOf(text(m, "public_cert")).empty(), "支付宝公钥证书",
                     publicKeyOf(text(m, "public_cert")).empty() ? "证书无法解析" : "证书可解析");
            const int roots = certificateCount(text(m, "root_cert"));
            list.add(roots > 0 && !publicKeyOf(text(m, "root_cert")).empty(), "支付宝根证书",
                     roots > 0 ? "含 " + std::to_string(roots) + " 张证书" : "证书无法解析");
        } else {
            const bool pub = !publicKeyOf(text(m, "public_key")).empty();
            list.add(pub, channel == "huifu" ? "汇付平台公钥" : "支付宝公钥", pub ? "公钥可解析" : "不是有效的 PEM 公钥");
        }
    }
}

// Checks the credentials as the form would save them (stored merged with the body), without
// writing anything. If every visible field is blank, the platform's default merchant is checked
// instead.
Response checkChannel(RequestContext& ctx) {
    const auto tenant = tenantOf(ctx);
    const auto channel = ctx.requireString("channel");
    const auto* provider = providerFor(channel);
    if (!provider)
        badRequest("支付通道无效");
    auto& services = ctx.services;
    auto& db = ctx.db();
    auto own = merged(storedMerchant(services, db, tenant, channel), ctx.bodyObject(), channel);
    const bool usesDefault = own.empty();
    auto merchant = usesDefault ? platformMerchant(services, db, channel) : own;

    CheckList list;
    if (usesDefault)
        list.add(true, "商户", tenant == 0 ? "未填写商户凭证" : "未填写自有商户，使用平台默认商户号");
    std::vector<std::string> missing;
    for (const auto& f : provider->requiredFields())
        if (trimmed(text(merchant, f)).empty())
            missing.push_back(f);
    const bool complete = provider->complete(merchant);
    std::string missingText;
    for (const auto& f : missing)
        missingText += (missingText.empty() ? "" : "、") + f;
    // When complete fails but no required field is blank, the missing part is reported as the
    // certificates, which complete can demand beyond requiredFields.
    list.add(complete, "凭证完整", complete ? "必填项已填写" : "缺少：" + (missingText.empty() ? "证书" : missingText));
    if (complete) {
        checkKeys(list, channel, merchant);
        auto base = channels::publicBase(ctx);
        auto notifyUrl = base + "/api/payments/notify/" + channel;
        // The callback address is accepted only when the public base is an absolute http or https
        // URL.
        const bool web = base.rfind("https://", 0) == 0 || base.rfind("http://", 0) == 0;
        list.add(web, "回调地址", web ? notifyUrl : "无法确定服务的公网地址，请配置 public-url");
        if (!services.config.paymentSandbox) {
            list.add(false, "网关校验", "未接入该通道的线上网关，无法在线校验凭证");
        } else {
            // The sandbox gateway plays the provider: a signed trade query, and its signed answer.
            const std::string probe = "QVCHECK" + std::to_string(nowOf(services));
            auto answer = sandboxQuery(services, db, *provider, provider->signQuery(merchant, probe), probe);
            list.add(answer.accepted, "网关校验（沙箱）", answer.message);
            if (answer.accepted) {
                // The gateway's reply is checked with the merchant's own keys, so a wrong platform
                // public key shows up here even when the query itself was accepted.
                const bool replyOk = provider->verify(answer.reply, merchant).has_value();
                list.add(replyOk, "网关应答验签", replyOk ? "应答签名有效" : "应答验签失败：平台公钥或密钥与网关不匹配");
            }
        }
    }
    return http::json(json::object{{"ok", list.ok},
                                   {"channel", channel},
                                   {"message", list.ok ? "检查通过" : list.firstFailure},
                                   {"checks", std::move(list.items)}});
}

} // namespace

// Both admin roles reach these routes; tenantOf then limits ordinary admins to tenants whose pay
// settings are visible.
std::vector<Route> paymentConfigRoutes() {
    const auto admins = Access::roles({"admin", "superadmin"});
    return {
        {Verb::get, "/api/admin/payments/config", admins, getConfig, "merchant credentials (secrets masked) and switches"},
        {Verb::put, "/api/admin/payments/config", admins, putConfig, "save merchant credentials and switches"},
        {Verb::post, "/api/admin/payments/check", admins, checkChannel,
         "self-check of a channel's credentials against the gateway"},
    };
}

} // namespace qvo::billing

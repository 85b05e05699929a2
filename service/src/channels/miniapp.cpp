/*
 * Serves the open HTTP routes of mini-program channels of kinds miniapp, miniapp_douyin and
 * miniapp_alipay. code2session trades a platform login code for the user's openid and hands back a
 * session token sealed with the service's SecretBox. postMessage and listMessages take that token
 * from a header, the query or the body and check its channel and expiry. They then write into or
 * read from the user's conversations on that channel. No account login is involved; the sealed
 * token is what ties a caller to an openid.
 */
#include "channels/miniapp.h"

#include "channels/callbacks.h"
#include "channels/channel.h"
#include "channels/platform_crypto.h"
#include "billing/pay_providers.h"
#include "core/secret_box.h"
#include "services.h"

#include <boost/url/encode.hpp>
#include <boost/url/rfc/unreserved_chars.hpp>
#include <sodium.h>

#include <chrono>
#include <ctime>
#include <map>

namespace qvo::channels {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Sessions last seven days (604800 s) from the time they are issued.
constexpr std::int64_t kSessionSeconds = 7 * 24 * 3600;

std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// An unknown id or a channel of another kind answers 404, and a disabled channel answers 403.
Channel miniappChannel(RequestContext& ctx) {
    auto c = loadChannelById(ctx.db(), ctx.pathInt("id"));
    if (!c || (c->kind != "miniapp" && c->kind != "miniapp_douyin" && c->kind != "miniapp_alipay"))
        notFound("渠道不存在");
    if (!c->enabled) throw HttpError(403, "渠道已停用");
    return *c;
}

// Percent-encodes everything except unreserved characters, e.g. "a b&c" becomes "a%20b%26c".
std::string enc(const std::string& s) { return boost::urls::encode(s, boost::urls::unreserved_chars); }

// A platform reply that does not parse or is not an object is a 502, so field below can assume an
// object.
json::value parsed(const std::string& body) {
    boost::system::error_code ec;
    auto v = json::parse(body, ec);
    if (ec || !v.is_object()) throw HttpError(502, "小程序平台返回格式错误");
    return v;
}

// Precondition: v is an object; a missing or non-string key gives an empty string.
std::string field(const json::value& v, const char* key) {
    auto* f = v.as_object().if_contains(key);
    return f && f->is_string() ? std::string(f->as_string()) : std::string();
}

// Alipay's alipay.system.oauth.token call: form fields signed RSA2 with the application's private key
// (keys sorted, "k=v" joined by "&"), Beijing time in `timestamp`.
outbound::Request alipayTokenRequest(Services& services, const Channel& c, const std::string& code) {
    // The private key is the JSON field alipay_private_key of the channel's sealed extra secret; a
    // secret that cannot be opened or is malformed leaves it empty and gives a 400.
    std::string privateKey;
    if (auto plain = services.secrets.open(c.extraSecretSealed)) {
        boost::system::error_code ec;
        auto v = json::parse(*plain, ec);
        if (!ec && v.is_object()) privateKey = field(v, "alipay_private_key");
    }
    if (c.appId.empty() || privateKey.empty()) badRequest("渠道未配置支付宝 AppID / 应用私钥");
    // Adding eight hours and formatting with gmtime_r gives UTC+8 wall-clock time.
    std::time_t beijing = static_cast<std::time_t>(nowSeconds() + 8 * 3600);
    std::tm parts{};
    gmtime_r(&beijing, &parts);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", &parts);
    std::map<std::string, std::string> fields{{"app_id", c.appId},       {"method", "alipay.system.oauth.token"},
                                              {"charset", "utf-8"},       {"sign_type", "RSA2"},
                                              {"timestamp", stamp},       {"version", "1.0"},
                                              {"grant_type", "authorization_code"}, {"code", code}};
    // std::map iterates keys in ascending order, so the signed string is already sorted; values
    // are signed raw, while the body below carries them percent-encoded.
    std::string content;
    for (const auto& [k, v] : fields) content += (content.empty() ? "" : "&") + k + "=" + v;
    const auto sign = billing::rsaSha256Sign(privateKey, content);
    if (sign.empty()) badRequest("支付宝应用私钥无效");
    // sign is added only after signing, so it is not part of the signed content.
    fields["sign"] = sign;
    outbound::Request req;
    req.method = "POST";
    req.url = miniappApiBases().alipay;
    req.headers = {{"Content-Type", "application/x-www-form-urlencoded;charset=utf-8"}};
    for (const auto& [k, v] : fields) req.body += (req.body.empty() ? "" : "&") + k + "=" + enc(v);
    return req;
}

// The platform's answer to a login code: the user's openid.
std::string exchangeCode(Services& services, const Channel& c, const std::string& code) {
    const auto secret = c.appSecret(services.secrets);
    // The miniapp_alipay kind signs with a private key instead, so only the other kinds need an
    // AppID and AppSecret here.
    if (c.kind != "miniapp_alipay" && (c.appId.empty() || secret.empty())) badRequest("渠道未配置 AppID / AppSecret");
    outbound::Request req;
    if (c.kind == "miniapp") {
        req.url = miniappApiBases().wechat + "/sns/jscode2session?appid=" + enc(c.appId) + "&secret=" + enc(secret) +
                  "&js_code=" + enc(code) + "&grant_type=authorization_code";
    } else if (c.kind == "miniapp_douyin") {
        req.method = "POST";
        req.url = miniappApiBases().douyin + "/api/apps/v2/jscode2session";
        req.headers = {{"Content-Type", "application/json"}};
        req.body = json::serialize(json::object{{"appid", c.appId}, {"secret", secret}, {"code", code}});
    } else {
        req = alipayTokenRequest(services, c, code);
    }
    outbound::Response res;
    try {
        res = services.outbound.send(req);
    } catch (const std::exception&) {
        throw HttpError(502, "无法连接小程序平台");
    }
    auto v = parsed(res.body);
    // Later shapes override earlier ones. A data object replaces the top-level openid, even with
    // an empty value, and an oauth token response takes open_id, falling back to user_id.
    std::string openid = field(v, "openid");
    if (auto* data = v.as_object().if_contains("data"); data && data->is_object()) openid = field(*data, "openid");
    if (auto* token = v.as_object().if_contains("alipay_system_oauth_token_response"); token && token->is_object()) {
        openid = field(*token, "open_id");
        if (openid.empty()) openid = field(*token, "user_id");
    }
    if (openid.empty()) badRequest("登录凭证无效或已过期，请重新登录");
    return openid;
}

// The token carries the channel id, the openid and the expiry; only the SecretBox can open it, and
// openSession relies on that.
std::string sealSession(const Services& services, std::int64_t channelId, const std::string& openid) {
    return services.secrets.seal(
        json::serialize(json::object{{"cid", channelId}, {"openid", openid}, {"exp", nowSeconds() + kSessionSeconds}}));
}

// The openid a session was issued for on this channel; 401 for anything else.
std::string openSession(RequestContext& ctx, const Channel& c, const std::string& session) {
    auto plain = ctx.services.secrets.open(session);
    if (!plain) throw HttpError(401, "小程序会话无效，请重新登录");
    boost::system::error_code ec;
    auto v = json::parse(*plain, ec);
    if (ec || !v.is_object()) throw HttpError(401, "小程序会话无效，请重新登录");
    const auto& o = v.as_object();
    auto* cid = o.if_contains("cid");
    auto* exp = o.if_contains("exp");
    // A token sealed for another channel, or one past its exp, is rejected like one that cannot be
    // read.
    if (!cid || !cid->is_int64() || cid->as_int64() != c.id || !exp || !exp->is_int64() || exp->as_int64() < nowSeconds())
        throw HttpError(401, "小程序会话无效，请重新登录");
    return field(v, "openid");
}

// The header is tried first, then ?session=, then a session field of a JSON object body; when none
// is present the answer is a 401.
std::string sessionFrom(RequestContext& ctx) {
    auto header = ctx.header("X-Miniapp-Session");
    if (!header.empty()) return header;
    if (auto q = ctx.queryParam("session")) return *q;
    if (ctx.body.is_object())
        if (auto s = ctx.optString("session")) return *s;
    throw HttpError(401, "缺少小程序会话，请先登录");
}

Response code2session(RequestContext& ctx) {
    auto c = miniappChannel(ctx);
    auto code = ctx.queryParam("code").value_or("");
    // A code must be 1 to 256 bytes long.
    if (code.empty() || code.size() > 256) badRequest("缺少登录凭证 code");
    auto openid = exchangeCode(ctx.services, c, code);
    return http::json(json::object{{"openid", openid}, {"session", sealSession(ctx.services, c.id, openid)}});
}

Response postMessage(RequestContext& ctx) {
    auto c = miniappChannel(ctx);
    auto openid = openSession(ctx, c, sessionFrom(ctx));
    auto content = ctx.optString("content").value_or("");
    if (content.find_first_not_of(" \t\r\n") == std::string::npos) badRequest("消息内容不能为空");
    if (content.size() > 8000) badRequest("消息过长");
    // Twelve random bytes give a key of 24 hex digits, so each post is a distinct message for
    // deliverInbound.
    unsigned char raw[12];
    randombytes_buf(raw, sizeof raw);
    PlatformMessage m{"mini:" + crypto::hex(std::string_view(reinterpret_cast<const char*>(raw), sizeof raw)), openid, "", content, 0};
    deliverInbound(ctx.services, c, {m});
    // After delivery, the newest conversation for this user, whatever its status, is returned as
    // session_id; it is empty when none exists.
    auto conv = ctx.db().scalarText("SELECT id FROM conversations WHERE tenant_id = ? AND channel_id = ? AND client_id = ? "
                                    "ORDER BY created_at DESC LIMIT 1",
                                    c.tenantId, c.id, openid);
    return http::json(json::object{{"ok", true}, {"session_id", conv.value_or("")}});
}

// Messages of the user's conversations on this channel after the id `after`, oldest first.
Response listMessages(RequestContext& ctx) {
    auto c = miniappChannel(ctx);
    auto openid = openSession(ctx, c, sessionFrom(ctx));
    auto after = ctx.queryInt("after", 0);
    auto st = ctx.db().prepare(
        "SELECT m.id, m.sender, m.content, m.media_type, m.media_url, m.created_at FROM messages m "
        "JOIN conversations v ON v.id = m.conversation_id WHERE v.tenant_id = ? AND v.channel_id = ? AND v.client_id = ? "
        "AND m.id > ? AND m.sender <> 'system' ORDER BY m.id LIMIT 200");
    // Clients pass the largest id they have seen as after to page forward; system messages are
    // hidden, and at most 200 rows come back per call.
    st.bindAll(c.tenantId, c.id, openid, after);
    json::array items;
    while (st.step())
        items.push_back(json::object{{"id", st.int64(0)},   {"sender", st.text(1)},    {"content", st.text(2)},
                                     {"media_type", st.text(3)}, {"media_url", st.text(4)}, {"created_at", st.text(5)}});
    return http::items(std::move(items));
}

} // namespace

// One process-wide instance; callers get a mutable reference, so a change to a base URL applies to
// every later platform request.
MiniappApiBases& miniappApiBases() {
    static MiniappApiBases bases;
    return bases;
}

// All three routes use Access::open; the two message routes are gated by the sealed session
// instead.
std::vector<Route> miniappRoutes() {
    return {
        {Verb::get, "/api/channels/{id}/miniapp/code2session", Access::open(), code2session,
         "exchange a mini-program login code for the user's session"},
        {Verb::post, "/api/channels/{id}/miniapp/message", Access::open(), postMessage,
         "a mini-program user's message (session from code2session)"},
        {Verb::get, "/api/channels/{id}/miniapp/messages", Access::open(), listMessages,
         "the user's messages after an id (session from code2session)"},
    };
}

} // namespace qvo::channels

// GET/POST /api/channels/{id}/callback: URL verification and message callbacks of every platform kind.
#include "channels/callbacks.h"

#include "channels/platform_crypto.h"
#include "channels/xml_fields.h"
#include "conversation/inbound.h"
#include "services.h"
#include "util/base64.h"
#include "util/time.h"

#include <cctype>
#include <chrono>

namespace qvo::channels {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Signed timestamps older or newer than this are refused as replays.
constexpr std::int64_t kTimestampWindow = 300;
// Messages older than this are not taken in even when their id was never seen (the seen-id table is
// pruned after this time).
constexpr std::int64_t kMaxMessageAge = 7 * 24 * 3600;

// Wall-clock unix seconds; both the signed-timestamp window and the message-age cutoff are
// measured against it.
std::int64_t nowSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Every signature, token or freshness failure ends here as a 403, so callers need no path after
// it.
[[noreturn]] void refuse() { throw HttpError(403, "签名校验失败"); }

// Looks the channel up by path id across all tenants; a missing channel and a kind without
// callbacks both answer 404, so for example a web or email channel cannot be reached at this
// address.
Channel channelFor(RequestContext& ctx) {
    auto c = loadChannelById(ctx.db(), ctx.pathInt("id"));
    if (!c || !hasCallback(c->kind)) notFound("渠道不存在");
    return *c;
}

// A missing query parameter reads as empty text, which then fails the comparison instead of
// throwing.
std::string query(RequestContext& ctx, const std::string& name) { return ctx.queryParam(name).value_or(""); }

// Text that is not a number is refused like a bad signature. The window is symmetric: with now
// 10000, ts 9600 gives a gap of 400 > 300 and is refused, ts 9800 (gap 200) passes, and so does ts
// 10200.
void checkFreshTimestamp(const std::string& text) {
    std::int64_t ts = 0;
    try {
        ts = std::stoll(text);
    } catch (...) {
        refuse();
    }
    if (std::llabs(nowSeconds() - ts) > kTimestampWindow) refuse();
}

// The official-account scheme: signature = SHA1 of sorted (token, timestamp, nonce [, payload]).
void checkSortedSha1(RequestContext& ctx, const Channel& c, const std::string& signatureParam,
                     const std::string& payload = {}) {
    std::vector<std::string> parts{c.token, query(ctx, "timestamp"), query(ctx, "nonce")};
    // The payload (the wecom echostr or Encrypt field) joins only when non-empty; the plain scheme
    // hashes three parts.
    if (!payload.empty()) parts.push_back(payload);
    auto expected = crypto::sortedSha1(parts);
    // An empty token is refused even when the hash matches, since the hash would then be made from
    // the request's own values alone.
    if (c.token.empty() || !crypto::sameText(expected, query(ctx, signatureParam))) refuse();
    // Freshness is judged after the signature holds, so the timestamp checked is one the signature
    // covers.
    checkFreshTimestamp(query(ctx, "timestamp"));
}

Response text(std::string body) { return raw(std::move(body), "text/plain; charset=utf-8"); }

// Answers the GET of URL verification; kinds split into three schemes, and the callback kinds
// douyin and line reach the final 404.
Response verifyUrl(RequestContext& ctx) {
    auto c = channelFor(ctx);
    const auto& box = ctx.services.secrets;
    if (c.kind == "wechat_mp" || c.kind == "miniapp_douyin") {
        checkSortedSha1(ctx, c, "signature");
        return text(query(ctx, "echostr"));
    }
    if (c.kind == "wecom") {
        auto echo = query(ctx, "echostr");
        // The signature covers the encrypted echostr as a fourth part; the text echoed back is its
        // decryption with the channel's AES key, and a failed decryption is refused.
        checkSortedSha1(ctx, c, "msg_signature", echo);
        auto plain = crypto::wecomDecrypt(c.aesKey(box), echo, c.appId);
        if (!plain) refuse();
        return text(*plain);
    }
    if (c.kind == "whatsapp" || c.kind == "facebook") {
        // This handshake has no signature: mode must be subscribe and verify_token must equal the
        // channel token before hub.challenge is echoed.
        if (query(ctx, "hub.mode") != "subscribe" || c.token.empty() ||
            !crypto::sameText(query(ctx, "hub.verify_token"), c.token))
            refuse();
        return text(query(ctx, "hub.challenge"));
    }
    notFound("该渠道没有地址校验");
}

// Platforms send ids as strings or as numbers; both become text here, while null, bool, double,
// arrays, objects and a missing value give empty text.
std::string str(const json::value* v) {
    if (!v) return {};
    if (v->is_string()) return std::string(v->as_string());
    if (v->is_int64()) return std::to_string(v->as_int64());
    if (v->is_uint64()) return std::to_string(v->as_uint64());
    return {};
}

// Walks nested object keys; any step that is not an object or lacks the key yields nullptr, so
// callers chain lookups without checking each level. Example: at(m, {"text", "body"}) on a message
// without "text" gives nullptr, which str turns into "".
const json::value* at(const json::value& v, std::initializer_list<const char*> path) {
    const json::value* cur = &v;
    for (const char* key : path) {
        if (!cur->is_object()) return nullptr;
        cur = cur->as_object().if_contains(key);
        if (!cur) return nullptr;
    }
    return cur;
}

// A malformed body is a 400, thrown before any message is taken in.
json::value parseJson(const std::string& body) {
    boost::system::error_code ec;
    auto v = json::parse(body, ec);
    if (ec) badRequest("回调内容格式错误");
    return v;
}

// Empty or unparsable numbers become 0, which deliverInbound treats as an unknown send time and so
// never drops for age.
std::int64_t toInt(const std::string& s) {
    try {
        return s.empty() ? 0 : std::stoll(s);
    } catch (...) {
        return 0;
    }
}

// Text of a message; other message types arrive as a bracketed note of their type.
std::string textOr(const std::string& type, const std::string& content) {
    // An empty type counts as text; any other type keeps no content, so an image arrives as
    // "[image]".
    if (type.empty() || type == "text") return content;
    return "[" + type + "]";
}

// The messages found plus the body answered to the platform; each parser may replace the default
// "success".
struct Parsed {
    std::vector<PlatformMessage> messages;
    Response answer = text("success");
};

Parsed wechatXml(const std::string& xml) {
    Parsed p;
    auto type = xmlField(xml, "MsgType");
    if (type == "event") return p; // subscriptions and menu clicks carry no customer text
    PlatformMessage m;
    m.user = xmlField(xml, "FromUserName");
    m.messageKey = xmlField(xml, "MsgId");
    m.sentAt = toInt(xmlField(xml, "CreateTime"));
    m.text = textOr(type, xmlField(xml, "Content"));
    // Without MsgId the key falls back to sender and CreateTime, e.g. "u1:1700", so a retried
    // delivery maps to the same key.
    if (m.messageKey.empty()) m.messageKey = m.user + ":" + std::to_string(m.sentAt);
    // A message without a sender is dropped while the answer still says success.
    if (!m.user.empty()) p.messages.push_back(m);
    return p;
}

// One body may hold WhatsApp changes and Messenger messaging arrays; both are scanned per entry.
Parsed metaJson(const json::value& body) {
    Parsed p;
    p.answer = text("EVENT_RECEIVED");
    auto* entries = at(body, {"entry"});
    if (!entries || !entries->is_array()) return p;
    for (const auto& entry : entries->as_array()) {
        if (auto* changes = at(entry, {"changes"}); changes && changes->is_array()) {
            for (const auto& change : changes->as_array()) { // WhatsApp Cloud API
                const auto* value = at(change, {"value"});
                if (!value) continue;
                std::string name;
                // The first contact's profile name is given to every message of that change.
                if (auto* contacts = at(*value, {"contacts"}); contacts && contacts->is_array() && !contacts->as_array().empty())
                    name = str(at(contacts->as_array()[0], {"profile", "name"}));
                auto* msgs = at(*value, {"messages"});
                if (!msgs || !msgs->is_array()) continue;
                for (const auto& m : msgs->as_array()) {
                    PlatformMessage pm{str(at(m, {"id"})), str(at(m, {"from"})), name,
                                       textOr(str(at(m, {"type"})), str(at(m, {"text", "body"}))),
                                       toInt(str(at(m, {"timestamp"})))};
                    if (!pm.user.empty() && !pm.messageKey.empty()) p.messages.push_back(pm);
                }
            }
        }
        if (auto* messaging = at(entry, {"messaging"}); messaging && messaging->is_array()) {
            for (const auto& m : messaging->as_array()) { // Messenger
                // Entries without a message are skipped, and so is any message that has an is_echo
                // key, whatever its value, since at only tests presence.
                if (!at(m, {"message"}) || at(m, {"message", "is_echo"})) continue;
                auto text = str(at(m, {"message", "text"}));
                PlatformMessage pm{str(at(m, {"message", "mid"})), str(at(m, {"sender", "id"})), "",
                                   text.empty() ? "[attachment]" : text, 0};
                // Messenger timestamps are milliseconds: 5000123 becomes 5000. A value that is not
                // int64 leaves sentAt at 0.
                if (auto* ts = at(m, {"timestamp"}); ts && ts->is_int64()) pm.sentAt = ts->as_int64() / 1000;
                if (!pm.user.empty() && !pm.messageKey.empty()) p.messages.push_back(pm);
            }
        }
    }
    return p;
}

Parsed lineJson(const json::value& body) {
    Parsed p;
    // LINE is answered with an empty text body.
    p.answer = text("");
    auto* events = at(body, {"events"});
    if (!events || !events->is_array()) return p;
    for (const auto& e : events->as_array()) {
        if (str(at(e, {"type"})) != "message") continue;
        PlatformMessage pm{str(at(e, {"message", "id"})), str(at(e, {"source", "userId"})), "",
                           textOr(str(at(e, {"message", "type"})), str(at(e, {"message", "text"}))), 0};
        // Milliseconds to seconds, as for Messenger.
        if (auto* ts = at(e, {"timestamp"}); ts && ts->is_int64()) pm.sentAt = ts->as_int64() / 1000;
        if (!pm.user.empty() && !pm.messageKey.empty()) p.messages.push_back(pm);
    }
    return p;
}

Parsed douyinJson(const json::value& body) {
    Parsed p;
    auto event = str(at(body, {"event"}));
    if (event == "verify_webhook") {
        // The challenge is echoed as JSON (null when absent); like every douyin POST it has
        // already passed the body signature in verifyAndParse.
        json::object answer{{"challenge", at(body, {"content", "challenge"}) ? *at(body, {"content", "challenge"}) : json::value()}};
        p.answer = http::json(answer);
        return p;
    }
    // Other events are acknowledged with the default answer and keep nothing.
    if (event != "im_receive_msg") return p;
    // The message content is itself a JSON text.
    json::value content;
    if (auto* c = at(body, {"content"})) {
        if (c->is_string()) {
            boost::system::error_code ec;
            // Content that fails to parse stays null, so every field read from it is empty and the
            // key can come only from log_id.
            content = json::parse(c->as_string(), ec);
        } else {
            content = *c;
        }
    }
    PlatformMessage pm{str(at(content, {"server_message_id"})), str(at(body, {"from_user_id"})), "",
                       textOr(str(at(content, {"message_type"})), str(at(content, {"text"}))),
                       toInt(str(at(content, {"create_time"})))};
    // log_id gives the key when server_message_id is missing.
    if (pm.messageKey.empty()) pm.messageKey = str(at(body, {"log_id"}));
    if (!pm.user.empty() && !pm.messageKey.empty()) p.messages.push_back(pm);
    return p;
}

// Verifies the request by the channel kind's scheme and takes its messages out; throws 403 when the
// signature does not hold.
Parsed verifyAndParse(RequestContext& ctx, const Channel& c) {
    const auto& body = ctx.request.body();
    const auto& box = ctx.services.secrets;
    if (c.kind == "wechat_mp") {
        checkSortedSha1(ctx, c, "signature");
        return wechatXml(body);
    }
    if (c.kind == "miniapp_douyin") {
        checkSortedSha1(ctx, c, "signature");
        auto v = parseJson(body);
        Parsed p;
        // The official-account field names arrive as JSON here; unlike wechatXml there is no event
        // filter and no fallback key, so a message without MsgId is dropped.
        PlatformMessage m{str(at(v, {"MsgId"})), str(at(v, {"FromUserName"})), "",
                          textOr(str(at(v, {"MsgType"})), str(at(v, {"Content"}))), toInt(str(at(v, {"CreateTime"})))};
        if (!m.user.empty() && !m.messageKey.empty()) p.messages.push_back(m);
        return p;
    }
    if (c.kind == "wecom") {
        auto encrypted = xmlField(body, "Encrypt");
        // The Encrypt field is both the signed payload and the ciphertext; its decryption is
        // parsed exactly like a wechat_mp body.
        checkSortedSha1(ctx, c, "msg_signature", encrypted);
        auto plain = crypto::wecomDecrypt(c.aesKey(box), encrypted, c.appId);
        if (!plain) refuse();
        return wechatXml(*plain);
    }
    if (c.kind == "whatsapp" || c.kind == "facebook") {
        // Meta signs the body with the Meta app's App Secret, kept in the channel's second key.
        auto key = c.aesKey(box);
        auto header = ctx.header("X-Hub-Signature-256");
        // substr(7) drops the seven characters of "sha256=", and the rest is compared with the hex
        // HMAC of the raw body.
        if (key.empty() || header.rfind("sha256=", 0) != 0) refuse();
        if (!crypto::sameText(crypto::hex(crypto::hmacSha256(key, body)), header.substr(7))) refuse();
        return metaJson(parseJson(body));
    }
    if (c.kind == "line") {
        auto key = c.aesKey(box); // the Channel Secret
        // LINE signs with the base64 of HMAC-SHA256 over the raw body.
        if (key.empty() || !crypto::sameText(util::toBase64(crypto::hmacSha256(key, body)), ctx.header("X-Line-Signature")))
            refuse();
        return lineJson(parseJson(body));
    }
    if (c.kind == "douyin") {
        // Douyin open platform: X-Douyin-Signature = SHA1(client secret + body).
        auto key = c.appSecret(box);
        if (key.empty() || !crypto::sameText(crypto::sha1Hex(key + body), ctx.header("X-Douyin-Signature"))) refuse();
        return douyinJson(parseJson(body));
    }
    // Every kind in kCallbackKinds has a branch above, so this 404 is met only by a kind added
    // there without one.
    notFound("渠道不存在");
}

Response receive(RequestContext& ctx) {
    auto c = channelFor(ctx);
    // Verification comes before the enabled check, so a disabled channel still refuses unsigned
    // requests.
    auto parsed = verifyAndParse(ctx, c);
    // A disabled channel acknowledges (so the platform does not retry) and keeps nothing.
    if (c.enabled) deliverInbound(ctx.services, c, parsed.messages);
    return parsed.answer;
}

// POST /channels/{id}/email/relay: a mail gateway forwards one mail as JSON
// {from, from_name, subject, text, message_id}, signed with the channel's token:
// X-Relay-Timestamp (unix seconds, within five minutes) and
// X-Relay-Signature = "sha256=" + hex HMAC-SHA256(token, timestamp + "." + body).
Response emailRelay(RequestContext& ctx) {
    // Only email channels are served here, unlike channelFor's callback kinds.
    auto c = loadChannelById(ctx.db(), ctx.pathInt("id"));
    if (!c || c->kind != "email") notFound("渠道不存在");
    const auto& body = ctx.request.body();
    auto timestamp = ctx.header("X-Relay-Timestamp");
    auto header = ctx.header("X-Relay-Signature");
    if (c->token.empty() || header.rfind("sha256=", 0) != 0) refuse();
    // The signed text is timestamp, ".", body: timestamp 5000 and body {"a":1} give 5000.{"a":1}.
    // Freshness is checked only once the HMAC matches.
    if (!crypto::sameText(crypto::hex(crypto::hmacSha256(c->token, timestamp + "." + body)), header.substr(7))) refuse();
    checkFreshTimestamp(timestamp);
    auto v = parseJson(body);
    PlatformMessage m;
    m.user = str(at(v, {"from"}));
    // Lower-cases byte by byte (ASCII only), so one address in any letter case is one external
    // user.
    for (auto& ch : m.user) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    // Only the presence of '@' is checked.
    if (m.user.find('@') == std::string::npos) badRequest("from 必须是邮箱地址");
    m.userName = str(at(v, {"from_name"}));
    auto subject = str(at(v, {"subject"}));
    auto text = str(at(v, {"text"}));
    m.text = subject.empty() ? text : "【" + subject + "】\n" + text;
    // The limit counts bytes, not characters.
    if (m.text.size() > 8000) m.text.resize(8000);
    m.messageKey = str(at(v, {"message_id"}));
    // Without message_id, an identical resend with the same timestamp gets the same key and counts
    // as a replay.
    if (m.messageKey.empty()) m.messageKey = "relay:" + timestamp + ":" + crypto::sha1Hex(body);
    // A disabled channel acknowledges with accepted 0.
    int entered = c->enabled ? deliverInbound(ctx.services, *c, {m}) : 0;
    return http::json(json::object{{"ok", true}, {"accepted", entered}});
}

} // namespace

// For each message in order: drop it if too old, claim its key in channel_seen_messages, then hand
// it to the conversation engine; the count leaves out aged, repeated and over-quota messages.
int deliverInbound(Services& services, const Channel& channel, const std::vector<PlatformMessage>& messages) {
    int entered = 0;
    const auto now = nowSeconds();
    for (const auto& m : messages) {
        // sentAt 0 is never aged out. Example: now 1000000 and sentAt 300000 differ by 700000 >
        // 604800, so it is skipped.
        if (m.sentAt > 0 && now - m.sentAt > kMaxMessageAge) continue;
        {
            // The inner block ends the connection handle's lifetime before receiveInbound runs.
            auto db = services.db.acquire();
            // A conflicting key inserts nothing and so returns no row, which makes fresh false.
            auto fresh = db->scalarInt("INSERT INTO channel_seen_messages (channel_id, message_key, received_at) "
                                       "VALUES (?, ?, ?) ON CONFLICT DO NOTHING RETURNING 1",
                                       channel.id, m.messageKey, util::nowUtc());
            if (!fresh) continue; // a replay of a message already taken in
        }
        conversation::InboundMessage in;
        in.tenantId = channel.tenantId;
        in.channelId = channel.id;
        in.kind = channel.kind;
        in.externalUser = m.user;
        in.customerName = m.userName;
        in.text = m.text;
        try {
            // Over the plan's conversation quota the message is taken (no retry) but opens nothing.
            if (conversation::receiveInbound(services, in).overQuota) continue;
        } catch (...) {
            // Not taken in after all: forget the id so the platform's retry is accepted.
            services.db.acquire()->exec("DELETE FROM channel_seen_messages WHERE channel_id = ? AND message_key = ?",
                                        channel.id, m.messageKey);
            // Rethrowing ends the batch: earlier messages stay entered with their keys claimed, so
            // a retry skips them, while the rest are not delivered.
            throw;
        }
        ++entered;
    }
    return entered;
}

// All three routes are open; each handler checks its own signature or token.
std::vector<Route> callbackRoutes() {
    return {
        {Verb::get, "/api/channels/{id}/callback", Access::open(), verifyUrl, "platform URL verification"},
        {Verb::post, "/api/channels/{id}/callback", Access::open(), receive,
         "platform message callback (verified by the platform's signature)"},
        {Verb::post, "/api/channels/{id}/email/relay", Access::open(), emailRelay,
         "mail forwarded by a mail gateway (signed with the channel's token)"},
    };
}

} // namespace qvo::channels

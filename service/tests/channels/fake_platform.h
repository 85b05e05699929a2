/*
 * Builds, for one platform kind, the HTTP POST that platform would send to a channel's callback
 * route, so tests can exercise the service's signature checks and message parsing end to end.
 * platformMessage puts the body, the target with any query signature, and the headers into a
 * SignedCall. deliver then posts that SignedCall through an HttpClient unchanged. PlatformKeys
 * carries the secrets the channel was configured with. Its aesKey field is an AES key for one kind
 * and an HMAC secret for others. Timestamps come from nowText, so a tsShift lets a test sign with
 * a stale or future time.
 */
#pragma once
// Acts as each messaging platform towards a channel's callback address: builds the message body the
// platform sends and signs (or encrypts) it with the platform's published scheme and the test keys.
#include "channels/platform_crypto.h"
#include "channels/xml_fields.h"
#include "support/http_client.h"
#include "util/base64.h"

#include <boost/json.hpp>
#include <sodium.h>

#include <chrono>
#include <map>
#include <string>

namespace qvo::test {

// Kinds read only the fields their scheme needs, so the unused ones may stay empty.
struct PlatformKeys {
    std::string token;     // the channel's generated token
    std::string appId;     // CorpID for the enterprise platform
    std::string appSecret; // the Douyin client secret
    std::string aesKey;    // EncodingAESKey / LINE Channel Secret / Meta App Secret
};

// Everything deliver needs for one POST. The signature sits either in the query of target or in a
// header.
struct SignedCall {
    std::string target; // path and query
    std::string body;
    std::map<std::string, std::string> headers;
};

// Unix time in whole seconds, plus shift, as decimal text. For example, shift -600 gives a
// timestamp ten minutes in the past.
inline std::string nowText(std::int64_t shift = 0) {
    auto now = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
    return std::to_string(now.count() + shift);
}

// 32 random bytes encode to 44 base64 characters, the last being one '=' of padding. Keeping the
// first 43 drops that padding, which gives the 43-character form.
inline std::string newEncodingAesKey() {
    std::string raw(32, '\0');
    randombytes_buf(raw.data(), raw.size());
    auto b64 = util::toBase64(raw);
    return b64.substr(0, 43);
}

// Strings go inside CDATA. CreateTime and MsgId are inserted as given, and ToUserName is fixed.
inline std::string wechatXml(const std::string& from, const std::string& text, const std::string& msgId) {
    using channels::cdata;
    return "<xml><ToUserName>" + cdata("gh_test") + "</ToUserName><FromUserName>" + cdata(from) +
           "</FromUserName><CreateTime>" + nowText() + "</CreateTime><MsgType>" + cdata("text") +
           "</MsgType><Content>" + cdata(text) + "</Content><MsgId>" + msgId + "</MsgId></xml>";
}

// A customer's text message as the platform of `kind` posts it. `tsShift` moves the signed timestamp.
inline SignedCall platformMessage(const std::string& kind, std::int64_t channelId, const PlatformKeys& k,
                                  const std::string& user, const std::string& text, const std::string& msgId,
                                  std::int64_t tsShift = 0) {
    namespace crypto = channels::crypto;
    namespace json = boost::json;
    SignedCall call;
    std::string path = "/api/channels/" + std::to_string(channelId) + "/callback";
    auto ts = nowText(tsShift);
    // The nonce is derived from msgId, so calls with different msgIds get different nonces. For
    // example, msgId "42" gives "n42".
    std::string nonce = "n" + msgId;
    if (kind == "wechat_mp") {
        call.body = wechatXml(user, text, msgId);
        // The signature covers only the token, timestamp and nonce, not the body. openid is
        // appended unsigned.
        call.target = path + "?signature=" + crypto::sortedSha1({k.token, ts, nonce}) + "&timestamp=" + ts +
                      "&nonce=" + nonce + "&openid=" + user;
        call.headers["Content-Type"] = "text/xml";
    } else if (kind == "miniapp_douyin") {
        // CreateTime is a JSON number here, while the WhatsApp body keeps its timestamp as text.
        call.body = json::serialize(json::object{{"ToUserName", "tt_app"}, {"FromUserName", user},
                                                 {"CreateTime", std::stoll(ts)}, {"MsgType", "text"},
                                                 {"Content", text}, {"MsgId", msgId}});
        call.target = path + "?signature=" + crypto::sortedSha1({k.token, ts, nonce}) + "&timestamp=" + ts +
                      "&nonce=" + nonce;
        call.headers["Content-Type"] = "application/json";
    } else if (kind == "wecom") {
        // The plain WeChat XML is encrypted with the EncodingAESKey and CorpID. msg_signature also
        // covers the ciphertext, so altering the Encrypt value after signing makes verification
        // fail.
        auto encrypted = crypto::wecomEncrypt(k.aesKey, wechatXml(user, text, msgId), k.appId);
        call.body = "<xml><ToUserName>" + channels::cdata(k.appId) + "</ToUserName><Encrypt>" +
                    channels::cdata(encrypted) + "</Encrypt><AgentID>1000002</AgentID></xml>";
        call.target = path + "?msg_signature=" + crypto::sortedSha1({k.token, ts, nonce, encrypted}) +
                      "&timestamp=" + ts + "&nonce=" + nonce;
        call.headers["Content-Type"] = "text/xml";
    } else if (kind == "whatsapp") {
        // No signature yet: the shared X-Hub-Signature-256 step below signs the final body for
        // both Meta kinds.
        json::object msg{{"from", user}, {"id", msgId}, {"timestamp", ts}, {"type", "text"},
                         {"text", json::object{{"body", text}}}};
        json::object value{{"messaging_product", "whatsapp"},
                           {"contacts", json::array{json::object{{"wa_id", user},
                                                                 {"profile", json::object{{"name", "Wa User"}}}}}},
                           {"messages", json::array{msg}}};
        call.body = json::serialize(json::object{
            {"object", "whatsapp_business_account"},
            {"entry", json::array{json::object{{"id", "waba"},
                                               {"changes", json::array{json::object{{"field", "messages"},
                                                                                    {"value", value}}}}}}}});
    } else if (kind == "facebook") {
        // Messenger timestamps are in milliseconds, hence seconds × 1000.
        json::object m{{"sender", json::object{{"id", user}}},
                       {"recipient", json::object{{"id", "page"}}},
                       {"timestamp", std::stoll(ts) * 1000},
                       {"message", json::object{{"mid", msgId}, {"text", text}}}};
        call.body = json::serialize(json::object{
            {"object", "page"},
            {"entry", json::array{json::object{{"id", "page"}, {"messaging", json::array{m}}}}}});
    } else if (kind == "line") {
        json::object e{{"type", "message"},
                       {"webhookEventId", "ev" + msgId},
                       {"timestamp", std::stoll(ts) * 1000},
                       {"replyToken", "rt"},
                       {"source", json::object{{"type", "user"}, {"userId", user}}},
                       {"message", json::object{{"type", "text"}, {"id", msgId}, {"text", text}}}};
        // The signature is the base64 HMAC-SHA256 of these exact serialized bytes, so the body
        // must not change after this point.
        call.body = json::serialize(json::object{{"destination", "Ubot"}, {"events", json::array{e}}});
        call.headers["X-Line-Signature"] = util::toBase64(crypto::hmacSha256(k.aesKey, call.body));
    } else if (kind == "douyin") {
        // content is serialized separately and nested as a JSON string inside the outer object,
        // not as an object.
        json::object content{{"message_type", "text"}, {"text", text}, {"server_message_id", msgId},
                             {"create_time", std::stoll(ts)}};
        call.body = json::serialize(json::object{{"event", "im_receive_msg"},
                                                 {"from_user_id", user},
                                                 {"to_user_id", "biz"},
                                                 {"client_key", "ck"},
                                                 {"content", json::serialize(content)}});
        // The signature is the hex SHA-1 of the client secret followed directly by the body.
        call.headers["X-Douyin-Signature"] = crypto::sha1Hex(k.appSecret + call.body);
    }
    if (kind == "whatsapp" || kind == "facebook") {
        // Runs after the body is final. The hex digest carries a "sha256=" prefix.
        call.headers["X-Hub-Signature-256"] = "sha256=" + crypto::hex(crypto::hmacSha256(k.aesKey, call.body));
    }
    // Kinds that sign in headers post to the bare callback path. An unknown kind ends up here too,
    // with an empty body.
    if (call.target.empty()) call.target = path;
    // Only the XML kinds and miniapp_douyin set their own type. Every other kind is sent as JSON.
    if (!call.headers.count("Content-Type")) call.headers["Content-Type"] = "application/json";
    return call;
}

inline HttpResult deliver(const HttpClient& http, const SignedCall& call) {
    return http.request(boost::beast::http::verb::post, call.target, call.body, call.headers);
}

} // namespace qvo::test

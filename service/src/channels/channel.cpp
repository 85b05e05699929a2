/*
 * Turns rows of the channels table into Channel values and answers which kinds exist and which
 * take platform callbacks. kColumns fixes the column order that readOne reads by index, and both
 * loaders append their own WHERE clause to it: loadChannel limits the row to one tenant, while
 * loadChannelById does not. Sealed secrets stay sealed in the struct and are opened only when
 * appSecret or aesKey is called with a SecretBox. newToken draws random tokens through libsodium.
 */
#include "channels/channel.h"

#include "core/secret_box.h"
#include "http/request_context.h"
#include "store/database.h"

#include <sodium.h>

#include <array>

namespace qvo::channels {
namespace json = boost::json;

namespace {
// The entries follow the order of the editor's picker.
constexpr std::array<std::string_view, 13> kKinds = {"web",      "wechat_mp", "miniapp", "miniapp_douyin", "miniapp_alipay",
                                                     "wecom",    "douyin",    "whatsapp", "facebook",      "line",
                                                     "email",    "ecommerce", "api"};
// Every entry here needs a branch in verifyAndParse in callbacks.cpp, or its callbacks end in a
// 404.
constexpr std::array<std::string_view, 7> kCallbackKinds = {"wechat_mp", "miniapp_douyin", "wecom", "douyin",
                                                            "whatsapp",  "facebook",       "line"};

// Malformed text or JSON that is not an object becomes an empty object rather than an error, so
// one bad stored value never blocks loading a channel.
json::object parseObject(const std::string& text) {
    boost::system::error_code ec;
    auto v = json::parse(text, ec);
    return !ec && v.is_object() ? v.as_object() : json::object{};
}

// The column positions are the indexes readOne reads, so reordering this list means changing
// readOne too.
const char* kColumns = "SELECT id, tenant_id, kind, name, enabled, app_id, token, app_secret, aes_key, extra, extra_secret, "
                       "bind_type, routing, widget_config FROM channels";

std::optional<Channel> readOne(store::Statement& st) {
    // No row gives nullopt, and only the first row is ever read.
    if (!st.step()) return std::nullopt;
    Channel c;
    c.id = st.int64(0);
    c.tenantId = st.int64(1);
    c.kind = st.text(2);
    c.name = st.text(3);
    c.enabled = st.int64(4) != 0;
    c.appId = st.text(5);
    c.token = st.text(6);
    c.appSecretSealed = st.text(7);
    c.aesKeySealed = st.text(8);
    c.extra = parseObject(st.text(9));
    c.extraSecretSealed = st.text(10);
    c.bindType = st.text(11);
    c.routing = parseObject(st.text(12));
    c.widgetConfig = parseObject(st.text(13));
    return c;
}
} // namespace

// A secret that fails to open reads as empty text, the same as none being stored; the callback
// checks refuse an empty key.
std::string Channel::appSecret(const core::SecretBox& box) const { return box.open(appSecretSealed).value_or(""); }
std::string Channel::aesKey(const core::SecretBox& box) const { return box.open(aesKeySealed).value_or(""); }

bool knownKind(std::string_view kind) {
    for (auto k : kKinds)
        if (k == kind) return true;
    return false;
}

bool hasCallback(std::string_view kind) {
    for (auto k : kCallbackKinds)
        if (k == kind) return true;
    return false;
}

std::optional<Channel> loadChannel(store::Connection& db, std::int64_t tenantId, std::int64_t id) {
    auto st = db.prepare(std::string(kColumns) + " WHERE id = ? AND tenant_id = ?");
    st.bindAll(id, tenantId);
    return readOne(st);
}

std::optional<Channel> loadChannelById(store::Connection& db, std::int64_t id) {
    auto st = db.prepare(std::string(kColumns) + " WHERE id = ?");
    st.bindAll(id);
    return readOne(st);
}

Channel requireOwnChannel(http::RequestContext& ctx) {
    auto c = loadChannel(ctx.db(), ctx.tenantId(), ctx.pathInt("id"));
    if (!c) http::notFound("渠道不存在或无权访问");
    return *c;
}

std::string newToken() {
    static const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    std::string token(32, 'x');
    // randombytes_uniform(62) picks evenly among the 62 alphabet characters, so 32 picks give
    // about 190 random bits.
    for (auto& c : token) c = alphabet[randombytes_uniform(62)];
    return token;
}

} // namespace qvo::channels

// Calls of the visitor chat page and the widget: start or resume a conversation, and the
// tenant's chat-window settings (with a channel's overrides laid over them).
#include "billing/orders.h"
#include "billing/quotas.h"
#include "conversation/domain.h"
#include "registry.h"

#include <sodium.h>

#include <algorithm>

namespace qvo::conversation {
namespace json = boost::json;
using http::Access;
using http::RequestContext;
using http::Verb;

namespace {

// Serves two open visitor calls. startSession resumes an open conversation found by session id or
// client id, or admits and inserts a new one, and publishes a session.created event only after its
// store transaction has returned. widgetConfig answers the chat window's settings. Both resolve
// the tenant through tenantFrom and read tenantSettings. A channel's widget_config object, loaded
// by channelOverrides, is laid over those settings key by key through pick, while asText, asInt
// and normalisePosition coerce and bound each value. phoneVerifyOn is shared, so the widget's
// phone_verify flag and the column startSession stores a sent phone number in come from the same
// rule.
std::string field(const RequestContext& ctx, std::string_view key, std::size_t maxBytes) {
    auto v = ctx.optString(key).value_or("");
    // A missing key yields an empty string; longer text is cut back to a UTF-8 character boundary
    // so no partial character is kept.
    if (v.size() > maxBytes) {
        size_t cut = maxBytes;
        while (cut > 0 && (static_cast<unsigned char>(v[cut]) & 0xC0) == 0x80) --cut;
        v.resize(cut);
    }
    return v;
}

// Builds 32 lowercase hex characters from 16 random bytes, with hex sized 33 for the terminator. A
// conversation on a channel gets the prefix kind:channelId:, e.g. web:7: followed by the hex; one
// without a channel is the bare hex.
std::string newConversationId(const std::string& kind, std::int64_t channelId) {
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    char hex[33];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    if (channelId > 0) return kind + ":" + std::to_string(channelId) + ":" + hex;
    return hex;
}

// No company_id means tenant 1. The id > 0 condition gives 0 or negative ids the same 404 as an
// unknown tenant, and only the status disabled is refused, with 403.
std::int64_t tenantFrom(store::Connection& db, std::optional<std::int64_t> requested) {
    const std::int64_t id = requested.value_or(1);
    auto status = db.scalarText("SELECT status FROM tenants WHERE id = ? AND id > 0", id);
    if (!status) throw http::HttpError(404, "企业不存在");
    if (*status == "disabled") throw http::HttpError(403, "该企业的客服服务已停用");
    return id;
}

// Splits the localised quick_questions text into at most four lines, trimming trailing CR and
// spaces and leading spaces. Blank lines are skipped without counting, so "a\r\n\n b" gives a and
// b.
std::vector<std::string> quickQuestions(const json::object& settings, const std::string& lang) {
    std::string text = localisedSetting(settings, "quick_questions", lang, "营业时间是几点？\n怎么申请退货？\n运费怎么收？",
                                        "Where is your address?\nBusiness hours?\nHow much does it cost?");
    std::vector<std::string> out;
    size_t start = 0;
    // start may equal size so a last line after the final newline is still read; start then passes
    // size and the loop ends.
    while (start <= text.size() && out.size() < 4) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
        while (!line.empty() && line.front() == ' ') line.erase(line.begin());
        if (!line.empty()) out.push_back(line);
        start = end + 1;
    }
    return out;
}

json::object channelOverrides(store::Connection& db, std::int64_t tenantId, std::int64_t channelId);
bool phoneVerifyOn(const json::object& overrides, const json::object& settings);

http::Response startSession(RequestContext& ctx) {
    auto& db = ctx.db();
    const std::int64_t tenantId = tenantFrom(db, ctx.optInt("company_id"));
    std::string lang = ctx.optString("lang").value_or("zh") == "en" ? "en" : "zh";
    const std::string clientId = field(ctx, "client_id", 64);
    const std::string requestedId = field(ctx, "session_id", 128);

    std::int64_t channelId = ctx.optInt("channel_id").value_or(0);
    std::string kind = "web";
    // A channel counts only when it is enabled and belongs to this tenant. Otherwise channelId
    // falls back to 0 and kind stays web, so the conversation is stored without a channel and its
    // id gets no prefix.
    if (channelId > 0) {
        auto row = db.queryOneJson("SELECT kind FROM channels WHERE id = ? AND tenant_id = ? AND enabled = 1",
                                   channelId, tenantId);
        if (row) {
            kind = std::string(row->at("kind").as_string());
        } else {
            channelId = 0;
        }
    }

    std::optional<events::Event> created;
    // Lookup, quota admission and insert run in one transaction; the event is only prepared in
    // here.
    auto response = db.transaction([&] {
        std::optional<std::pair<std::string, std::string>> found; // id, status
        // An explicit session_id wins, but it must belong to this tenant and not be closed. A
        // closed or foreign id falls through to the client_id lookup or to a new conversation.
        if (!requestedId.empty()) {
            auto st = db.prepare("SELECT id, status FROM conversations WHERE id = ? AND tenant_id = ? AND status <> 'closed'");
            st.bindAll(requestedId, tenantId);
            if (st.step()) found.emplace(st.text(0), st.text(1));
        }
        // Picks the newest open conversation of this client_id; rowid breaks ties between rows
        // created in the same second.
        if (!found && !clientId.empty()) {
            auto st = db.prepare("SELECT id, status FROM conversations WHERE tenant_id = ? AND client_id = ? "
                                 "AND status <> 'closed' ORDER BY created_at DESC, rowid DESC LIMIT 1");
            st.bindAll(tenantId, clientId);
            if (st.step()) found.emplace(st.text(0), st.text(1));
        }
        auto settings = tenantSettings(db, tenantId);
        json::array quick;
        for (auto& q : quickQuestions(settings, lang)) quick.emplace_back(q);
        json::object answer;
        answer["quick_questions"] = std::move(quick);
        answer["welcome"] = localisedSetting(settings, "welcome", lang, "您好，我是智能客服，请问有什么可以帮您？",
                                             "Hello! I'm your AI assistant. How can I help you?");
        // Resuming only records the visitor's current language and returns the stored status; no
        // conversation quota is consumed.
        if (found) {
            db.exec("UPDATE conversations SET lang = ? WHERE id = ? AND tenant_id = ?", lang, found->first, tenantId);
            answer["session_id"] = found->first;
            answer["status"] = found->second;
            answer["reused"] = true;
            return http::json(answer);
        }
        // The plan's monthly conversations, then bought pack credit.
        if (!billing::admitConversation(db, tenantId, billing::nowOf(ctx.services)))
            throw http::HttpError(403, billing::kSessionsSpent);
        const std::string id = newConversationId(kind, channelId);
        // The page's own user_agent field is preferred; when it is empty, the request's User-Agent
        // header is used, cut to 512 bytes.
        const std::string userAgent = field(ctx, "user_agent", 512).empty()
                                          ? ctx.header("User-Agent").substr(0, 512)
                                          : field(ctx, "user_agent", 512);
        // With phone verification on, a number the page sends is only a claim until the visitor passes the SMS
        // check in this conversation; agents see it as the customer's phone only then.
        const std::string phone = field(ctx, "customer_phone", 20);
        // Reads the same channel overrides and tenant settings widgetConfig uses, so this choice
        // matches the phone_verify flag the widget was sent.
        const bool verify = phoneVerifyOn(channelOverrides(db, tenantId, channelId), settings);
        db.exec("INSERT INTO conversations (id, tenant_id, channel_id, source, status, client_id, customer_name, "
                "customer_phone, claimed_phone, lang, bot_id, created_at, source_url, landing_page, referer, utm_source, "
                "utm_medium, utm_campaign, ip, user_agent) VALUES (?, ?, ?, ?, 'ai', ?, ?, ?, ?, ?, ?, "
                "strftime('%Y-%m-%dT%H:%M:%S', 'now'), ?, ?, ?, ?, ?, ?, ?, ?)",
                id, tenantId, channelId, kind, clientId, field(ctx, "customer_name", 64),
                verify ? std::string() : phone, verify ? phone : std::string(), lang, ctx.optInt("bot_id").value_or(0), field(ctx, "source", 1024),
                field(ctx, "landing_page", 1024), field(ctx, "referer", 1024), field(ctx, "utm_source", 128),
                field(ctx, "utm_medium", 128), field(ctx, "utm_campaign", 128), ctx.clientIp, userAgent);
        answer["session_id"] = id;
        answer["status"] = "ai";
        answer["reused"] = false;
        // Assigned after the insert, so an exception anywhere earlier leaves created empty and
        // nothing is published.
        created = events::make(tenantId, "session.created",
                               {{"session_id", id}, {"channel", kind}, {"client_id", clientId},
                                {"customer_name", field(ctx, "customer_name", 64)}});
        return http::json(answer);
    });
    // Published outside the transaction, only once it has returned normally, so subscribers never
    // hear of a conversation whose insert was rolled back.
    if (created) ctx.services.events.publish(std::move(*created));
    return response;
}

// Text or number setting: the channel's override when it has a non-empty one, else the tenant's.
const json::value* pick(const json::object& overrides, std::string_view key, const json::object& settings,
                        const std::string& settingKey) {
    // Null and empty strings fall through, but 0 and false are real values that override: a
    // channel's phone_verify 0 beats the tenant's 1. The override key and the setting key differ,
    // e.g. title against widget_title_zh.
    if (auto* v = overrides.if_contains(key); v && !v->is_null() && !(v->is_string() && v->as_string().empty())) {
        return v;
    }
    if (auto* v = settings.if_contains(settingKey); v && !v->is_null() && !(v->is_string() && v->as_string().empty())) {
        return v;
    }
    return nullptr;
}

// Numbers become integer text, with a double truncated (12.7 gives 12), and booleans become 1 or
// 0. Arrays and objects get the fallback, as a missing value does.
std::string asText(const json::value* v, std::string_view fallback) {
    if (!v) return std::string(fallback);
    if (v->is_string()) return std::string(v->as_string());
    if (v->is_int64()) return std::to_string(v->as_int64());
    if (v->is_double()) return std::to_string(static_cast<long long>(v->as_double()));
    if (v->is_bool()) return v->as_bool() ? "1" : "0";
    return std::string(fallback);
}

// Coerces to an integer and clamps it into [lo, hi]. A string is parsed with std::stoll, so "600"
// for width gives 520 and "42px" reads as 42. Unparsable text returns the fallback without
// clamping, and booleans keep the fallback, which is then clamped.
std::int64_t asInt(const json::value* v, std::int64_t fallback, std::int64_t lo, std::int64_t hi) {
    if (!v) return fallback;
    std::int64_t n = fallback;
    if (v->is_int64()) n = v->as_int64();
    else if (v->is_uint64()) n = static_cast<std::int64_t>(std::min<std::uint64_t>(v->as_uint64(), 1u << 30));
    else if (v->is_double()) n = static_cast<std::int64_t>(v->as_double());
    else if (v->is_string()) {
        try {
            n = std::stoll(std::string(v->as_string()));
        } catch (...) {
            return fallback;
        }
    }
    return std::clamp(n, lo, hi);
}

// The four corner names pass unchanged. right or bottom map to bottom-right, left to bottom-left
// and top to top-right; anything else becomes bottom-right.
std::string normalisePosition(std::string p) {
    if (p == "right" || p == "bottom") return "bottom-right";
    if (p == "left") return "bottom-left";
    if (p == "top") return "top-right";
    if (p == "bottom-right" || p == "bottom-left" || p == "top-right" || p == "top-left") return p;
    return "bottom-right";
}

// The chat-window settings a channel overrides (its widget_config object; empty when none).
json::object channelOverrides(store::Connection& db, std::int64_t tenantId, std::int64_t channelId) {
    // Channel 0 or below means no overrides. Text that is missing, fails to parse or is not a JSON
    // object also gives an empty object.
    if (channelId <= 0) return {};
    auto text = db.scalarText("SELECT widget_config FROM channels WHERE id = ? AND tenant_id = ?", channelId, tenantId);
    boost::system::error_code ec;
    if (text) {
        auto v = json::parse(*text, ec);
        if (!ec && v.is_object()) return v.as_object();
    }
    return {};
}

// Whether visitors prove their phone number with an SMS code (on unless the tenant or channel says "0").
bool phoneVerifyOn(const json::object& overrides, const json::object& settings) {
    // The default 1 keeps verification on when neither side sets it. A boolean false or a number 0
    // reads as "0" through asText and turns it off, as does the text false.
    const std::string pv = asText(pick(overrides, "phone_verify", settings, "widget_phone_verify"), "1");
    return !(pv == "0" || pv == "false");
}

http::Response widgetConfig(RequestContext& ctx) {
    auto& db = ctx.db();
    std::optional<std::int64_t> requested;
    // company_id counts only when the query parameter is present and non-empty; otherwise
    // tenantFrom falls back to tenant 1.
    if (auto q = ctx.queryParam("company_id"); q && !q->empty()) requested = ctx.queryInt("company_id", 1);
    const std::int64_t tenantId = tenantFrom(db, requested);
    const std::string lang = ctx.queryParam("lang").value_or("zh") == "en" ? "en" : "zh";
    // Text settings are stored per language with a _zh or _en suffix; numeric, colour and position
    // settings use a single key.
    const std::string sfx = lang == "en" ? "_en" : "_zh";
    auto settings = tenantSettings(db, tenantId);
    const json::object overrides = channelOverrides(db, tenantId, ctx.queryInt("channel_id", 0));
    const bool en = lang == "en";
    json::object c;
    c["company_id"] = tenantId;
    c["title"] = asText(pick(overrides, "title", settings, "widget_title" + sfx), en ? "Quelvo Support" : "Quelvo智能客服");
    c["subtitle"] = asText(pick(overrides, "subtitle", settings, "widget_subtitle" + sfx),
                           en ? "AI Customer Service · 24/7 Online" : "AI 智能客服 · 7×24 在线");
    c["bubble_text"] = asText(pick(overrides, "bubble_text", settings, "widget_bubble_text" + sfx),
                              en ? "Chat with us" : "在线咨询");
    c["quick_label"] = asText(pick(overrides, "quick_label", settings, "widget_quick_label" + sfx),
                              en ? "You may ask" : "猜您想问");
    // Each numeric setting has a default inside its range and is clamped. For example, quick_limit
    // is kept between 1 and 4, the most quick questions startSession returns.
    c["quick_limit"] = asInt(pick(overrides, "quick_limit", settings, "widget_quick_limit"), 2, 1, 4);
    c["width"] = asInt(pick(overrides, "width", settings, "widget_width"), 368, 300, 520);
    c["height"] = asInt(pick(overrides, "height", settings, "widget_height"), 520, 360, 800);
    c["primary_color"] = asText(pick(overrides, "primary_color", settings, "widget_primary_color"), "#2563eb");
    // Only a colour the tenant (or channel) chose: the chat page keeps its own background otherwise.
    if (auto* bg = pick(overrides, "bg_color", settings, "widget_bg_color")) c["bg_color"] = asText(bg, "");
    c["launcher_icon"] = asText(pick(overrides, "launcher_icon", settings, "widget_launcher_icon"), "");
    c["position"] = normalisePosition(asText(pick(overrides, "position", settings, "widget_position"), "bottom-right"));
    c["offset_x"] = asInt(pick(overrides, "offset_x", settings, "widget_offset_x"), 24, 0, 200);
    c["offset_y"] = asInt(pick(overrides, "offset_y", settings, "widget_offset_y"), 24, 0, 200);
    // Tenants enter seconds; the widget waits in milliseconds.
    c["auto_open"] = asInt(pick(overrides, "auto_open", settings, "widget_auto_open"), 0, 0, 3600) * 1000;
    c["phone_verify"] = phoneVerifyOn(overrides, settings);
    return http::json(c);
}

} // namespace

// Both routes are open without login; only the widget-config route is marked anyOrigin, while the
// session route keeps the route default.
void registerVisitorRoutes(Registry& registry, const EngineStatePtr&) {
    std::vector<http::Route> routes;
    routes.push_back({Verb::post, "/api/chat/session", Access::open(), startSession,
                      "start or resume the visitor's conversation"});
    http::Route config{Verb::get, "/api/chat/widget-config", Access::open(), widgetConfig,
                       "chat-window settings of a tenant (and channel)"};
    config.anyOrigin = true;
    routes.push_back(std::move(config));
    registry.addRoutes(std::move(routes));
}

} // namespace qvo::conversation

// The visitor socket /api/ws/chat/{id}: keyed by the unguessable conversation id alone (the
// chat page has no account). On open it joins the conversation's topic and resends the
// conversation's messages; each frame from the visitor is one change of the engine.
#include "conversation/domain.h"
#include "conversation/upload_store.h"
#include "http/error.h"
#include "providers/speech.h"
#include "quality/sensitive_words.h"
#include "registry.h"

#include <set>

namespace qvo::conversation {
namespace json = boost::json;

namespace {

constexpr int kReplayLimit = 200;
constexpr std::size_t kMaxTextChars = 5000;
constexpr std::uint16_t kUnknownConversation = 4404;
// A conversation is open in a few tabs at most; more sockets on one id are refused with this code.
constexpr std::size_t kMaxSocketsPerConversation = 8;
constexpr std::uint16_t kTooManySockets = 4429;
// Frames a visitor socket may send: a burst, then a steady rate (per socket and per client address).
constexpr double kFramesPerSecond = 5;
constexpr double kFrameBurst = 20;
constexpr const char* kTooFast = "发送太频繁，请稍后再试";

std::string stringField(const json::object& o, std::string_view key) {
    if (auto* v = o.if_contains(key); v && v->is_string()) return std::string(v->as_string());
    return "";
}

void sendError(const http::WsPtr& ws, const std::string& detail) {
    ws->send(json::serialize(json::object{{"type", "error"}, {"detail", detail}}));
}

// Builds the visitor's message from a frame; media must be a file uploaded to this service.
std::optional<NewMessage> visitorMessageFrom(store::Connection& db, const json::object& frame, std::string& detail) {
    NewMessage m;
    m.sender = "customer";
    m.content = stringField(frame, "content");
    if (providers::utf8Length(m.content) > kMaxTextChars) {
        detail = "消息过长";
        return std::nullopt;
    }
    const std::string mediaUrl = stringField(frame, "media_url");
    if (!mediaUrl.empty()) {
        auto upload = findUploadByUrl(db, mediaUrl);
        if (!upload) {
            detail = "文件不存在或已失效";
            return std::nullopt;
        }
        m.mediaType = upload->mediaType;
        m.mediaUrl = upload->url;
        std::string given = stringField(frame, "file_name");
        m.fileName = given.empty() ? upload->fileName : cleanFileName(given);
        m.fileSize = upload->size;
    }
    auto first = m.content.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) m.content.clear();
    if (m.content.empty() && m.mediaUrl.empty()) {
        detail = "消息内容不能为空";
        return std::nullopt;
    }
    return m;
}

// Each frame is a change for the service's writer: the socket's thread goes on serving other sockets,
// and the frames of one socket are applied in the order they came.
void handleFrame(Services& services, const EngineStatePtr& state, const std::string& conversationId,
                 const http::WsPtr& ws, std::string_view text) {
    boost::system::error_code ec;
    auto parsed = json::parse(text, ec);
    if (ec || !parsed.is_object()) return;
    const auto& frame = parsed.as_object();
    const std::string type = stringField(frame, "type");
    if (type == "ping") {
        ws->send(R"({"type":"pong"})");
        return;
    }
    static const std::set<std::string> known = {"message", "typing", "read", "transfer", "rate", "end"};
    if (!known.count(type)) return;

    auto detail = std::make_shared<std::string>();
    auto change = [&services, state, conversationId, frame = std::move(parsed.as_object()), type,
                   detail](store::Connection& c, Outbox& out) {
        std::string& error = *detail;
        auto conv = findConversationById(c, conversationId);
        if (!conv) {
            error = "会话不存在";
            return;
        }
        Engine engine(c, services.hub, out);
        if (type == "message") {
            if (conv->status == "closed") {
                error = "本次会话已结束，请重新咨询";
                return;
            }
            auto msg = visitorMessageFrom(c, frame, error);
            if (msg && quality::blockedWord(c, conv->tenantId, msg->content)) {
                error = quality::kBlockedNotice; // neither the bot nor an agent sees it
                return;
            }
            if (msg) engine.visitorMessage(*conv, *msg, state->pipeline);
        } else if (type == "typing") {
            auto* v = frame.if_contains("typing");
            engine.visitorTyping(*conv, v && v->is_bool() && v->as_bool());
        } else if (type == "read") {
            engine.visitorRead(*conv);
        } else if (type == "transfer") {
            if (conv->status == "closed") {
                error = "本次会话已结束，请重新咨询";
                return;
            }
            engine.transfer(*conv);
        } else if (type == "rate") {
            std::int64_t star = 0;
            if (auto* v = frame.if_contains("star")) {
                if (v->is_int64()) star = v->as_int64();
                if (v->is_uint64()) star = static_cast<std::int64_t>(std::min<std::uint64_t>(v->as_uint64(), 99));
            }
            engine.rate(*conv, star, stringField(frame, "note"), error);
        } else if (type == "end") {
            engine.visitorEnd(*conv);
        }
    };
    // A frame the store refused (its change was rolled back) is reported, not silently lost.
    queueChange(services, std::move(change), [ws, detail](bool committed) {
        if (!committed) sendError(ws, http::detail_text::kInternal);
        else if (!detail->empty()) sendError(ws, *detail);
    });
}

} // namespace

void registerVisitorSocket(Registry& registry, const EngineStatePtr& state) {
    http::WsEndpoint endpoint;
    endpoint.pattern = "/api/ws/chat/{id}";
    endpoint.help = "visitor chat socket of one conversation";
    endpoint.accept = [state](http::RequestContext& ctx) {
        Services* services = &ctx.services;
        const std::string id = ctx.pathParam("id");
        const bool known = findConversationById(ctx.db(), id).has_value();
        http::WsHandlers h;
        if (!known) {
            // The handshake succeeds so that the page sees the close code and forgets the id.
            h.onOpen = [](const http::WsPtr& ws) { ws->close(kUnknownConversation, "unknown conversation"); };
            return h;
        }
        h.onOpen = [services, id](const http::WsPtr& ws) {
            if (services->hub.memberCount(chatTopic(id)) >= kMaxSocketsPerConversation) {
                ws->close(kTooManySockets, "too many sockets");
                return;
            }
            services->hub.join(chatTopic(id), ws);
            std::vector<json::object> frames;
            {
                auto db = services->db.acquire();
                frames = replayFrames(*db, id, kReplayLimit);
            }
            for (auto& f : frames) ws->send(json::serialize(f));
        };
        // Frames over the rate are dropped with a notice; the socket stays open.
        auto bucket = std::make_shared<http::RateBucket>(kFramesPerSecond, kFrameBurst);
        h.onText = [services, state, id, bucket](const http::WsPtr& ws, std::string_view text) {
            if (!bucket->take() || !services->visitorFramesPerAddress.take(ws->remoteIp())) {
                sendError(ws, kTooFast);
                return;
            }
            handleFrame(*services, state, id, ws, text);
        };
        h.onClose = [services, id](const http::WsPtr& ws) { services->hub.leave(chatTopic(id), ws->id()); };
        return h;
    };
    registry.addSocket(std::move(endpoint));
}

} // namespace qvo::conversation

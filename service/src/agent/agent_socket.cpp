// The workbench socket /api/agent/ws/agent?token=…: the token is checked at the handshake
// (401 refuses the upgrade). Each connection joins its own user's topic and its tenant's, so
// events reach only agents of the same tenant. From the agent it takes pings (answered with
// pong) and typing notices, which go to the visitor and, as peer_typing, to seated colleagues.
#include "agent/access.h"
#include "auth/auth.h"
#include "conversation/agent_presence.h"
#include "conversation/domain.h"
#include "registry.h"

namespace qvo::conversation {
namespace json = boost::json;

namespace {

void handleAgentFrame(Services& services, const http::Identity& me, const http::WsPtr& ws, std::string_view text) {
    boost::system::error_code ec;
    auto parsed = json::parse(text, ec);
    if (ec || !parsed.is_object()) return;
    const auto& frame = parsed.as_object();
    auto* type = frame.if_contains("type");
    if (!type || !type->is_string()) return;
    if (type->as_string() == "ping") {
        ws->send(R"({"type":"pong"})");
        return;
    }
    if (type->as_string() != "typing") return;
    auto* sid = frame.if_contains("session_id");
    if (!sid || !sid->is_string()) return;
    auto* t = frame.if_contains("typing");
    const bool typing = t && t->is_bool() && t->as_bool();

    auto db = services.db.acquire();
    auto conv = findConversation(*db, me.tenantId, std::string(sid->as_string()));
    if (!conv || conv->status != "active" || !isSeated(*db, *conv, me.userId)) return;
    Outbox out;
    out.toAgents(me.tenantId, seatedUserIds(*db, me.tenantId, conv->id),
                 json::object{{"type", "peer_typing"}, {"session_id", conv->id}, {"typing", typing}, {"name", me.nickname}},
                 me.userId);
    if (typing) out.toVisitor(conv->id, json::object{{"type", "typing"}, {"agent", me.nickname}});
    out.flush(services.hub);
}

} // namespace

void registerAgentSocket(Registry& registry, const EngineStatePtr&) {
    http::WsEndpoint endpoint;
    endpoint.pattern = "/api/agent/ws/agent";
    endpoint.help = "workbench event socket (token in the query)";
    endpoint.accept = [](http::RequestContext& ctx) {
        const std::string token = ctx.queryParam("token").value_or("");
        std::optional<http::Identity> who;
        if (!token.empty()) who = auth::identify(ctx.db(), token);
        if (!who) throw http::HttpError(401, http::detail_text::kUnauthorized);
        if (who->role != "agent" && who->role != "admin") throw http::HttpError(403, http::detail_text::kForbidden);
        Services* services = &ctx.services;
        const http::Identity me = *who;
        http::WsHandlers h;
        h.onOpen = [services, me, token](const http::WsPtr& ws) {
            services->hub.join(agentTopic(me.tenantId, me.userId), ws);
            services->hub.join(tenantAgentsTopic(me.tenantId), ws);
            // A sign-in revoked since the handshake: the revocation may have missed this socket.
            auto db = services->db.acquire();
            if (!auth::identify(*db, token)) {
                services->hub.leave(agentTopic(me.tenantId, me.userId), ws->id());
                services->hub.leave(tenantAgentsTopic(me.tenantId), ws->id());
                ws->close(kSignedOutCode, "signed out");
                return;
            }
            // An agent coming online may be the tenant's only one: it takes over the waiting queue.
            runChange(*db, *services, [&](store::Connection& c, Outbox& out) {
                Engine(c, services->hub, out).acceptBacklog(me.tenantId, kBacklogActiveLimit);
            });
        };
        h.onText = [services, me](const http::WsPtr& ws, std::string_view text) {
            handleAgentFrame(*services, me, ws, text);
        };
        h.onClose = [services, me](const http::WsPtr& ws) {
            services->hub.leave(agentTopic(me.tenantId, me.userId), ws->id());
            services->hub.leave(tenantAgentsTopic(me.tenantId), ws->id());
        };
        return h;
    };
    registry.addSocket(std::move(endpoint));
}

} // namespace qvo::conversation

#include "channels/reply_providers.h"

#include "services.h"
#include "util/time.h"

#include <iostream>
#include <map>

namespace qvo::channels {

namespace {

void record(store::Connection& db, const Channel& c, const OutboundReply& r, const std::string& provider,
            const std::string& status) {
    db.exec("INSERT INTO channel_outbox (tenant_id, channel_id, kind, provider, recipient, conversation_id, content, "
            "status, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
            c.tenantId, c.id, c.kind, provider, r.recipient, r.conversationId, r.content, status, util::nowUtc());
}

// Records what the platform's send API would have been given.
class SandboxProvider : public ReplyProvider {
public:
    std::string name() const override { return "sandbox"; }
    void send(store::Connection& db, const Channel& c, const OutboundReply& r) override {
        record(db, c, r, name(), "sent");
    }
};

// E-mail replies are queued; the mailbox job sends them over SMTP (it may take seconds).
class MailQueueProvider : public ReplyProvider {
public:
    std::string name() const override { return "smtp"; }
    void send(store::Connection& db, const Channel& c, const OutboundReply& r) override {
        record(db, c, r, name(), "queued");
    }
};

} // namespace

ReplyProvider* providerFor(const std::string& kind) {
    static SandboxProvider sandbox;
    static MailQueueProvider mail;
    static const std::map<std::string, ReplyProvider*> providers = {
        {"wechat_mp", &sandbox}, {"miniapp", &sandbox}, {"miniapp_douyin", &sandbox}, {"wecom", &sandbox},
        {"douyin", &sandbox},    {"whatsapp", &sandbox}, {"facebook", &sandbox},      {"line", &sandbox},
        {"email", &mail}};
    auto it = providers.find(kind);
    return it == providers.end() ? nullptr : it->second;
}

void startReplyDelivery(Services& services) {
    auto handler = [&services](const events::Event& e) {
        auto* session = e.data.if_contains("session_id");
        auto* kind = e.data.if_contains("channel");
        auto* content = e.data.if_contains("content");
        if (!session || !session->is_string() || !kind || !kind->is_string() || !content || !content->is_string()) return;
        auto* provider = providerFor(std::string(kind->as_string()));
        if (!provider) return;
        auto db = services.db.acquire();
        auto st = db->prepare("SELECT channel_id, client_id FROM conversations WHERE id = ? AND tenant_id = ?");
        st.bindAll(std::string(session->as_string()), e.tenantId);
        if (!st.step()) return;
        auto channelId = st.int64(0);
        OutboundReply reply{std::string(session->as_string()), st.text(1), std::string(content->as_string())};
        auto channel = loadChannel(*db, e.tenantId, channelId);
        if (!channel || channel->kind != kind->as_string()) return;
        if (!channel->enabled) return; // a disabled channel sends nothing
        provider->send(*db, *channel, reply);
    };
    services.events.subscribe("agent.replied", handler);
    services.events.subscribe("ai.replied", handler);
}

} // namespace qvo::channels

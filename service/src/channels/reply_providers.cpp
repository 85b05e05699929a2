/*
 * Maps channel kinds to reply providers and delivers replies through them. The platform kinds
 * share one sandbox provider that only writes channel_outbox rows. E-mail uses a provider that
 * queues the reply, or with sendNow sends it over SMTP at once. startReplyDelivery turns agent and
 * AI reply events into send calls after resolving the conversation's channel and customer, while
 * pushNow checks the channel itself before calling sendNow.
 */
#include "channels/reply_providers.h"

#include "channels/mail_channel.h"
#include "services.h"
#include "util/time.h"

#include <iostream>
#include <map>

namespace qvo::channels {

namespace {

// Every provider writes its outcome through here. The send paths record 0 attempts, the sendNow
// paths 1, and the error text is cut to 500 characters.
void record(store::Connection& db, const Channel& c, const OutboundReply& r, const std::string& provider,
            const std::string& status, int attempts = 0, const std::string& error = {}) {
    db.exec("INSERT INTO channel_outbox (tenant_id, channel_id, kind, provider, recipient, conversation_id, content, "
            "status, attempts, error, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            c.tenantId, c.id, c.kind, provider, r.recipient, r.conversationId, r.content, status, attempts,
            error.substr(0, 500), util::nowUtc());
}

// Records what the platform's send API would have been given.
class SandboxProvider : public ReplyProvider {
public:
    std::string name() const override { return "sandbox"; }
    void send(store::Connection& db, const Channel& c, const OutboundReply& r) override {
        record(db, c, r, name(), "sent");
    }
    PushResult sendNow(Services&, store::Connection& db, const Channel& c, const OutboundReply& r) override {
        record(db, c, r, name(), "sent", 1);
        return {true, {}};
    }
};

// E-mail replies are queued; the mailbox job sends them over SMTP (it may take seconds).
class MailQueueProvider : public ReplyProvider {
public:
    std::string name() const override { return "smtp"; }
    void send(store::Connection& db, const Channel& c, const OutboundReply& r) override {
        record(db, c, r, name(), "queued");
    }
    // Over SMTP while the caller waits, so it learns whether the server took the mail.
    PushResult sendNow(Services& services, store::Connection& db, const Channel& c, const OutboundReply& r) override {
        // An empty error means the SMTP server took the mail, so the row is recorded as sent or
        // failed accordingly.
        auto error = sendMail(services, db, c, r.recipient, r.conversationId, r.content, r.subject);
        record(db, c, r, name(), error.empty() ? "sent" : "failed", 1, error);
        return {error.empty(), error};
    }
};

} // namespace

ReplyProvider* providerFor(const std::string& kind) {
    // Function-local statics are built once on the first call and shared by all callers; kinds
    // absent from the map get null.
    static SandboxProvider sandbox;
    static MailQueueProvider mail;
    static const std::map<std::string, ReplyProvider*> providers = {
        {"wechat_mp", &sandbox}, {"miniapp", &sandbox}, {"miniapp_douyin", &sandbox}, {"wecom", &sandbox},
        {"douyin", &sandbox},    {"whatsapp", &sandbox}, {"facebook", &sandbox},      {"line", &sandbox},
        {"email", &mail}};
    auto it = providers.find(kind);
    return it == providers.end() ? nullptr : it->second;
}

PushResult pushNow(Services& services, store::Connection& db, const Channel& channel, const OutboundReply& reply) {
    auto* provider = providerFor(channel.kind);
    // The checks run in this order, so a kind without a provider is reported before a disabled
    // channel or a missing recipient.
    if (!provider) return {false, "该渠道类型不支持主动推送"};
    if (!channel.enabled) return {false, "推送渠道已停用"};
    if (reply.recipient.empty()) return {false, "缺少目标用户标识"};
    return provider->sendNow(services, db, channel, reply);
}

void startReplyDelivery(Services& services) {
    auto handler = [&services](const events::Event& e) {
        auto* session = e.data.if_contains("session_id");
        auto* kind = e.data.if_contains("channel");
        auto* content = e.data.if_contains("content");
        // Events that lack any of the three fields, or carry non-strings in them, are ignored.
        if (!session || !session->is_string() || !kind || !kind->is_string() || !content || !content->is_string()) return;
        auto* provider = providerFor(std::string(kind->as_string()));
        if (!provider) return;
        auto db = services.db.acquire();
        // The conversation is looked up within the event's tenant. Its client_id becomes the
        // recipient and the subject stays empty.
        auto st = db->prepare("SELECT channel_id, client_id FROM conversations WHERE id = ? AND tenant_id = ?");
        st.bindAll(std::string(session->as_string()), e.tenantId);
        if (!st.step()) return;
        auto channelId = st.int64(0);
        OutboundReply reply{std::string(session->as_string()), st.text(1), std::string(content->as_string())};
        auto channel = loadChannel(*db, e.tenantId, channelId);
        // A channel whose kind differs from the event's channel field sends nothing.
        if (!channel || channel->kind != kind->as_string()) return;
        if (!channel->enabled) return; // a disabled channel sends nothing
        provider->send(*db, *channel, reply);
    };
    // Both events share one handler, which holds services by reference.
    services.events.subscribe("agent.replied", handler);
    services.events.subscribe("ai.replied", handler);
}

} // namespace qvo::channels

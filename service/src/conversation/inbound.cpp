/*
 * Feeds a message from an outside channel into the engine within one change. It reuses the
 * sender's newest open conversation on that channel, or passes admission and opens a new one. It
 * then screens the text against the tenant's sensitive words and hands it to the engine as a
 * visitor message. The result reports the conversation, whether it was opened, its status
 * afterwards, and whether words or quota refused the message.
 */
#include "conversation/inbound.h"

#include "billing/orders.h"
#include "billing/quotas.h"
#include "conversation/domain.h"
#include "quality/sensitive_words.h"
#include "util/time.h"

#include <sodium.h>

namespace qvo::conversation {

namespace {
// Sixteen random bytes from libsodium become 32 hex digits, giving ids such as "email:7:" followed
// by those digits.
std::string newChannelConversationId(const std::string& kind, std::int64_t channelId) {
    unsigned char raw[16];
    randombytes_buf(raw, sizeof raw);
    char hex[33];
    sodium_bin2hex(hex, sizeof hex, raw, sizeof raw);
    return kind + ":" + std::to_string(channelId) + ":" + hex;
}
} // namespace

InboundResult receiveInbound(Services& services, const InboundMessage& in) {
    if (!services.conversationEngine) throw std::runtime_error("the conversation engine is not started");
    const auto& state = *services.conversationEngine;
    auto db = services.db.acquire();
    InboundResult result;
    runChange(*db, services, [&](store::Connection& c, Outbox& out) {
        std::string id;
        {
            auto st = c.prepare("SELECT id FROM conversations WHERE tenant_id = ? AND channel_id = ? AND client_id = ? "
                                "AND status <> 'closed' ORDER BY created_at DESC LIMIT 1");
            st.bindAll(in.tenantId, in.channelId, in.externalUser);
            if (st.step()) id = st.text(0);
        }
        if (id.empty()) {
            // Quota is checked only when a conversation must be opened; an already open
            // conversation takes the message regardless.
            if (!billing::admitConversation(c, in.tenantId, billing::nowOf(services))) {
                result.overQuota = true;
                return;
            }
            id = newChannelConversationId(in.kind, in.channelId);
            const std::string name = in.customerName.empty() ? in.externalUser : in.customerName;
            // New conversations start in the ai status. The stored name is cut to 64 bytes, while
            // the event carries it whole.
            c.exec("INSERT INTO conversations (id, tenant_id, channel_id, source, status, client_id, customer_name, "
                   "customer_phone, lang, bot_id, created_at) VALUES (?, ?, ?, ?, 'ai', ?, ?, '', 'zh', 0, ?)",
                   id, in.tenantId, in.channelId, in.kind, in.externalUser, name.substr(0, 64), util::nowUtc());
            result.created = true;
            out.event(events::make(in.tenantId, "session.created",
                                   {{"session_id", id}, {"channel", in.kind}, {"channel_id", in.channelId},
                                    {"client_id", in.externalUser}, {"customer_name", name}}));
        }
        auto conv = findConversation(c, in.tenantId, id);
        if (!conv) throw std::runtime_error("conversation vanished: " + id);
        result.conversationId = id;
        // The check comes after opening, so a blocked first message still leaves a new
        // conversation and `created` set.
        if (quality::blockedWord(c, in.tenantId, in.text)) {
            result.blocked = true;
            result.status = conv->status;
            return;
        }
        NewMessage msg;
        msg.sender = "customer";
        msg.content = in.text;
        msg.mediaType = in.mediaType.empty() ? "text" : in.mediaType;
        msg.mediaUrl = in.mediaUrl;
        msg.fileName = in.fileName;
        Engine engine(c, services.hub, out);
        engine.visitorMessage(*conv, msg, state.pipeline);
        result.status = conv->status;
    });
    return result;
}

} // namespace qvo::conversation

#pragma once
// The one road by which a message from outside the web chat (a messaging platform, e-mail, a shop's
// buyer) enters the conversation engine: it finds or opens the identity's conversation on its
// channel and hands the message to the engine, the same way as a web visitor's message (stored,
// passed to agents, answered by the pipeline).
//
// Replies leave through domain events: "agent.replied" (an agent's message) and "ai.replied" (the
// pipeline's answer), each carrying `session_id`, `channel` (the kind) and `content`; the channel
// that owns the conversation subscribes and sends them out through its platform's provider.
#include <cstdint>
#include <string>

namespace qvo {
struct Services;
}

namespace qvo::conversation {

struct InboundMessage {
    std::int64_t tenantId = 0;
    std::int64_t channelId = 0;   // the receiving channel (> 0)
    std::string kind;             // the channel's kind: "wechat_mp", "email", "shop", …
    std::string externalUser;     // the platform's id of the sender (openid, e-mail address, buyer id)
    std::string customerName;     // shown in the workbench; the external id when empty
    std::string text;
    std::string mediaType = "text";
    std::string mediaUrl;
    std::string fileName;
};

struct InboundResult {
    std::string conversationId; // "kind:channelId:…"
    bool created = false;       // a new conversation was opened for it
    std::string status;         // the conversation's status after the message (ai, waiting, active)
    bool blocked = false;       // refused by the tenant's sensitive words (stored nowhere, answered by no one)
    // No conversation opened: the plan's monthly conversations and the pack credit are spent (the same
    // admission as a web visitor's); the message is stored nowhere. Callers answer with billing::kSessionsSpent.
    bool overQuota = false;
};

// Runs in its own transaction; publishes "session.created" (when opened) and "message.received".
InboundResult receiveInbound(Services& services, const InboundMessage& message);

} // namespace qvo::conversation

#pragma once
// Replies leave for the customer's platform through one provider per platform kind. This service ships
// the sandbox providers, which record each reply in channel_outbox instead of calling the platform;
// e-mail replies are queued there and sent over SMTP by the mailbox job. Messages the service starts
// itself (timed pushes) go out at once through the same providers, with the outcome recorded.
#include "channels/channel.h"

#include <memory>
#include <string>

namespace qvo {
struct Services;
}
namespace qvo::store {
class Connection;
}

namespace qvo::channels {

struct OutboundReply {
    std::string conversationId;
    std::string recipient; // the customer's id on the platform (openid, user id, phone, e-mail address)
    std::string content;
    std::string subject; // e-mail outside a thread: the subject line (else a reply subject)
};

struct PushResult {
    bool sent = false;
    std::string error; // why it did not go out
};

class ReplyProvider {
public:
    virtual ~ReplyProvider() = default;
    virtual std::string name() const = 0;
    // Sends (or, for a sandbox, records) one reply; throws on failure.
    virtual void send(store::Connection& db, const Channel& channel, const OutboundReply& reply) = 0;
    // Sends one message now and records it with its outcome; a failure is answered, not thrown.
    virtual PushResult sendNow(Services& services, store::Connection& db, const Channel& channel,
                               const OutboundReply& reply) = 0;
};

// The provider for a channel kind; null for kinds whose replies do not leave the service (web, api …).
ReplyProvider* providerFor(const std::string& kind);

// A message the service starts to a customer on the tenant's channel (a timed push): through the
// channel kind's provider at once. A disabled channel or a kind without a provider sends nothing and
// says why.
PushResult pushNow(Services& services, store::Connection& db, const Channel& channel, const OutboundReply& reply);

// Subscribes to agent and AI replies and sends those of platform conversations out.
void startReplyDelivery(Services& services);

} // namespace qvo::channels

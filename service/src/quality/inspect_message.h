#pragma once
// Real-time inspection of a message as it is stored: called by the conversation engine inside the
// change that stores the message, so the record commits (or rolls back) with it and the alert goes
// out through the same outbox, after the commit.

#include <cstdint>

namespace qvo::store {
class Connection;
}
namespace qvo::conversation {
class Outbox;
struct Conversation;
struct NewMessage;
} // namespace qvo::conversation

namespace qvo::quality {

// Inspects a customer's message (direction "in"; the alert goes to the conversation's owner) or an
// agent's (direction "out", when the tenant checks agents too; the alert goes to that agent). Bot
// and system lines, empty text and tenants with inspection off are passed over. Only hits are
// stored. Returns true on a hit.
bool inspectMessage(store::Connection& db, conversation::Outbox& out, const conversation::Conversation& conv,
                    std::int64_t messageId, const conversation::NewMessage& msg);

} // namespace qvo::quality

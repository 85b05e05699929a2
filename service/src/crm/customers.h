#pragma once
// One customer per real person: every conversation is attached to a customer through the identity it
// came with (web visitor id, channel user), and a phone number or e-mail address that turns up in a
// conversation joins the customer that already has it. Every function is scoped to the tenant given.
#include "store/database.h"

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvo::crm {

// The customer of a conversation, attaching it first when it is not yet attached; nullopt when the
// conversation is not the tenant's. An attached conversation costs one read; attaching runs in a
// transaction of its own (joins an outer one).
std::optional<std::int64_t> customerOfSession(store::Connection& db, std::int64_t tenantId, const std::string& sessionId);

// The customer holding an identity (kind "client", "channel", "email" or "phone"; channel 0 where the
// identity is not bound to one channel), or nullopt.
std::optional<std::int64_t> identityOwner(store::Connection& db, std::int64_t tenantId, const std::string& kind,
                                          std::int64_t channelId, const std::string& ref);

// Attaches a phone number ("phone") or e-mail address ("email") to the conversation's customer. When
// another customer of the tenant already has it, the conversation's customer is merged into that one.
// Answers the customer that holds the contact afterwards.
std::optional<std::int64_t> linkContact(store::Connection& db, std::int64_t tenantId, const std::string& sessionId,
                                        const std::string& kind, const std::string& value);

// Phone numbers and e-mail addresses written in a message text.
struct Contacts {
    std::vector<std::string> phones;
    std::vector<std::string> emails;
};
Contacts contactsIn(const std::string& text);

// Moves identities, conversations, tickets, deals and tags of the sources to the target, then removes
// the sources; all or nothing. Throws 404 when the target or a source is not the tenant's customer and
// 400 when a source is the target. Answers how many customers were merged.
std::int64_t mergeCustomers(store::Connection& db, std::int64_t tenantId, std::int64_t targetId,
                            const std::vector<std::int64_t>& sourceIds);

// Detaches an identity (with the conversations that came through it) into a new customer of its own.
// Answers the new customer's id. Throws 404 when the identity is not the customer's.
std::int64_t unlinkIdentity(store::Connection& db, std::int64_t tenantId, std::int64_t customerId,
                            std::int64_t identityId);

// Tags are kept as a JSON array of texts.
std::vector<std::string> tagsOf(store::Connection& db, std::int64_t tenantId, std::int64_t customerId);

bool isLifecycle(const std::string& value);

// The workbench's list badges, keyed by conversation id, for the listed conversations of the tenant:
// {tags, merged, sources, lifecycle} of the customer each conversation belongs to, so a visit of a person
// known from another channel or identity shows as returning. A conversation not yet attached to a
// customer answers for its own web visitor id. Ids of other tenants and unknown ids are left out.
boost::json::object customerBriefs(store::Connection& db, std::int64_t tenantId, const std::vector<std::string>& ids);

} // namespace qvo::crm

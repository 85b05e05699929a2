#pragma once
// A tenant's quotas come from its plan: seats, channels, conversations per month (then bought pack
// credit) and knowledge entries. A tenant without a plan (created before plans existed) keeps the
// generous defaults it had.
#include "store/database.h"

#include <boost/json.hpp>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>

namespace qvo::billing {

struct Quota {
    bool hasPlan = false;
    std::string planCode;
    std::string planName;
    std::optional<std::string> expireAt; // empty: never expires
    std::int64_t maxAgents = 5;
    std::int64_t maxChannels = 50;
    std::int64_t maxSessions = 0; // per month; 0: unlimited
    std::int64_t kbLimit = 0;     // 0: unlimited (tenants without a plan only)
    std::int64_t sessionCredit = 0;
};

Quota quotaOf(store::Connection& db, std::int64_t tenantId);

enum class Resource { agents, channels, kb };

// Throws http 403 with a message naming the limit when one more of the resource would exceed the plan.
// `used` is what the tenant has now.
void requireRoom(store::Connection& db, std::int64_t tenantId, Resource resource, std::int64_t used);
// requireRoom for one more knowledge entry, counting the tenant's entries itself.
void requireKnowledgeRoom(store::Connection& db, std::int64_t tenantId);

// Conversations the tenant opened this month (UTC), from the first of the month of `now`.
std::int64_t sessionsThisMonth(store::Connection& db, std::int64_t tenantId, std::time_t now);

// Admits one more conversation this month: within the plan's monthly conversations, or else by using
// one conversation of pack credit. False when both are spent (the caller answers with the message).
bool admitConversation(store::Connection& db, std::int64_t tenantId, std::time_t now);
inline constexpr const char* kSessionsSpent = "本月会话额度已用完，请升级套餐或购买对话加量包";

// The Subscription summary of GET /billing/usage (without the user fields).
boost::json::object subscriptionSummary(store::Connection& db, std::int64_t tenantId, std::time_t now);

} // namespace qvo::billing

#pragma once
// Where a queued conversation goes. Two parts, decided once when the conversation enters the queue and
// kept with it (tables queue_groups and queue_tags), so the workbench list, the socket notices, the
// automatic acceptance, the accept check and the recommendation all read the same decision:
//  - the agent groups of its channel: only their members are offered the conversation (a channel without
//    groups, or whose groups were all removed or switched off, offers it to the whole tenant);
//    administrators oversee every conversation of their tenant and may still see and accept it;
//  - its labels, which agents' skills are matched against: the source code and channel kind, the
//    channel's name, and every skill word of the tenant's agents that the customer wrote or that the
//    hand-over's keywords name ("售后", "投诉", …). A skill naming a channel code ("wechat", "line")
//    matches by source and kind only, never by words in the text.
#include "conversation/records.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvo::store {
class Connection;
}

namespace qvo::conversation {

struct QueueRoute {
    std::vector<std::int64_t> groupIds; // empty: offered to the whole tenant
    std::vector<std::string> tags;      // lower-cased (ASCII) labels
    bool restricted() const { return !groupIds.empty(); }
};

// The decision for a conversation entering the queue; `handOverDetail` is the hand-over's JSON detail
// ({"detail": …, "keywords": […]}) or empty.
QueueRoute decideQueueRoute(store::Connection& db, const Conversation& conv, const std::string& handOverDetail);
// Replaces the stored decision of the conversation.
void storeQueueRoute(store::Connection& db, const Conversation& conv, const QueueRoute& route);
QueueRoute loadQueueRoute(store::Connection& db, std::int64_t tenantId, std::string_view conversationId);
// A customer message while queued may name more skills: they are added to the stored labels.
void noteQueuedText(store::Connection& db, const Conversation& conv, const std::string& text);

// The agent group of each user (nothing for users without one), read once for a set of users.
std::vector<std::optional<std::int64_t>> groupsOf(store::Connection& db, std::int64_t tenantId,
                                                  const std::vector<std::int64_t>& userIds);
// Whether a user in `groupId` is offered the conversation (notified, assigned automatically).
bool offered(const QueueRoute& route, std::optional<std::int64_t> groupId);
// Whether the user may accept it: administrators always, others when offered.
bool mayAccept(store::Connection& db, std::int64_t tenantId, std::string_view conversationId, std::int64_t userId,
               std::string_view role);
// Who hears of a restricted queued conversation on the socket: its groups' members and the
// administrators (who list every queued conversation).
std::vector<std::int64_t> queueAudience(store::Connection& db, std::int64_t tenantId, const QueueRoute& route);

// SQL condition on conversation alias `c`: the user bound to its one `?` is offered the conversation.
extern const char* const kOfferedSql;
// SQL expression (1 or 0) on conversation alias `c`: the user bound to its one `?` has a skill among
// the conversation's labels.
extern const char* const kSkillMatchSql;

// Exposed for tests: the skill words of `skills` that `text` contains (ASCII words only on word
// boundaries, so "line" is not found in "online"; channel codes never).
std::vector<std::string> skillWordsIn(const std::vector<std::string>& skills, std::string_view text);

} // namespace qvo::conversation

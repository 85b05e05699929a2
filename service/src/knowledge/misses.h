#pragma once
// Questions the knowledge could not answer: recorded by the answer pipeline, completed with the
// agent's answer when an agent replies in that conversation, and turned into entries by an admin.
#include <cstdint>
#include <string>
#include <string_view>

namespace qvo::store {
class Connection;
}

namespace qvo::knowledge {

void recordMiss(store::Connection &db, std::int64_t tenantId, std::string_view conversationId,
                std::string_view question, std::string_view modelAnswer = {});
// The agent's first text reply after a miss becomes that miss's reference answer.
void noteAgentAnswer(store::Connection &db, std::int64_t tenantId, std::string_view conversationId,
                     std::string_view answer);

// Shown instead of an answer on an entry made from a miss nobody answered; such entries are
// created disabled so that it never reaches a visitor.
inline constexpr std::string_view kAnswerToBeWritten = "待补充答案";

// Writes an entry learned from visitors' questions (category "默认"); without an answer it is created
// disabled with kAnswerToBeWritten. Marks the tenant's pending misses with that question as learned.
// Call inside a transaction.
struct ResolvedMiss;
ResolvedMiss writeLearnedEntry(store::Connection &db, std::int64_t tenantId, const std::string &question,
                               const std::string &answer);

struct ResolvedMiss {
    std::int64_t entryId = 0;
    bool active = false;
};
// Writes an entry from the miss (the agent's answer, else the model's, else a disabled entry) and
// marks it and every other pending miss with the same question as learned. Throws http errors: 404
// for an unknown miss, 409 for one already handled.
ResolvedMiss resolveMiss(store::Connection &db, std::int64_t tenantId, std::int64_t missId);

} // namespace qvo::knowledge

/*
 * Applies a tenant's inspection rules, and its own flag words, to one message as it is stored.
 * inspectText gives the built-in verdict, and flaggedWords can raise a customer's message to at
 * least flag. Only on a hit is a quality_records row written and an alert queued for one agent on
 * the outbox.
 */
#include "quality/inspect_message.h"

#include "conversation/outbox.h"
#include "conversation/records.h"
#include "quality/rules.h"
#include "quality/sensitive_words.h"
#include "store/database.h"
#include "util/time.h"

#include <algorithm>
#include <optional>

namespace qvo::quality {
namespace json = boost::json;

bool inspectMessage(store::Connection& db, conversation::Outbox& out, const conversation::Conversation& conv,
                    std::int64_t messageId, const conversation::NewMessage& msg) {
    const bool fromCustomer = msg.sender == "customer";
    // Only customer and agent messages with text go on; other senders and empty content return
    // false.
    if ((!fromCustomer && msg.sender != "agent") || msg.content.empty()) return false;

    const Rules rules = loadRules(db, conv.tenantId);
    Verdict verdict;
    // The verdict stays at none when inspection is off, or for an agent's message when self-check
    // is off.
    if (rules.enabled && (fromCustomer || rules.agentSelfCheck)) verdict = inspectText(msg.content, rules);
    // The tenant's own flag words are recorded whether or not the built-in inspection is on.
    if (fromCustomer) {
        auto words = flaggedWords(db, conv.tenantId, msg.content);
        if (!words.empty()) {
            // Raises the level to flag but never lowers a block. For example, a watch scored 35
            // becomes a flag at 60, while a block at 90 keeps 90.
            if (verdict.level < Level::flag) verdict.level = Level::flag;
            verdict.score = std::max(verdict.score, 60); // the flag band's floor
            std::string listed;
            for (const auto& w : words) {
                verdict.tags.push_back("敏感词");
                listed += (listed.empty() ? "" : "、") + w;
            }
            // std::unique drops only adjacent duplicates: it collapses the "敏感词" entries just
            // pushed, including one already last in the list.
            verdict.tags.erase(std::unique(verdict.tags.begin(), verdict.tags.end()), verdict.tags.end());
            verdict.note += (verdict.note.empty() ? "" : "；") + std::string("敏感词：") + listed;
        }
    }
    if (!verdict.hit()) return false;

    json::array tags;
    for (const auto& t : verdict.tags) tags.emplace_back(t);
    const std::string_view level = levelName(verdict.level);
    db.exec("INSERT INTO quality_records (tenant_id, session_id, message_id, direction, level, score, tags, "
            "content, note, created_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
            conv.tenantId, conv.id, messageId, fromCustomer ? "in" : "out", level, verdict.score, json::serialize(tags),
            msg.content, verdict.note, util::nowUtc());

    // A customer's message alerts the agent in charge; an agent's message alerts its author. The
    // topic carries the conversation's tenant, so the alert cannot leave it.
    const std::optional<std::int64_t> recipient = fromCustomer ? conv.ownerId : msg.agentId;
    // With no owner, or no agentId on an agent's message, the record is still stored but no alert
    // is sent.
    if (recipient) {
        out.toAgent(conv.tenantId, *recipient,
                    json::object{{"type", "quality_alert"},
                                 {"session_id", conv.id},
                                 {"sender", fromCustomer ? "customer" : "agent"},
                                 {"level", level},
                                 {"score", verdict.score},
                                 {"tags", std::move(tags)},
                                 {"note", verdict.note},
                                 {"content", msg.content}});
    }
    return true;
}

} // namespace qvo::quality

#include "quality/inspect_message.h"

#include "conversation/outbox.h"
#include "conversation/records.h"
#include "quality/rules.h"
#include "store/database.h"
#include "util/time.h"

#include <optional>

namespace qvo::quality {
namespace json = boost::json;

bool inspectMessage(store::Connection& db, conversation::Outbox& out, const conversation::Conversation& conv,
                    std::int64_t messageId, const conversation::NewMessage& msg) {
    const bool fromCustomer = msg.sender == "customer";
    if ((!fromCustomer && msg.sender != "agent") || msg.content.empty()) return false;

    const Rules rules = loadRules(db, conv.tenantId);
    if (!rules.enabled || (!fromCustomer && !rules.agentSelfCheck)) return false;
    const Verdict verdict = inspectText(msg.content, rules);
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

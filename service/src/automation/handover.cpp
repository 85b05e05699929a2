/*
 * Stores and reads hand-over records for a tenant's conversations. recordHandOver builds a JSON
 * snapshot with conversationSnapshot, serialises it, and inserts it in one row with the trigger
 * and its detail. latestHandOvers reads rows back newest first and parses each stored snapshot
 * again. Every query filters by tenant as well as by session.
 */
#include "automation/handover.h"

#include "store/database.h"

#include <algorithm>

namespace qvo::automation {
namespace json = boost::json;

namespace {
// Cap on the messages copied into a snapshot; older messages are left out.
constexpr int kSnapshotMessages = 20;
}

json::object conversationSnapshot(store::Connection& db, std::int64_t tenantId, const std::string& sessionId) {
    json::object snap{{"session_id", sessionId}};
    auto conv = db.prepare("SELECT customer_name, customer_phone, source, lang, bot_id, status, created_at "
                           "FROM conversations WHERE id = ? AND tenant_id = ?");
    conv.bindAll(sessionId, tenantId);
    // If no conversation row matches the session and tenant, the snapshot carries only session_id
    // and whatever messages are found.
    if (conv.step()) {
        snap["customer_name"] = conv.text(0);
        snap["customer_phone"] = conv.text(1);
        snap["channel"] = conv.text(2);
        snap["lang"] = conv.text(3);
        snap["bot_id"] = conv.int64(4);
        snap["status_before"] = conv.text(5);
        snap["started_at"] = conv.text(6);
    }
    json::array messages;
    // Newest first with LIMIT picks the latest 20, and the later reverse puts them oldest first.
    // Example: 25 messages with ids 1..25 give ids 6..25 in ascending order.
    auto st = db.prepare("SELECT sender, content, file_name, created_at FROM messages "
                         "WHERE conversation_id = ? AND tenant_id = ? ORDER BY id DESC LIMIT ?");
    st.bindAll(sessionId, tenantId, kSnapshotMessages);
    while (st.step()) {
        // A message with empty content shows its file name instead.
        messages.push_back(json::object{{"sender", st.text(0)},
                                        {"content", st.textView(1).empty() ? st.text(2) : st.text(1)},
                                        {"created_at", st.text(3)}});
    }
    std::reverse(messages.begin(), messages.end());
    snap["messages"] = std::move(messages);
    return snap;
}

void recordHandOver(store::Connection& db, std::int64_t tenantId, const std::string& sessionId, const HandOver& why) {
    // The snapshot is built while the call's arguments are evaluated, before the insert runs;
    // created_at is the database's current time, to the second.
    db.exec("INSERT INTO handover_records (tenant_id, session_id, trigger_type, trigger_detail, context_snapshot, "
            "created_at) VALUES (?, ?, ?, ?, ?, strftime('%Y-%m-%dT%H:%M:%S', 'now'))",
            tenantId, sessionId, why.trigger, why.detail,
            json::serialize(conversationSnapshot(db, tenantId, sessionId)));
}

json::array latestHandOvers(store::Connection& db, std::int64_t tenantId, std::int64_t limit) {
    // Records created in the same second are ordered by id, newest first.
    auto st = db.prepare("SELECT id, created_at, session_id, trigger_type, trigger_detail, context_snapshot "
                         "FROM handover_records WHERE tenant_id = ? ORDER BY created_at DESC, id DESC LIMIT ?");
    st.bindAll(tenantId, limit);
    json::array items;
    while (st.step()) {
        boost::system::error_code ec;
        auto snapshot = json::parse(st.textView(5), ec);
        // A stored snapshot that fails to parse becomes an empty object, so one damaged row does
        // not fail the whole list.
        if (ec) snapshot = json::object{};
        items.push_back(json::object{{"id", st.int64(0)},
                                     {"created_at", st.text(1)},
                                     {"session_id", st.text(2)},
                                     {"trigger_type", st.text(3)},
                                     {"trigger_detail", st.text(4)},
                                     {"context_snapshot", std::move(snapshot)}});
    }
    return items;
}

} // namespace qvo::automation

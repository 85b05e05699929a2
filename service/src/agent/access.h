#pragma once
// Checks shared by the workbench calls.
#include "conversation/queue_routing.h"
#include "conversation/records.h"
#include "http/error.h"
#include "http/request_context.h"
#include "store/database.h"

namespace qvo::conversation {

// The conversation of the caller's tenant, or 404.
inline Conversation requireConversation(store::Connection& db, std::int64_t tenantId, const std::string& id) {
    auto conv = findConversation(db, tenantId, id);
    if (!conv) http::notFound("会话不存在");
    return *conv;
}

inline bool isSeated(store::Connection& db, const Conversation& conv, std::int64_t userId) {
    return db.scalarInt("SELECT 1 FROM participants WHERE conversation_id = ? AND tenant_id = ? AND user_id = ?",
                        conv.id, conv.tenantId, userId)
        .has_value();
}

// An agent reads a conversation that its workbench lists: queued and offered to it, owned by it, one it
// sits in now, or a closed one it sat in. Administrators read all of their tenant's.
inline bool inAgentsList(store::Connection& db, const http::Identity& me, const std::string& id) {
    static const std::string sql =
        std::string("SELECT 1 FROM conversations c WHERE c.id = ? AND c.tenant_id = ? AND ((c.status = 'waiting' AND ") +
        kOfferedSql +
        ") OR c.owner_id = ? OR EXISTS (SELECT 1 FROM participants p WHERE p.conversation_id = c.id "
        "AND p.tenant_id = c.tenant_id AND p.user_id = ? AND (p.ended_at IS NULL OR c.status = 'closed')))";
    return db.scalarInt(sql, id, me.tenantId, me.userId, me.userId, me.userId).has_value();
}

} // namespace qvo::conversation

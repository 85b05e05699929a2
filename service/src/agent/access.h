#pragma once
// Checks shared by the workbench calls.
#include "conversation/records.h"
#include "http/error.h"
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

} // namespace qvo::conversation

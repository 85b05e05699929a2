#pragma once
// The conversation checks of the workbench's customer calls.
#include "agent/access.h"
#include "http/request_context.h"

namespace qvo::crm {

// The conversation is the tenant's (else 404) and the caller may read it (agents: the ones their list
// shows, else 403).
inline void requireReadableSession(http::RequestContext& ctx, const std::string& id) {
    auto& db = ctx.db();
    if (!db.scalarInt("SELECT 1 FROM conversations WHERE id = ? AND tenant_id = ?", id, ctx.tenantId()))
        http::notFound("会话不存在");
    if (ctx.role() == "agent" && !conversation::inAgentsList(db, ctx.identity(), id))
        http::forbidden("该会话不在你的会话列表中");
}

} // namespace qvo::crm

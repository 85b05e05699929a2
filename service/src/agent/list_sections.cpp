#include "agent/list_sections.h"

#include "conversation/queue_routing.h"
#include "conversation/records.h"

#include <array>

namespace qvo::conversation {

namespace {

std::string tenantSectionSql(const char* where, const std::string& order) {
    return std::string("SELECT ") + kConversationColumns + " FROM conversations c WHERE c.tenant_id = ? AND " + where +
           " ORDER BY " + order;
}

// The caller's seats are the outer loop. SQLite would rather walk a section index of the tenant's
// conversations and is kept from it by CROSS JOIN, which it never reorders; PostgreSQL has no CROSS JOIN
// with a join condition and plans by its statistics, so it gets a plain JOIN.
std::string seatSectionSql(const char* where, const std::string& order, store::Engine engine) {
    return std::string("SELECT ") + kConversationColumns + " FROM participants p " +
           (engine == store::Engine::sqlite ? "CROSS JOIN" : "JOIN") +
           " conversations c ON c.id = p.conversation_id AND c.tenant_id = p.tenant_id"
           " WHERE p.tenant_id = ? AND p.user_id = ? AND " +
           where + " ORDER BY " + order;
}

const std::string kLimit = " LIMIT " + std::to_string(kClosedListed);

void appendSection(std::string& out, bool& first, store::Connection& db, const std::string& sql,
                   const http::Identity& me, bool seatedOnly) {
    auto st = db.prepare(sql);
    if (seatedOnly) st.bindAll(me.userId, me.tenantId, me.userId);
    else st.bindAll(me.userId, me.tenantId);
    while (st.step()) {
        if (!first) out += ',';
        first = false;
        appendConversationRecord(out, st);
    }
}

} // namespace

const std::string& listSectionSql(ListSection section, bool seatedOnly, store::Engine engine) {
    // Built once: the statement cache is keyed by the SQL text.
    static const std::string waiting = tenantSectionSql("c.status = 'waiting'", "c.queued_at, c.rowid");
    // An agent's queue holds the conversations offered to it (its channel's groups decide).
    static const std::string waitingOffered =
        tenantSectionSql((std::string("c.status = 'waiting' AND ") + kOfferedSql).c_str(), "c.queued_at, c.rowid");
    static const std::string activeAll =
        tenantSectionSql("c.status = 'active'", "c.last_message_at DESC, c.rowid DESC");
    static const std::string closedAll =
        tenantSectionSql("c.status = 'closed'", "c.ended_at DESC, c.rowid DESC" + kLimit);
    // Open seats are few (what the agent serves now); they are sorted by last message per request.
    static const std::array<std::string, 2> activeSeated = {
        seatSectionSql("p.ended_at IS NULL AND c.status = 'active'", "c.last_message_at DESC, c.rowid DESC",
                       store::Engine::sqlite),
        seatSectionSql("p.ended_at IS NULL AND c.status = 'active'", "c.last_message_at DESC, c.rowid DESC",
                       store::Engine::postgres)};
    // Ended seats in index order, newest first: the walk stops after the rows it returns.
    static const std::array<std::string, 2> closedSeated = {
        seatSectionSql("p.ended_at IS NOT NULL AND c.status = 'closed'", "p.ended_at DESC, p.rowid DESC" + kLimit,
                       store::Engine::sqlite),
        seatSectionSql("p.ended_at IS NOT NULL AND c.status = 'closed'", "p.ended_at DESC, p.rowid DESC" + kLimit,
                       store::Engine::postgres)};
    const std::size_t e = engine == store::Engine::sqlite ? 0 : 1;
    switch (section) {
    case ListSection::waiting: return seatedOnly ? waitingOffered : waiting;
    case ListSection::active: return seatedOnly ? activeSeated[e] : activeAll;
    case ListSection::closed: return seatedOnly ? closedSeated[e] : closedAll;
    }
    return waiting;
}

std::string workbenchListJson(store::Connection& db, const http::Identity& me) {
    // Administrators see every active and closed conversation of the tenant; agents those they sit in.
    const bool seatedOnly = me.role != "admin";
    std::string body;
    body.reserve(48 * 1024);
    body += '[';
    bool first = true;
    // One snapshot for the three sections, so a conversation that changes state meanwhile is listed once.
    db.readSnapshot([&] {
        const auto engine = db.engine();
        appendSection(body, first, db, listSectionSql(ListSection::waiting, seatedOnly, engine), me, seatedOnly);
        appendSection(body, first, db, listSectionSql(ListSection::active, seatedOnly, engine), me, seatedOnly);
        appendSection(body, first, db, listSectionSql(ListSection::closed, seatedOnly, engine), me, seatedOnly);
    });
    body += ']';
    return body;
}

} // namespace qvo::conversation

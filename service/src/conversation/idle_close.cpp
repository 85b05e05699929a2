/*
 * Finds conversations that have sat idle too long and closes each one through the engine in a
 * transaction of its own. One query lists waiting and active candidates together with the moment
 * their idle time began. Waiting ones consult the tenant's settings, read once per tenant, for
 * whether closing is on and after how many minutes; active ones use the fixed limit. Each is
 * re-read before closing.
 */
#include "conversation/idle_close.h"

#include "conversation/domain.h"
#include "conversation/engine.h"
#include "services.h"
#include "util/time.h"

#include <map>

namespace qvo::conversation {

namespace {

// Takes the minutes as a numeric string or an integer. An unparsable string, another type, zero or
// a negative value gives the default, and larger values are capped at a day. Examples: "90" gives
// 90, 5000 gives 1440, "-5" gives 60.
int queuedIdleMinutes(const boost::json::object& settings) {
    auto* v = settings.if_contains("waiting_idle_close_minutes");
    std::int64_t minutes = 0;
    if (v && v->is_string() && !v->as_string().empty()) {
        try {
            minutes = std::stoll(std::string(v->as_string()));
        } catch (...) {
        }
    } else if (v && v->is_int64()) {
        minutes = v->as_int64();
    }
    return minutes > 0 ? static_cast<int>(std::min<std::int64_t>(minutes, 1440)) : kDefaultQueuedIdleMinutes;
}

struct Candidate {
    std::string id;
    std::int64_t tenantId;
    std::string status;
    std::string idleSince;
};

} // namespace

int closeIdleConversations(Services& services, jobs::TimePoint now) {
    const std::time_t nowSeconds = std::chrono::system_clock::to_time_t(now);
    const std::string nowText = util::formatUtc(nowSeconds);
    auto db = services.db.acquire();

    // Queued: idle since the visitor's last message, or since queueing when it wrote none after.
    // Accepted: idle since the last message of anyone.
    std::vector<Candidate> candidates;
    {
        auto st = db->prepare(
            "SELECT c.id, c.tenant_id, c.status, "
            "CASE WHEN c.status = 'waiting' THEN COALESCE((SELECT MAX(m.created_at) FROM messages m "
            "  WHERE m.conversation_id = c.id AND m.sender = 'customer' AND m.created_at > c.queued_at), c.queued_at) "
            "ELSE COALESCE(c.last_message_at, c.accepted_at, c.created_at) END AS idle_since "
            "FROM conversations c WHERE c.status IN ('waiting', 'active') AND (c.status = 'active' OR c.queued_at IS NOT NULL)");
        while (st.step())
            candidates.push_back({st.text(0), st.int64(1), st.text(2), st.text(3)});
    }
    std::map<std::int64_t, boost::json::object> settingsOf;
    int closed = 0;
    for (const auto& c : candidates) {
        int minutes = kActiveIdleMinutes;
        if (c.status == "waiting") {
            auto it = settingsOf.find(c.tenantId);
            if (it == settingsOf.end())
                it = settingsOf.emplace(c.tenantId, tenantSettings(*db, c.tenantId)).first;
            if (!settingOn(it->second, "waiting_idle_close_enabled"))
                continue;
            minutes = queuedIdleMinutes(it->second);
        }
        // Times are compared as text against a cutoff formatted the same way, so stored times must
        // sort as text in time order. Example: 60 minutes at 12:00 gives an 11:00 cutoff; idle
        // since 10:59 closes, idle since 11:30 waits.
        if (c.idleSince.empty() || c.idleSince > util::formatUtc(nowSeconds - minutes * 60))
            continue;
        runChange(*db, services, [&](store::Connection& conn, Outbox& out) {
            auto conv = findConversation(conn, c.tenantId, c.id);
            // Closing only when the status still matches the scan keeps a conversation that was
            // accepted or closed meanwhile from being acted on with stale data. Only successful
            // idleClose calls are counted.
            if (conv && conv->status == c.status && Engine(conn, services.hub, out).idleClose(*conv, nowText))
                ++closed;
        });
    }
    return closed;
}

} // namespace qvo::conversation

/*
 * Serves the workbench's agent-side dialogs straight from the database and the hub's connection
 * state, keeping nothing between calls. An agent's skills are read and replaced per tenant and
 * user as a sorted set without duplicates. The queue figures count waiting conversations by
 * source. The service level combines waiting and active counts with the agents the hub reports
 * online, averages how long queued conversations have waited, and raises an alert. The team status
 * lists every enabled staff member and shows those without a hub connection as offline.
 */
#include "agent/board_routes.h"

#include "admin/fields.h"
#include "conversation/domain.h"
#include "conversation/engine.h"
#include "providers/speech.h"
#include "services.h"
#include "util/time.h"

#include <algorithm>
#include <cmath>
#include <set>

namespace qvo::conversation {
namespace json = boost::json;
using http::Access;
using http::RequestContext;
using http::Verb;

namespace {

// Waiting longer than this on average, or queued with no free agent, raises the board's alert.
constexpr double kAlertWaitSeconds = 120;
// Checked on the raw array before trimming and before duplicates are dropped, so 51 entries are
// refused even if they reduce to one skill.
constexpr std::size_t kMaxSkills = 50;

// Sorted by the database; saveSkills answers with this list so the dialog sees exactly what was
// stored.
http::Response getSkills(RequestContext& ctx) {
    auto st = ctx.db().prepare("SELECT skill FROM agent_skills WHERE tenant_id = ? AND user_id = ? ORDER BY skill");
    st.bindAll(ctx.tenantId(), ctx.userId());
    json::array skills;
    while (st.step()) skills.push_back(json::value(st.text(0)));
    return http::json(json::object{{"skills", std::move(skills)}});
}

// Replaces the agent's whole list (the dialog always sends it whole).
http::Response saveSkills(RequestContext& ctx) {
    const auto* raw = ctx.bodyObject().if_contains("skills");
    if (!raw || !raw->is_array()) http::badRequest("skills 须为技能标签列表");
    if (raw->as_array().size() > kMaxSkills) http::badRequest("技能标签最多 50 个");
    // The set drops duplicates left after trimming and keeps the skills sorted: ["vip", " vip ",
    // ""] stores only "vip".
    std::set<std::string> skills;
    for (const auto& v : raw->as_array()) {
        if (!v.is_string()) http::badRequest("skills 须为技能标签列表");
        auto s = admin::trimmed(v.as_string());
        if (s.empty()) continue;
        if (providers::utf8Length(s) > 30) http::badRequest("技能标签最多 30 个字");
        skills.insert(s);
    }
    auto& db = ctx.db();
    // The delete and the inserts run as one transaction; an empty set leaves the agent with no
    // skills.
    db.transaction([&] {
        db.exec("DELETE FROM agent_skills WHERE tenant_id = ? AND user_id = ?", ctx.tenantId(), ctx.userId());
        for (const auto& s : skills)
            db.exec("INSERT INTO agent_skills (tenant_id, user_id, skill) VALUES (?, ?, ?)", ctx.tenantId(), ctx.userId(), s);
    });
    return getSkills(ctx);
}

// Example: 3 waiting from one source and 2 from another give total 5 and two keys in by_source; an
// empty queue gives total 0 and an empty object.
http::Response queue(RequestContext& ctx) {
    auto st = ctx.db().prepare("SELECT source, COUNT(*) FROM conversations WHERE tenant_id = ? AND status = 'waiting' "
                               "GROUP BY source");
    st.bindAll(ctx.tenantId());
    std::int64_t total = 0;
    json::object bySource;
    while (st.step()) {
        bySource[st.text(0)] = st.int64(1);
        total += st.int64(1);
    }
    return http::json(json::object{{"stats", json::object{{"total", total}, {"by_source", std::move(bySource)}}}});
}

http::Response serviceLevel(RequestContext& ctx) {
    auto& db = ctx.db();
    const auto tenant = ctx.tenantId();
    const auto waiting = db.scalarInt("SELECT COUNT(*) FROM conversations WHERE tenant_id = ? AND status = 'waiting'", tenant)
                             .value_or(0);
    const auto active = db.scalarInt("SELECT COUNT(*) FROM conversations WHERE tenant_id = ? AND status = 'active'", tenant)
                            .value_or(0);
    const auto online = onlineAgents(db, ctx.services.hub, tenant);
    // Seconds waited so far by the queued conversations.
    const auto now = util::nowUtc();
    double waitSum = 0;
    auto st = db.prepare("SELECT COALESCE(queued_at, created_at) FROM conversations WHERE tenant_id = ? AND status = 'waiting'");
    st.bindAll(tenant);
    // Reads "YYYY-MM-DDTHH:MM:SS" as UTC through timegm; text that does not yield all six fields
    // counts as 0.
    auto seconds = [](const std::string& t) {
        std::tm tm{};
        if (std::sscanf(t.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                        &tm.tm_sec) != 6)
            return 0.0;
        tm.tm_year -= 1900;
        tm.tm_mon -= 1;
        return static_cast<double>(timegm(&tm));
    };
    const double nowSeconds = seconds(now);
    while (st.step()) waitSum += std::max(0.0, nowSeconds - seconds(st.text(0)));
    // With nothing waiting the average is 0, not a division by zero.
    const double avgWait = waiting ? waitSum / static_cast<double>(waiting) : 0.0;
    // A free agent: online and serving no conversation.
    bool freeAgent = false;
    // One count query per online agent; an agent is free when it sits in no active conversation of
    // this tenant.
    for (auto id : online) {
        auto serving = db.scalarInt("SELECT COUNT(*) FROM participants p JOIN conversations c ON c.id = p.conversation_id "
                                    "WHERE p.user_id = ? AND c.tenant_id = ? AND c.status = 'active'",
                                    id, tenant)
                           .value_or(0);
        freeAgent = freeAgent || serving == 0;
    }
    // An empty queue never alerts. Otherwise the alert is raised by no free agent, or by an
    // average above 120 seconds: 2 waiting at 150 s on average alert even with a free agent.
    const bool alert = waiting > 0 && (!freeAgent || avgWait > kAlertWaitSeconds);
    // The average is rounded to one decimal: 93.47 becomes 93.5.
    return http::json(json::object{{"waiting_sessions", waiting},
                                   {"online_agents", static_cast<std::int64_t>(online.size())},
                                   {"active_sessions", active},
                                   {"avg_wait_seconds", std::round(avgWait * 10) / 10},
                                   {"alert", alert}});
}

// Each enabled agent and administrator, by id, with the nickname (or the username when the
// nickname is null or empty) and a count of active conversations.
http::Response teamStatus(RequestContext& ctx) {
    auto& db = ctx.db();
    const auto tenant = ctx.tenantId();
    auto connected = connectedAgents(db, ctx.services.hub, tenant);
    auto rows = db.queryJson("SELECT u.id AS user_id, COALESCE(NULLIF(u.nickname, ''), u.username) AS nickname, "
                             "(SELECT COUNT(*) FROM participants p JOIN conversations c ON c.id = p.conversation_id "
                             "WHERE p.user_id = u.id AND c.tenant_id = u.tenant_id AND c.status = 'active') AS "
                             "active_sessions FROM users u WHERE u.tenant_id = ? AND u.role IN ('agent', 'admin') AND "
                             "u.enabled = 1 ORDER BY u.id",
                             tenant);
    json::array out;
    for (auto& r : rows) {
        auto& o = r.as_object();
        const auto id = o.at("user_id").to_number<std::int64_t>();
        const bool on = std::find(connected.begin(), connected.end(), id) != connected.end();
        // Only members with a hub connection report their stored status; the rest show "offline"
        // whatever they last set.
        o["status"] = on ? agentStatus(db, id) : std::string("offline");
        out.push_back(std::move(o));
    }
    return http::json(json::object{{"items", std::move(out)}});
}

} // namespace

void registerBoardRoutes(Registry& registry) {
    const auto staff = Access::roles({"agent", "admin"});
    // Every route needs an agent or administrator; team status is for administrators alone.
    registry.addRoutes({
        {Verb::get, "/api/agent/skills", staff, getSkills, "the agent's skills"},
        {Verb::post, "/api/agent/skills", staff, saveSkills, "replace the agent's skills"},
        {Verb::get, "/api/agent/queue", staff, queue, "queued conversations by source"},
        {Verb::get, "/api/agent/service-level", staff, serviceLevel, "queue, agents online, waiting time and alert"},
        {Verb::get, "/api/agent/team-status", Access::roles({"admin"}), teamStatus, "every agent's state (administrators)"},
    });
}

} // namespace qvo::conversation

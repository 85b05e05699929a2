// Several agents on one conversation: the owner plus up to a tenant-set number of colleagues.
// Colleagues of the owner's group may join by themselves; anyone else is added by a seated
// agent or an administrator. Only the owner or an administrator removes colleagues.
#include "agent/access.h"
#include "conversation/domain.h"
#include "registry.h"

namespace qvo::conversation {
namespace json = boost::json;
using http::Access;
using http::RequestContext;
using http::Verb;

namespace {

// Looks up the user's group only within the given tenant, so an id from another tenant gives an
// empty result, just like a missing user; join treats an empty result on either side as not in the
// same group.
std::optional<std::int64_t> groupOf(store::Connection& db, std::int64_t tenantId, std::int64_t userId) {
    return db.scalarInt("SELECT group_id FROM users WHERE id = ? AND tenant_id = ?", userId, tenantId);
}

// Every handler answers with this shape: the seated members with their online flag, plus the
// tenant's colleague cap. After a change, the client gets the new seating without a second
// request.
json::object seatingAnswer(RequestContext& ctx, store::Connection& db, const Conversation& conv) {
    auto settings = tenantSettings(db, conv.tenantId);
    auto online = connectedAgents(db, ctx.services.hub, conv.tenantId);
    return json::object{{"members", membersJson(members(db, conv.tenantId, conv.id), online)},
                        {"max_colleagues", maxColleagues(settings)}};
}

// Counts only rows with role 'colleague', so the owner's own seat never counts against the cap. An
// empty result counts as zero.
std::int64_t colleagueCount(store::Connection& db, const Conversation& conv) {
    return db.scalarInt("SELECT COUNT(*) FROM participants WHERE conversation_id = ? AND role = 'colleague'", conv.id)
        .value_or(0);
}

// Every seat added here has the role 'colleague'. The owner row is never created in this file.
// joined_at is SQLite's current UTC time, written without a zone suffix.
void seat(store::Connection& db, const Conversation& conv, std::int64_t userId) {
    db.exec("INSERT INTO participants (conversation_id, tenant_id, user_id, role, joined_at) "
            "VALUES (?, ?, ?, 'colleague', strftime('%Y-%m-%dT%H:%M:%S', 'now'))",
            conv.id, conv.tenantId, userId);
}

// With a cap of 2 and two colleagues already seated, 2 >= 2 raises a conflict. Both addColleague
// and join call this just before seat, after their other checks.
void requireRoom(store::Connection& db, const Conversation& conv) {
    if (colleagueCount(db, conv) >= maxColleagues(tenantSettings(db, conv.tenantId))) {
        http::conflict("协作席已满，无法再加入");
    }
}

// Any agent or admin of the tenant may read the seating, whether or not they are seated.
http::Response participants(RequestContext& ctx) {
    auto& db = ctx.db();
    auto conv = requireConversation(db, ctx.tenantId(), ctx.pathParam("id"));
    return http::json(seatingAnswer(ctx, db, conv));
}

// Checks run in this order: the conversation is active, the caller is an admin or is seated, the
// target is an enabled agent or admin of the tenant, the target is not yet seated, and there is
// room. Only then is the target seated and sent a party_invited event.
http::Response addColleague(RequestContext& ctx) {
    const auto& me = ctx.identity();
    const std::int64_t userId = ctx.requireInt("user_id");
    auto& db = ctx.db();
    Conversation conv;
    // conv is filled inside the change and read again after runChange returns, so the answer is
    // built from the conversation loaded here.
    runChange(db, ctx.services, [&](store::Connection& c, Outbox& out) {
        conv = requireConversation(c, me.tenantId, ctx.pathParam("id"));
        if (conv.status != "active") http::conflict("只有进行中的会话可以邀请协作");
        // Admins may invite without holding a seat themselves.
        if (me.role != "admin" && !isSeated(c, conv, me.userId)) http::forbidden("只有在席坐席或管理员可以邀请同事");
        // A disabled user, a user of another role, or an id from another tenant all give the same
        // not-found answer as a missing id.
        auto target = c.queryOneJson("SELECT id FROM users WHERE id = ? AND tenant_id = ? AND enabled = 1 "
                                     "AND role IN ('agent', 'admin')",
                                     userId, me.tenantId);
        if (!target) http::notFound("同事不存在");
        // The duplicate check comes before requireRoom, so a target who is already seated gets
        // "already seated" even when the seats are full.
        if (isSeated(c, conv, userId)) http::conflict("该同事已在席");
        requireRoom(c, conv);
        seat(c, conv, userId);
        out.toAgent(me.tenantId, userId,
                    json::object{{"type", "party_invited"}, {"session_id", conv.id}, {"by", me.nickname}});
        // The invited user's id goes to partyChanged here. removeColleague passes the actor's id
        // instead.
        Engine(c, ctx.services.hub, out).partyChanged(conv, userId);
    });
    return http::json(seatingAnswer(ctx, db, conv));
}

// Unlike adding or joining, this checks neither the conversation status nor the cap. Any non-owner
// row of the user is deleted, and the removed user is sent a party_removed event.
http::Response removeColleague(RequestContext& ctx) {
    const auto& me = ctx.identity();
    const std::int64_t userId = ctx.pathInt("user_id");
    auto& db = ctx.db();
    Conversation conv;
    runChange(db, ctx.services, [&](store::Connection& c, Outbox& out) {
        conv = requireConversation(c, me.tenantId, ctx.pathParam("id"));
        // A conversation without an owner passes this check only for admins.
        const bool owner = conv.ownerId && *conv.ownerId == me.userId;
        if (!owner && me.role != "admin") http::forbidden("只有接待坐席或管理员可以移出协作者");
        auto role = c.scalarText("SELECT role FROM participants WHERE conversation_id = ? AND user_id = ?", conv.id,
                                 userId);
        if (!role) http::notFound("该同事不在席");
        // The owner's seat can't be removed this way. Only rows of other roles reach the DELETE.
        if (*role == "owner") http::badRequest("不能移出接待坐席");
        c.exec("DELETE FROM participants WHERE conversation_id = ? AND user_id = ?", conv.id, userId);
        out.toAgent(me.tenantId, userId, json::object{{"type", "party_removed"}, {"session_id", conv.id}});
        Engine(c, ctx.services.hub, out).partyChanged(conv, me.userId);
    });
    return http::json(seatingAnswer(ctx, db, conv));
}

// The caller seats themselves in the conversation named by session_id in the request. Admins skip
// the group rule but are still bound by the cap.
http::Response join(RequestContext& ctx) {
    const auto& me = ctx.identity();
    auto& db = ctx.db();
    Conversation conv;
    runChange(db, ctx.services, [&](store::Connection& c, Outbox& out) {
        conv = requireConversation(c, me.tenantId, ctx.requireString("session_id"));
        if (conv.status != "active") http::conflict("只有进行中的会话可以加入协作");
        if (isSeated(c, conv, me.userId)) http::conflict("您已在席");
        if (me.role != "admin") {
            auto mine = groupOf(c, me.tenantId, me.userId);
            // A conversation with no owner gives an empty owner group, which makes the check below
            // refuse every non-admin.
            auto owners = conv.ownerId ? groupOf(c, me.tenantId, *conv.ownerId) : std::nullopt;
            if (!mine || !owners || *mine != *owners) {
                http::forbidden("仅接待坐席的同组同事可直接加入，跨组请由在席坐席邀请");
            }
        }
        requireRoom(c, conv);
        seat(c, conv, me.userId);
        Engine(c, ctx.services.hub, out).partyChanged(conv, me.userId);
    });
    return http::json(seatingAnswer(ctx, db, conv));
}

// The conversation's status isn't checked, so a colleague may also leave a conversation that is no
// longer active. The owner is refused and must end the conversation instead.
http::Response leave(RequestContext& ctx) {
    const auto& me = ctx.identity();
    auto& db = ctx.db();
    Conversation conv;
    runChange(db, ctx.services, [&](store::Connection& c, Outbox& out) {
        conv = requireConversation(c, me.tenantId, ctx.requireString("session_id"));
        auto role = c.scalarText("SELECT role FROM participants WHERE conversation_id = ? AND user_id = ?", conv.id,
                                 me.userId);
        if (!role) http::conflict("您不在该会话的协作席上");
        if (*role == "owner") http::badRequest("接待坐席不能退出协作，请结束会话");
        c.exec("DELETE FROM participants WHERE conversation_id = ? AND user_id = ?", conv.id, me.userId);
        Engine(c, ctx.services.hub, out).partyChanged(conv, me.userId);
    });
    return http::json(seatingAnswer(ctx, db, conv));
}

// Lists the tenant's enabled agents and admins other than the caller, ordered by id. Unless
// all_groups=1, it keeps only those in the caller's group, so a caller with no group gets an empty
// list. group_name is an empty string when there is no group table or the group isn't found.
http::Response colleagues(RequestContext& ctx) {
    auto& db = ctx.db();
    const auto& me = ctx.identity();
    const bool allGroups = ctx.queryParam("all_groups").value_or("") == "1";
    // The group name subquery is added only when the agent_groups table exists, so the query still
    // runs on a database without it.
    const bool groups = db.tableExists("agent_groups");
    std::string sql = "SELECT u.id, COALESCE(NULLIF(u.nickname, ''), u.username) AS nickname, u.group_id, ";
    sql += groups ? "COALESCE((SELECT g.name FROM agent_groups g WHERE g.id = u.group_id AND g.tenant_id = u.tenant_id), '')"
                  : "''";
    sql += " AS group_name FROM users u WHERE u.tenant_id = ? AND u.enabled = 1 AND u.role IN ('agent', 'admin') "
           "AND u.id <> ? ORDER BY u.id";
    auto st = db.prepare(sql);
    st.bindAll(me.tenantId, me.userId);
    auto myGroup = groupOf(db, me.tenantId, me.userId);
    auto online = connectedAgents(db, ctx.services.hub, me.tenantId);
    json::array items;
    while (st.step()) {
        auto group = st.optInt64(2);
        // This compares two optionals: a user with no group never equals a caller's group, and the
        // check before it already drops everything when the caller has none.
        if (!allGroups && (!myGroup || group != myGroup)) continue;
        const auto id = st.int64(0);
        // Only agents found in the hub's connected list get their stored status. Everyone else is
        // reported as "offline".
        const bool connected = std::find(online.begin(), online.end(), id) != online.end();
        items.push_back(json::object{{"user_id", id},
                                     {"nickname", st.text(1)},
                                     {"group_name", st.text(3)},
                                     {"status", connected ? agentStatus(db, id) : "offline"}});
    }
    return http::items(std::move(items));
}

} // namespace

// All six routes admit only agents and admins. The finer rules (seated, owner, same group, cap)
// are applied inside each handler.
void registerSeatingRoutes(Registry& registry, const EngineStatePtr&) {
    const auto staff = Access::roles({"agent", "admin"});
    registry.addRoutes({
        {Verb::get, "/api/agent/sessions/{id}/participants", staff, participants, "agents seated on a conversation"},
        {Verb::post, "/api/agent/sessions/{id}/participants", staff, addColleague, "seat a colleague (invitation)"},
        {Verb::delete_, "/api/agent/sessions/{id}/participants/{user_id}", staff, removeColleague, "remove a colleague"},
        {Verb::post, "/api/agent/join", staff, join, "join a conversation of the owner's group"},
        {Verb::post, "/api/agent/leave", staff, leave, "leave a conversation's seats"},
        {Verb::get, "/api/agent/colleagues", staff, colleagues, "colleagues that can be invited"},
    });
}

} // namespace qvo::conversation

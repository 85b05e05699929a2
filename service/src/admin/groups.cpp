// Groups of agents: name, description, optional leader and the members (users.group_id).
#include "admin/fields.h"
#include "admin/routes.h"
#include "conversation/engine.h"
#include "services.h"

#include <algorithm>
#include <set>

namespace qvo::admin {
namespace json = boost::json;
using namespace qvo::http;

namespace {

const Access kAdmins = Access::roles({"admin", "superadmin"}).tenantScoped();

bool isTenantAgent(store::Connection& db, std::int64_t tenantId, std::int64_t userId) {
    return db.scalarInt("SELECT COUNT(*) FROM users WHERE id = ? AND tenant_id = ? AND role = 'agent'", userId, tenantId)
               .value_or(0) > 0;
}

std::int64_t findGroup(RequestContext& ctx) {
    auto id = ctx.pathInt("id");
    if (!ctx.db().scalarInt("SELECT id FROM agent_groups WHERE id = ? AND tenant_id = ?", id, ctx.tenantId()))
        notFound("分组不存在");
    return id;
}

Response list(RequestContext& ctx) {
    auto& db = ctx.db();
    auto connected = conversation::connectedAgents(db, ctx.services.hub, ctx.tenantId());
    json::array items;
    auto st = db.prepare("SELECT id, name, description, leader_id, active FROM agent_groups WHERE tenant_id = ?"
                         " ORDER BY id");
    st.bindAll(ctx.tenantId());
    while (st.step()) {
        json::object g{{"id", st.int64(0)},
                       {"name", st.text(1)},
                       {"description", st.text(2)},
                       {"leader_id", st.isNull(3) ? json::value(nullptr) : json::value(st.int64(3))},
                       {"active", st.int64(4) != 0},
                       {"members", json::array{}}};
        items.push_back(std::move(g));
    }
    auto members = db.prepare("SELECT id, COALESCE(NULLIF(nickname, ''), username), group_id FROM users"
                              " WHERE tenant_id = ? AND role = 'agent' AND group_id IS NOT NULL ORDER BY id");
    members.bindAll(ctx.tenantId());
    while (members.step()) {
        auto userId = members.int64(0);
        auto groupId = members.int64(2);
        for (auto& item : items) {
            auto& g = item.as_object();
            if (g.at("id").as_int64() != groupId) continue;
            // A member without an open workbench is offline whatever status it last chose.
            bool isConnected = std::find(connected.begin(), connected.end(), userId) != connected.end();
            g["members"].as_array().push_back(json::object{
                {"id", userId},
                {"nickname", members.text(1)},
                {"status", isConnected ? conversation::agentStatus(db, userId) : std::string("offline")}});
        }
    }
    return http::items(std::move(items));
}

struct GroupInput {
    std::string name;
    std::string description;
    std::optional<std::int64_t> leaderId;
};

GroupInput readGroup(RequestContext& ctx) {
    GroupInput g;
    g.name = trimmed(ctx.optString("name").value_or(""));
    if (g.name.empty()) badRequest("请填写分组名称");
    checkLength(g.name, 32, "分组名称");
    g.description = trimmed(ctx.optString("description").value_or(""));
    checkLength(g.description, 200, "描述");
    g.leaderId = ctx.optInt("leader_id");
    if (g.leaderId && *g.leaderId <= 0) g.leaderId.reset();
    if (g.leaderId && !isTenantAgent(ctx.db(), ctx.tenantId(), *g.leaderId)) badRequest("组长必须是本企业的坐席");
    return g;
}

void checkNameFree(RequestContext& ctx, const std::string& name, std::int64_t exceptId) {
    if (ctx.db()
            .scalarInt("SELECT COUNT(*) FROM agent_groups WHERE tenant_id = ? AND name = ? AND id <> ?", ctx.tenantId(),
                       name, exceptId)
            .value_or(0))
        conflict("分组名称已存在");
}

Response create(RequestContext& ctx) {
    auto g = readGroup(ctx);
    auto& db = ctx.db();
    auto id = db.transaction([&] {
        checkNameFree(ctx, g.name, 0);
        db.exec("INSERT INTO agent_groups (tenant_id, name, description, leader_id) VALUES (?, ?, ?, ?)",
                ctx.tenantId(), g.name, g.description, g.leaderId);
        return db.lastInsertId();
    });
    return http::json(json::object{{"id", id}}, 201);
}

Response update(RequestContext& ctx) {
    auto id = findGroup(ctx);
    auto g = readGroup(ctx);
    auto& db = ctx.db();
    db.transaction([&] {
        checkNameFree(ctx, g.name, id);
        db.exec("UPDATE agent_groups SET name = ?, description = ?, leader_id = ? WHERE id = ? AND tenant_id = ?",
                g.name, g.description, g.leaderId, id, ctx.tenantId());
    });
    return ok();
}

// Replaces the member list: agents not listed leave the group, listed agents join it (leaving any other
// group, since an agent belongs to one group). A leader who leaves the group stops being its leader.
Response setMembers(RequestContext& ctx) {
    auto id = findGroup(ctx);
    const auto& body = ctx.bodyObject();
    const auto* raw = body.if_contains("user_ids");
    if (!raw || !raw->is_array()) badRequest("user_ids 必须是坐席 ID 的列表");
    std::set<std::int64_t> ids;
    auto& db = ctx.db();
    for (const auto& v : raw->as_array()) {
        if (!v.is_int64() && !v.is_uint64()) badRequest("user_ids 必须是坐席 ID 的列表");
        auto userId = v.is_int64() ? v.as_int64() : static_cast<std::int64_t>(v.as_uint64());
        if (!isTenantAgent(db, ctx.tenantId(), userId)) badRequest("坐席不存在：" + std::to_string(userId));
        ids.insert(userId);
    }
    db.transaction([&] {
        db.exec("UPDATE users SET group_id = NULL WHERE tenant_id = ? AND group_id = ?", ctx.tenantId(), id);
        for (auto userId : ids)
            db.exec("UPDATE users SET group_id = ? WHERE id = ? AND tenant_id = ?", id, userId, ctx.tenantId());
        auto leader = db.scalarInt("SELECT leader_id FROM agent_groups WHERE id = ?", id);
        if (leader && !ids.count(*leader))
            db.exec("UPDATE agent_groups SET leader_id = NULL WHERE id = ? AND tenant_id = ?", id, ctx.tenantId());
    });
    return http::json(json::object{{"count", ids.size()}});
}

Response remove(RequestContext& ctx) {
    auto id = findGroup(ctx);
    auto& db = ctx.db();
    db.transaction([&] {
        db.exec("UPDATE users SET group_id = NULL WHERE tenant_id = ? AND group_id = ?", ctx.tenantId(), id);
        db.exec("DELETE FROM agent_groups WHERE id = ? AND tenant_id = ?", id, ctx.tenantId());
    });
    return ok();
}

} // namespace

std::vector<Route> groupRoutes() {
    return {
        {Verb::get, "/api/groups", kAdmins, list, "the tenant's agent groups with their members"},
        {Verb::post, "/api/groups", kAdmins, create, "create a group"},
        {Verb::put, "/api/groups/{id}", kAdmins, update, "edit a group's name, description and leader"},
        {Verb::post, "/api/groups/{id}/members", kAdmins, setMembers, "replace a group's member list"},
        {Verb::delete_, "/api/groups/{id}", kAdmins, remove, "delete a group; its agents become ungrouped"},
    };
}

} // namespace qvo::admin

// Agent accounts of a tenant, kept by its administrators: list, create within the plan's seats,
// edit, avatar, enable/disable and password reset. Every query is bound to the caller's tenant.
#include "admin/fields.h"
#include "admin/routes.h"
#include "auth/auth.h"
#include "conversation/agent_presence.h"
#include "conversation/engine.h"
#include "conversation/upload_store.h"
#include "services.h"

#include <algorithm>

namespace qvo::admin {
namespace json = boost::json;
using namespace qvo::http;

namespace {

const Access kAdmins = Access::roles({"admin", "superadmin"}).tenantScoped();

struct Target {
    std::int64_t id = 0;
    std::string role;
    bool enabled = false;
};

// An agent or administrator of the caller's tenant; 404 for anyone else (other tenants included).
Target findTarget(RequestContext& ctx) {
    auto id = ctx.pathInt("id");
    auto st = ctx.db().prepare(
        "SELECT id, role, enabled FROM users WHERE id = ? AND tenant_id = ? AND role IN ('agent', 'admin')");
    st.bindAll(id, ctx.tenantId());
    if (!st.step()) notFound("座席不存在");
    return {st.int64(0), st.text(1), st.int64(2) != 0};
}

std::int64_t enabledAgents(store::Connection& db, std::int64_t tenantId) {
    return db.scalarInt("SELECT COUNT(*) FROM users WHERE tenant_id = ? AND role = 'agent' AND enabled = 1", tenantId)
        .value_or(0);
}

void checkSeat(RequestContext& ctx) {
    auto max = maxAgents(ctx.db(), ctx.tenantId());
    if (enabledAgents(ctx.db(), ctx.tenantId()) >= max)
        badRequest("座席数量已达套餐上限（" + std::to_string(max) + " 个），请升级套餐或停用其他座席");
}

// The mobile number is unique within the tenant. Accounts of other tenants may share it (sign-in tries
// each of them), and checking them here would tell this tenant which numbers other tenants use.
void checkMobileFree(RequestContext& ctx, const std::string& mobile, std::int64_t exceptUserId) {
    if (ctx.db()
            .scalarInt("SELECT COUNT(*) FROM users WHERE phone = ? AND tenant_id = ? AND id <> ?", mobile,
                       ctx.tenantId(), exceptUserId)
            .value_or(0))
        conflict("手机号已被本企业其他账号使用");
}

// Fields shared by creating and editing, checked in the order of the form.
struct Profile {
    std::string mobile;
    std::optional<std::string> idCardMasked; // set only when a number was sent
    std::string email;
    std::string realName;
    std::string nickname;
};

Profile readProfile(RequestContext& ctx) {
    Profile p;
    p.mobile = trimmed(ctx.optString("mobile").value_or(""));
    if (!isMobile(p.mobile)) badRequest("请填写正确的 11 位手机号（必填）");
    auto idCard = trimmed(ctx.optString("id_card").value_or(""));
    if (!idCard.empty()) {
        if (!isIdCard(idCard)) badRequest("身份证号需为 18 位");
        p.idCardMasked = maskIdCard(idCard);
    }
    p.email = trimmed(ctx.optString("email").value_or(""));
    if (!p.email.empty() && !isEmail(p.email)) badRequest("电子邮箱格式不正确");
    p.realName = trimmed(ctx.optString("real_name").value_or(""));
    checkLength(p.realName, 32, "真实姓名");
    p.nickname = trimmed(ctx.optString("nickname").value_or(""));
    checkLength(p.nickname, 32, "昵称");
    return p;
}

std::string readPassword(RequestContext& ctx, const char* tooShort) {
    auto password = ctx.optString("password").value_or("");
    if (password.size() < 6) badRequest(tooShort);
    if (password.size() > 128) badRequest("密码不能超过 128 个字符");
    return password;
}

Response list(RequestContext& ctx) {
    auto& db = ctx.db();
    auto connected = conversation::connectedAgents(db, ctx.services.hub, ctx.tenantId());
    auto st = db.prepare(
        "SELECT id, username, real_name, id_card_masked, COALESCE(phone, ''), nickname, COALESCE(email, ''), avatar,"
        " COALESCE(last_login_at, ''), enabled FROM users WHERE tenant_id = ? AND role = 'agent' ORDER BY id");
    st.bindAll(ctx.tenantId());
    json::array agents;
    while (st.step()) {
        auto id = st.int64(0);
        agents.push_back(json::object{
            {"id", id},
            {"username", st.text(1)},
            {"real_name", st.text(2)},
            {"id_card_masked", st.text(3)},
            {"mobile", st.text(4)},
            {"nickname", st.text(5)},
            {"email", st.text(6)},
            {"avatar", st.text(7)},
            {"online", std::find(connected.begin(), connected.end(), id) != connected.end()},
            {"last_login", st.text(8)},
            {"active", st.int64(9) != 0},
        });
    }
    return http::json(json::object{{"agents", std::move(agents)}, {"max_agents", maxAgents(db, ctx.tenantId())}});
}

Response create(RequestContext& ctx) {
    auto username = trimmed(ctx.optString("username").value_or(""));
    if (charCount(username) < 2) badRequest("账号至少 2 个字符");
    checkLength(username, 32, "账号");
    if (std::any_of(username.begin(), username.end(), [](unsigned char c) { return c <= ' ' || c == 0x7f; }))
        badRequest("账号不能包含空格或控制字符");
    auto password = readPassword(ctx, "初始密码至少 6 位");
    auto p = readProfile(ctx);
    if (p.nickname.empty()) p.nickname = username;

    auto& db = ctx.db();
    auto hash = auth::hashPassword(password, ctx.services.config.passwordCost);
    std::int64_t id = db.transaction([&] {
        // Sign-in takes a bare account name, so names are unique on the whole platform.
        if (db.scalarInt("SELECT COUNT(*) FROM users WHERE username = ?", username).value_or(0))
            conflict("账号已存在");
        checkMobileFree(ctx, p.mobile, 0);
        checkSeat(ctx);
        db.exec("INSERT INTO users (tenant_id, username, nickname, role, password_hash, phone, email, real_name,"
                " id_card_masked) VALUES (?, ?, ?, 'agent', ?, ?, ?, ?, ?)",
                ctx.tenantId(), username, p.nickname, hash, p.mobile, p.email, p.realName,
                p.idCardMasked.value_or(""));
        return db.lastInsertId();
    });
    return http::json(json::object{{"id", id}}, 201);
}

Response update(RequestContext& ctx) {
    auto target = findTarget(ctx);
    auto p = readProfile(ctx);
    auto& db = ctx.db();
    db.transaction([&] {
        checkMobileFree(ctx, p.mobile, target.id);
        // An empty nickname falls back to the login name, which visitors would otherwise not see.
        db.exec("UPDATE users SET nickname = CASE WHEN ? = '' THEN username ELSE ? END, phone = ?, email = ?,"
                " real_name = ?, id_card_masked = COALESCE(?, id_card_masked) WHERE id = ? AND tenant_id = ?",
                p.nickname, p.nickname, p.mobile, p.email, p.realName, p.idCardMasked, target.id, ctx.tenantId());
    });
    return ok();
}

// Only addresses this service hands out (its own uploads, images) or plain web addresses are kept.
Response avatar(RequestContext& ctx) {
    auto target = findTarget(ctx);
    auto address = trimmed(ctx.optString("avatar").value_or(""));
    if (!address.empty()) {
        checkLength(address, 500, "头像地址");
        if (address.rfind("/api/uploads/", 0) == 0) {
            auto stored = conversation::findUploadByUrl(ctx.db(), address);
            // Only an image this tenant uploaded: another tenant's file is refused like a missing one.
            if (!stored || stored->mediaType != "image" || stored->tenantId != ctx.tenantId())
                badRequest("头像必须是已上传的图片");
        } else if (address.rfind("https://", 0) != 0 && address.rfind("http://", 0) != 0) {
            badRequest("头像地址无效");
        }
    }
    ctx.db().exec("UPDATE users SET avatar = ? WHERE id = ? AND tenant_id = ?", address, target.id, ctx.tenantId());
    return ok();
}

Response toggle(RequestContext& ctx) {
    auto& db = ctx.db();
    std::int64_t targetId = 0;
    bool nowActive = db.transaction([&] {
        auto target = findTarget(ctx);
        targetId = target.id;
        if (target.enabled) {
            if (target.role == "admin" &&
                db.scalarInt("SELECT COUNT(*) FROM users WHERE tenant_id = ? AND role = 'admin' AND enabled = 1",
                             ctx.tenantId())
                        .value_or(0) <= 1)
                conflict("不能停用本企业最后一个启用的管理员");
            db.exec("UPDATE users SET enabled = 0 WHERE id = ? AND tenant_id = ?", target.id, ctx.tenantId());
            auth::revokeUserTokens(db, target.id);
            return false;
        }
        if (target.role == "agent") checkSeat(ctx);
        db.exec("UPDATE users SET enabled = 1 WHERE id = ? AND tenant_id = ?", target.id, ctx.tenantId());
        return true;
    });
    if (!nowActive)
        conversation::endAgentSockets(ctx.services.hub, ctx.tenantId(), targetId);
    return http::json(json::object{{"active", nowActive}});
}

// The new password travels only in this request and is stored only as its hash; it is never logged.
Response resetPassword(RequestContext& ctx) {
    auto target = findTarget(ctx);
    auto password = readPassword(ctx, "新密码至少 6 位");
    auto hash = auth::hashPassword(password, ctx.services.config.passwordCost);
    auto& db = ctx.db();
    db.transaction([&] {
        db.exec("UPDATE users SET password_hash = ? WHERE id = ? AND tenant_id = ?", hash, target.id, ctx.tenantId());
        auth::revokeUserTokens(db, target.id);
    });
    conversation::endAgentSockets(ctx.services.hub, ctx.tenantId(), target.id);
    return ok();
}

} // namespace

std::vector<Route> agentRoutes() {
    return {
        {Verb::get, "/api/admin/agents", kAdmins, list, "the tenant's agents and its seat limit"},
        cpuHeavy({Verb::post, "/api/admin/agents", kAdmins, create, "create an agent account within the seat limit"}),
        {Verb::put, "/api/admin/agents/{id}", kAdmins, update, "edit an agent's names, mobile, e-mail, identity card"},
        {Verb::post, "/api/admin/agents/{id}/avatar", kAdmins, avatar, "set or remove an agent's avatar"},
        {Verb::post, "/api/admin/agents/{id}/toggle", kAdmins, toggle, "enable or disable an account"},
        cpuHeavy({Verb::post, "/api/admin/agents/{id}/reset-password", kAdmins, resetPassword,
                  "set a new password and sign the account out everywhere"}),
    };
}

} // namespace qvo::admin

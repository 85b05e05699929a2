#include "core/routes.h"

#include "audit/audit.h"
#include "auth/auth.h"
#include "conversation/agent_presence.h"
#include "services.h"
#include "util/time.h"

#include <algorithm>

namespace qvo::core {

using namespace qvo::http;
namespace bj = boost::json;

namespace {
constexpr const char* kWrongCredentials = "账号或密码错误";

struct Candidate {
    std::int64_t id;
    std::int64_t tenantId;
    std::string role;
    std::string nickname;
    std::string passwordHash;
    bool enabled;
    std::string tenantStatus;
    bool tenantStopped;
};

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// Sign-in by user name or phone. Names are unique on the platform, but a phone number may be shared by
// accounts of several tenants: the matching accounts are tried in order of tenant id and the first
// whose password matches signs in; `company_id` in the body narrows the search to one tenant.
Response login(RequestContext& ctx) {
    auto username = ctx.requireString("username");
    auto password = ctx.optString("password").value_or("");
    auto companyId = ctx.optInt("company_id");
    if (password.empty())
        badRequest("请输入密码");

    // Failures lock the account whichever address they come from (random names cannot walk around
    // it); an address that keeps failing, whatever names it tries, is throttled as well.
    auto& limiter = ctx.services.loginLimiter;
    const std::string accountKey = "account|" + lowered(username);
    const std::string addressKey = "address|" + ctx.clientIp;
    if (limiter.isBlocked(accountKey) || ctx.services.addressLoginLimiter.isBlocked(addressKey))
        throw HttpError(429, "登录失败次数过多，请稍后再试");

    auto& db = ctx.db();
    std::vector<Candidate> candidates;
    {
        auto st = db.prepare("SELECT u.id, u.tenant_id, u.role, u.nickname, u.password_hash, u.enabled, n.status,"
                             " n.stopped_by_platform"
                             " FROM users u JOIN tenants n ON n.id = u.tenant_id"
                             " WHERE (u.username = ? OR u.phone = ?) AND (CAST(? AS BIGINT) IS NULL OR u.tenant_id = ?)"
                             " ORDER BY u.tenant_id, u.id");
        st.bindAll(username, username, companyId, companyId);
        while (st.step())
            candidates.push_back(
                {st.int64(0), st.int64(1), st.text(2), st.text(3), st.text(4), st.int64(5) != 0, st.text(6),
                                  st.int64(7) != 0});
    }
    const Candidate* match = nullptr;
    if (candidates.empty()) {
        // Spend the same hashing time for an unknown name, so timing does not reveal which names exist.
        static const std::string unknownHash = auth::hashPassword(auth::randomPassword(), ctx.services.config.passwordCost);
        auth::verifyPassword(unknownHash, password);
    }
    for (const auto& c : candidates)
        if (auth::verifyPassword(c.passwordHash, password)) {
            match = &c;
            break;
        }
    if (!match) {
        limiter.recordFailure(accountKey);
        ctx.services.addressLoginLimiter.recordFailure(addressKey);
        badRequest(kWrongCredentials);
    }
    limiter.reset(accountKey);
    if (!match->enabled)
        forbidden("账号已被停用，请联系管理员");
    // A tenant the platform stopped has no account that signs in; one disabled for another reason (its
    // service ended) still lets its administrators in to pay.
    if (match->tenantStopped || (match->role == "agent" && match->tenantStatus == "disabled"))
        forbidden("企业已停用，请联系管理员");

    auto token = auth::issueToken(db, match->id, ctx.services.config.tokenTtlSeconds);
    db.exec("UPDATE users SET last_login_at = ? WHERE id = ?", util::nowUtc(), match->id);
    auto entry = audit::entryFor(ctx, "auth", "login", "登录成功");
    entry.tenantId = match->tenantId;
    entry.userId = match->id;
    entry.username = username;
    entry.role = match->role;
    entry.status = 200;
    audit::record(db, entry);
    return json(bj::object{{"token", token},
                             {"role", match->role},
                             {"nickname", match->nickname},
                             {"user_id", match->id},
                             {"company_id", match->tenantId},
                             {"company_status", match->tenantStatus}});
}

Response profileMe(RequestContext& ctx) {
    auto row = ctx.db().queryOneJson(
        "SELECT u.id, u.username, u.nickname, u.role, u.avatar, u.phone, u.email, u.group_id,"
        " u.last_login_at AS last_login, u.created_at, n.id AS company_id, n.name AS company_name,"
        " n.status AS company_status"
        " FROM users u JOIN tenants n ON n.id = u.tenant_id WHERE u.id = ? AND u.tenant_id = ?",
        ctx.userId(), ctx.tenantId());
    if (!row)
        throw HttpError(401, detail_text::kUnauthorized);
    (*row)["role_name"] = roleName(ctx.role());
    return json(*row);
}

Response changePassword(RequestContext& ctx) {
    auto oldPassword = ctx.optString("old_password").value_or("");
    auto newPassword = ctx.optString("new_password").value_or("");
    if (oldPassword.empty())
        badRequest("请输入原密码");
    if (newPassword.size() < 6)
        badRequest("新密码至少 6 位");
    if (newPassword.size() > 128)
        badRequest("新密码过长");
    auto& db = ctx.db();
    auto hash = db.scalarText("SELECT password_hash FROM users WHERE id = ? AND tenant_id = ?", ctx.userId(),
                              ctx.tenantId());
    if (!hash || !auth::verifyPassword(*hash, oldPassword))
        badRequest("原密码错误");
    auto newHash = auth::hashPassword(newPassword, ctx.services.config.passwordCost);
    db.transaction([&] {
        db.exec("UPDATE users SET password_hash = ? WHERE id = ? AND tenant_id = ?", newHash, ctx.userId(),
                ctx.tenantId());
        auth::revokeUserTokens(db, ctx.userId());
    });
    conversation::endAgentSockets(ctx.services.hub, ctx.tenantId(), ctx.userId());
    return ok();
}

} // namespace

std::string roleName(const std::string& role) {
    if (role == "agent")
        return "坐席";
    if (role == "admin")
        return "管理员";
    if (role == "superadmin")
        return "超级管理员";
    return role;
}

void registerRoutes(Registry& registry) {
    registry.addRoutes({
        cpuHeavy({Verb::post, "/api/login", Access::open(), login, "sign in with user name (or phone) and password"}),
        {Verb::get, "/api/profile/me", Access::signedIn(), profileMe, "the signed-in user and tenant"},
        cpuHeavy({Verb::post, "/api/profile/password", Access::signedIn(), changePassword,
                  "change the own password; signs out every session"}),
    });
}

} // namespace qvo::core

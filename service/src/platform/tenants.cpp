// The super-administrator's tenant pages: list, open, edit, approve, stop and restart tenants, reset an
// administrator's password and enter a tenant's console. Only the platform's operators call these.
#include "platform/platform.h"
#include "platform/routes_parts.h"

#include "admin/fields.h"
#include "billing/apply_order.h"
#include "billing/orders.h"
#include "billing/plans.h"
#include "billing/quotas.h"
#include "audit/audit.h"
#include "auth/auth.h"
#include "conversation/agent_presence.h"
#include "services.h"
#include "util/time.h"

#include <cctype>

namespace qvo::platform {
namespace json = boost::json;
using namespace qvo::http;
using admin::checkLength;
using admin::trimmed;

namespace {

// An entered console lasts at most this long; the operator signs in again afterwards.
constexpr long long kImpersonationSeconds = 3600;
// Sets the tenant's plan and end of service as the platform decides them (empty expiry: permanent).
void setSubscription(store::Connection& db, std::int64_t tenantId, const std::string& plan, const std::string& expiry) {
    // On conflict only plan_code and expire_at change; an empty expiry is bound as an empty
    // std::optional instead of text.
    db.exec("INSERT INTO subscriptions (tenant_id, plan_code, expire_at) VALUES (?, ?, ?) ON CONFLICT (tenant_id)"
            " DO UPDATE SET plan_code = excluded.plan_code, expire_at = excluded.expire_at",
            tenantId, plan, expiry.empty() ? std::optional<std::string>() : expiry);
}

// "2026-05-01T08:30:00.000Z", "2026-05-01T08:30" or "2026-05-01 08:30:00" → "2026-05-01T08:30:00" (UTC).
std::string normalizeExpiry(std::string text) {
    // Trimmed first; blank text means permanent and returns empty.
    text = trimmed(text);
    if (text.empty()) return {};
    auto digits = [&](std::size_t from, std::size_t count) {
        // Checks count digits starting at from and returns false when the text is too short, so a
        // short input fails the format test instead of being read past its end.
        if (text.size() < from + count) return false;
        for (std::size_t i = from; i < from + count; ++i)
            if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
        return true;
    };
    // A bare date such as "2026-05-01" becomes midnight, "2026-05-01T00:00:00".
    if (text.size() == 10 && digits(0, 4) && text[4] == '-' && digits(5, 2) && text[7] == '-' && digits(8, 2))
        return text + "T00:00:00";
    // Otherwise a date, a 'T' or space, then hours and minutes are required; only the positions of
    // digits and separators are checked, not their ranges.
    if (!(digits(0, 4) && text[4] == '-' && digits(5, 2) && text[7] == '-' && digits(8, 2) &&
          (text[10] == 'T' || text[10] == ' ') && digits(11, 2) && text[13] == ':' && digits(14, 2)))
        badRequest("到期时间格式不正确");
    std::string seconds = "00";
    // Seconds are kept only when a colon and two digits follow the minutes; anything after them,
    // such as a fraction or a trailing Z, is dropped, so "2026-05-01 08:30:45.5" gives
    // "2026-05-01T08:30:45".
    if (text.size() >= 19 && text[16] == ':' && digits(17, 2)) seconds = text.substr(17, 2);
    return text.substr(0, 10) + "T" + text.substr(11, 5) + ":" + seconds;
}

// The expiry of a body: nothing when the key is absent (keep), empty text for null or "" (permanent).
std::optional<std::string> readExpiry(const RequestContext& ctx) {
    const auto* v = ctx.bodyObject().if_contains("expire_at");
    if (!v) return std::nullopt;
    if (v->is_null()) return std::string();
    // A number, boolean or other non-string value is rejected.
    if (!v->is_string()) badRequest("到期时间格式不正确");
    return normalizeExpiry(std::string(v->as_string()));
}

std::string readPassword(const std::string& password) {
    // Limits apply to the byte length, so a multi-byte character counts more than once.
    if (password.size() < 6) badRequest("密码至少 6 位");
    if (password.size() > 128) badRequest("密码过长");
    return password;
}

void requireTenant(store::Connection& db, std::int64_t id) {
    // Id 0 is refused without a query; the tenant listing also leaves out id 0.
    if (id == 0 || !db.scalarInt("SELECT id FROM tenants WHERE id = ?", id)) notFound("租户不存在");
}

// Ends every live session of the tenant's accounts: tokens revoked (inside the caller's transaction)
// and, once committed, their workbench sockets closed.
std::vector<std::int64_t> revokeTenantSessions(store::Connection& db, std::int64_t tenantId) {
    std::vector<std::int64_t> users;
    // Ids are read before the tokens are revoked so that the caller can close each account's
    // sockets after the commit.
    auto st = db.prepare("SELECT id FROM users WHERE tenant_id = ?");
    st.bindAll(tenantId);
    while (st.step())
        users.push_back(st.int64(0));
    db.exec("UPDATE tokens SET revoked = 1 WHERE revoked = 0 AND user_id IN (SELECT id FROM users WHERE tenant_id = ?)",
            tenantId);
    return users;
}

Response list(RequestContext& ctx) {
    auto& db = ctx.db();
    // Runs in one read snapshot so the listing and the per-tenant subscription lookups see the
    // same state.
    return db.readSnapshot([&] {
        // Contact name and phone come from the tenant profile unless empty there, then from the
        // registration, else empty; is_channel counts the tenant's reseller rows and session_count
        // its conversations.
        auto rows = db.queryJson(
            "SELECT t.id, t.name, t.status, t.created_at,"
            " COALESCE(NULLIF(p.contact_name, ''), r.contact_name, '') AS contact_name,"
            " COALESCE(NULLIF(p.contact_phone, ''), r.contact_phone, '') AS contact_phone, COALESCE(p.remark, '') AS remark,"
            " COALESCE(p.pay_settings_visible, 0) AS pay_settings_visible, p.reseller_id,"
            " (SELECT COUNT(*) FROM conversations c WHERE c.tenant_id = t.id) AS session_count,"
            " (SELECT COUNT(*) FROM resellers r WHERE r.tenant_id = t.id) AS is_channel"
            " FROM tenants t LEFT JOIN tenant_profiles p ON p.tenant_id = t.id"
            " LEFT JOIN tenant_registrations r ON r.tenant_id = t.id WHERE t.id <> 0 ORDER BY t.id DESC");
        for (auto& r : rows) {
            auto& o = r.as_object();
            // One quota lookup per tenant fills in plan, quotas and expiry, with an empty
            // expire_at for a permanent subscription.
            auto sub = subscriptionOf(db, o["id"].as_int64());
            o["plan"] = sub.plan;
            o["max_agents"] = sub.maxAgents;
            o["max_channels"] = sub.maxChannels;
            o["expire_at"] = sub.expireAt;
            // Counts and integer flags become JSON booleans for the page.
            o["is_channel"] = o["is_channel"].as_int64() != 0;
            o["pay_settings_visible"] = o["pay_settings_visible"].as_int64() != 0;
        }
        return items(std::move(rows));
    });
}

// An empty member means the request did not send that key, and the stored value is left unchanged.
struct Profile {
    std::optional<std::string> contactName, contactPhone, remark;
    std::optional<bool> paySettingsVisible, isChannel;
};

Profile readProfile(const RequestContext& ctx) {
    Profile p;
    // Given texts are trimmed and then bounded, so "  ab  " is stored as "ab".
    auto text = [&](const char* key, std::size_t max, const char* label) -> std::optional<std::string> {
        auto v = ctx.optString(key);
        if (!v) return std::nullopt;
        auto t = trimmed(*v);
        checkLength(t, max, label);
        return t;
    };
    p.contactName = text("contact_name", 64, "联系人");
    p.contactPhone = text("contact_phone", 32, "联系电话");
    p.remark = text("remark", 500, "备注");
    const auto& body = ctx.bodyObject();
    // The flags are read only when their key is present, so leaving one out keeps the stored flag.
    if (body.contains("pay_settings_visible")) p.paySettingsVisible = ctx.optBool("pay_settings_visible", false);
    if (body.contains("is_channel")) p.isChannel = ctx.optBool("is_channel", false);
    return p;
}

void saveProfile(store::Connection& db, std::int64_t tenantId, const Profile& p) {
    // Creates an empty profile row first so that the field updates below find one.
    db.exec("INSERT INTO tenant_profiles (tenant_id) VALUES (?) ON CONFLICT (tenant_id) DO NOTHING", tenantId);
    if (p.contactName) db.exec("UPDATE tenant_profiles SET contact_name = ? WHERE tenant_id = ?", *p.contactName, tenantId);
    if (p.contactPhone) db.exec("UPDATE tenant_profiles SET contact_phone = ? WHERE tenant_id = ?", *p.contactPhone, tenantId);
    if (p.remark) db.exec("UPDATE tenant_profiles SET remark = ? WHERE tenant_id = ?", *p.remark, tenantId);
    if (p.paySettingsVisible)
        db.exec("UPDATE tenant_profiles SET pay_settings_visible = ? WHERE tenant_id = ?", *p.paySettingsVisible, tenantId);
    // Marking a tenant as a channel registers it as a reseller; clearing the mark deletes its
    // reseller rows.
    if (p.isChannel) {
        if (*p.isChannel)
            ensureReseller(db, tenantId);
        else
            db.exec("DELETE FROM resellers WHERE tenant_id = ?", tenantId);
    }
}

std::string readName(const RequestContext& ctx) {
    // Required on every create and edit, trimmed and at most 64.
    auto name = trimmed(ctx.optString("name").value_or(""));
    if (name.empty()) badRequest("请填写租户名称");
    checkLength(name, 64, "租户名称");
    return name;
}

Response create(RequestContext& ctx) {
    // All input is checked and the password hashed before the transaction opens, so the
    // transaction covers only the uniqueness check and the writes.
    const auto name = readName(ctx);
    const auto profile = readProfile(ctx);
    const auto expiry = readExpiry(ctx).value_or("");
    auto plan = trimmed(ctx.optString("plan").value_or("free"));
    checkLength(plan, 32, "套餐");
    // A blank plan, like a missing one, means "free".
    if (plan.empty()) plan = "free";
    // Quotas follow the plan; max_agents and max_channels of the form are not stored apart from it.
    if (!billing::findPlan(ctx.db(), plan)) badRequest("套餐不存在");
    auto username = trimmed(ctx.optString("admin_username").value_or(""));
    // Without a user name the first administrator is called "admin"; any given name needs at least
    // 3 characters.
    if (username.empty()) username = "admin";
    if (username.size() < 3) badRequest("管理员账号至少 3 位");
    checkLength(username, 64, "管理员账号");
    // No built-in initial password: an empty one is generated and shown once in the answer.
    auto typed = ctx.optString("admin_password").value_or("");
    const bool generated = typed.empty();
    const auto password = generated ? auth::randomPassword(12) : readPassword(typed);
    // passwordCost from the service configuration sets the hashing cost.
    const auto hash = auth::hashPassword(password, ctx.services.config.passwordCost);

    auto& db = ctx.db();
    std::int64_t tenantId = 0;
    db.transaction([&] {
        // User names are unique across all tenants; the check runs inside the transaction together
        // with the inserts.
        if (db.scalarInt("SELECT 1 FROM users WHERE username = ?", username))
            conflict("管理员账号「" + username + "」已被占用，请换一个");
        db.exec("INSERT INTO tenants (name, status) VALUES (?, 'enabled')", name);
        // The new tenant's id keys every row written below.
        tenantId = db.lastInsertId();
        saveProfile(db, tenantId, profile);
        setSubscription(db, tenantId, plan, expiry);
        // A channel plan also registers the tenant as a reseller, as grantPlanTo does.
        if (plan == "channel") ensureReseller(db, tenantId);
        // The administrator's nickname is the tenant name followed by 管理员.
        db.exec("INSERT INTO users (tenant_id, username, nickname, role, password_hash) VALUES (?, ?, ?, 'admin', ?)",
                tenantId, username, name + "管理员", hash);
    });
    json::object answer{{"id", tenantId}, {"admin_username", username}};
    // Only a generated password is returned; a typed one is not echoed.
    if (generated) answer["admin_password"] = password;
    return http::json(answer);
}

// The administrator a reset names: an administrator of the tenant with that user name; the name
// "admin" that older pages always send falls back to the tenant's first administrator.
std::optional<std::pair<std::int64_t, std::string>> findAdmin(store::Connection& db, std::int64_t tenantId,
                                                              const std::string& username) {
    // An exact user-name match among this tenant's administrators wins; the fallback below runs
    // only for the name "admin" and takes the administrator with the lowest id.
    auto st = db.prepare("SELECT id, username FROM users WHERE tenant_id = ? AND role = 'admin' AND username = ?");
    st.bindAll(tenantId, username);
    if (st.step()) return std::pair{st.int64(0), st.text(1)};
    if (username != "admin") return std::nullopt;
    auto first = db.prepare("SELECT id, username FROM users WHERE tenant_id = ? AND role = 'admin' ORDER BY id LIMIT 1");
    first.bindAll(tenantId);
    if (first.step()) return std::pair{first.int64(0), first.text(1)};
    return std::nullopt;
}

// Sets a new password for one administrator and ends that account's sessions.
void setAdminPassword(RequestContext& ctx, std::int64_t tenantId, std::int64_t userId, const std::string& hash) {
    auto& db = ctx.db();
    db.transaction([&] {
        // The tenant id in the condition keeps the update to an account of that tenant.
        db.exec("UPDATE users SET password_hash = ? WHERE id = ? AND tenant_id = ?", hash, userId, tenantId);
        // Token revocation shares the transaction with the new hash, so both take effect or
        // neither does.
        auth::revokeUserTokens(db, userId);
    });
    // Sockets are closed only after the commit.
    conversation::endAgentSockets(ctx.services.hub, tenantId, userId);
}

Response update(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    auto& db = ctx.db();
    requireTenant(db, id);
    // Every edit must carry the name again, since readName rejects an empty one.
    const auto name = readName(ctx);
    const auto profile = readProfile(ctx);
    // An absent expire_at leaves the subscription as it is; null or "" makes it permanent.
    const auto expiry = readExpiry(ctx);
    // Plan and quotas change only through a plan grant; an administrator's password only when a new
    // one is typed (the edit form sends an empty one).
    const auto typed = ctx.optString("admin_password").value_or("");
    std::optional<std::pair<std::int64_t, std::string>> target;
    std::string hash;
    if (!typed.empty()) {
        // The named administrator, "admin" by default, is resolved and the new hash computed
        // before the transaction opens.
        target = findAdmin(db, id, trimmed(ctx.optString("admin_username").value_or("admin")));
        if (!target) badRequest("该租户没有这个管理员账号");
        hash = auth::hashPassword(readPassword(typed), ctx.services.config.passwordCost);
    }
    db.transaction([&] {
        db.exec("UPDATE tenants SET name = ? WHERE id = ?", name, id);
        saveProfile(db, id, profile);
        if (expiry) {
            // Only the expiry changes: the current plan code is written back, or the free plan's
            // code when the tenant has none.
            auto plan = billing::quotaOf(db, id).planCode;
            setSubscription(db, id, plan.empty() ? billing::kFreePlanCode : plan, *expiry);
        }
    });
    // Runs after the edit has committed, in its own transaction.
    if (target) setAdminPassword(ctx, id, target->first, hash);
    return ok();
}

Response toggle(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    auto& db = ctx.db();
    requireTenant(db, id);
    std::vector<std::int64_t> ended;
    std::string status;
    db.transaction([&] {
        // The status is read inside the transaction, so the switch acts on the value it replaces.
        status = db.scalarText("SELECT status FROM tenants WHERE id = ?", id).value_or("");
        if (status == "pending") conflict("待审核的租户请先审核通过");
        // Enabled becomes disabled with stopped_by_platform set and all sessions revoked; any
        // other status except pending becomes enabled with the flag cleared.
        if (status == "enabled") {
            db.exec("UPDATE tenants SET status = 'disabled', stopped_by_platform = 1 WHERE id = ?", id);
            ended = revokeTenantSessions(db, id);
            status = "disabled";
        } else {
            db.exec("UPDATE tenants SET status = 'enabled', stopped_by_platform = 0 WHERE id = ?", id);
            status = "enabled";
        }
    });
    // Sockets of the stopped tenant's accounts close only once the stop has committed.
    for (auto userId : ended)
        conversation::endAgentSockets(ctx.services.hub, id, userId);
    return http::json(json::object{{"status", status}});
}

Response approve(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    auto& db = ctx.db();
    requireTenant(db, id);
    db.transaction([&] {
        auto status = db.scalarText("SELECT status FROM tenants WHERE id = ?", id).value_or("");
        // Only a pending tenant can be approved; after that its state changes through toggle.
        if (status != "pending") conflict("只有待审核的租户可以审核通过");
        db.exec("UPDATE tenants SET status = 'enabled', stopped_by_platform = 0 WHERE id = ?", id);
    });
    return http::json(json::object{{"message", "已启用"}});
}

// Lists every administrator of the tenant, lowest id first, disabled ones included.
Response admins(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    requireTenant(ctx.db(), id);
    return items(ctx.db().queryJson("SELECT id, username, nickname, enabled, last_login_at FROM users"
                                    " WHERE tenant_id = ? AND role = 'admin' ORDER BY id",
                                    id));
}

Response resetPassword(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    auto& db = ctx.db();
    requireTenant(db, id);
    // A missing username falls back to "admin", which findAdmin maps to the first administrator
    // when no account has that name.
    auto target = findAdmin(db, id, trimmed(ctx.optString("username").value_or("admin")));
    if (!target) badRequest("该租户没有这个管理员账号");
    auto typed = ctx.optString("password").value_or("");
    const bool generated = typed.empty();
    // A blank password is replaced by a generated 12-character one.
    const auto password = generated ? auth::randomPassword(12) : readPassword(typed);
    setAdminPassword(ctx, id, target->first, auth::hashPassword(password, ctx.services.config.passwordCost));
    // The answer names the account that was changed, which after the fallback can differ from the
    // name sent.
    json::object answer{{"username", target->second}};
    if (generated) answer["password"] = password; // shown once, to the operator who asked for it
    return http::json(answer);
}

Response impersonate(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    auto& db = ctx.db();
    requireTenant(db, id);
    auto tenant = db.queryOneJson("SELECT name, status, stopped_by_platform FROM tenants WHERE id = ?", id);
    // requireTenant has confirmed the row, so the result is dereferenced without a check; only an
    // enabled tenant can be entered.
    if (std::string(tenant->at("status").as_string()) != "enabled")
        conflict("只能进入已启用租户的管理后台");
    // The enabled administrator with the lowest id is the account the operator acts as.
    auto st = db.prepare("SELECT id, username, nickname FROM users WHERE tenant_id = ? AND role = 'admin' AND enabled = 1"
                         " ORDER BY id LIMIT 1");
    st.bindAll(id);
    if (!st.step()) conflict("该租户没有可用的管理员账号");
    const auto userId = st.int64(0);
    const auto username = st.text(1);
    const auto nickname = st.text(2);
    const std::string tenantName(tenant->at("name").as_string());
    std::string token;
    // Token issue and audit entry share one transaction, so a token is not issued without its
    // record.
    db.transaction([&] {
        // The token lives for the smaller of one hour and the configured lifetime: with 86400
        // configured it gets 3600, with 1800 it gets 1800.
        token = auth::issueToken(db, userId,
                                 std::min<long long>(kImpersonationSeconds, ctx.services.config.tokenTtlSeconds));
        // Recorded in the tenant's own trail, so its administrators see who entered their console.
        auto entry = audit::entryFor(ctx, "tenants", "impersonate",
                                     "平台超级管理员 " + ctx.identity().username + " 以管理员 " + username +
                                         " 身份进入租户「" + tenantName + "」(#" + std::to_string(id) + ") 的管理后台");
        // The entry is filed under the entered tenant's id.
        entry.tenantId = id;
        entry.status = 200;
        audit::record(db, entry);
    });
    // company_status is fixed to enabled, which the status check above guarantees.
    return http::json(json::object{{"token", token},
                             {"role", "admin"},
                             {"nickname", nickname.empty() ? username : nickname},
                             {"user_id", userId},
                             {"company_id", id},
                             {"company_status", "enabled"},
                             {"expires_in", kImpersonationSeconds}});
}

// A plan given by the platform, applied by the same step as a paid order: the expiry moves on from the
// current one (or from now when it has passed), a lifetime grant makes it permanent.
Response grantPlanTo(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    auto& db = ctx.db();
    requireTenant(db, id);
    // months defaults to 12 and lifetime to false.
    billing::Grant grant{trimmed(ctx.optString("plan_code").value_or("")),
                         static_cast<int>(ctx.optInt("months").value_or(12)), ctx.optBool("lifetime", false)};
    if (grant.code.empty()) badRequest("请选择套餐");
    // A lifetime grant skips the month check; otherwise only 1, 3, 6 or 12 pass.
    if (!grant.lifetime && grant.months != 1 && grant.months != 3 && grant.months != 6 && grant.months != 12)
        badRequest("授权时长只能是 1、3、6 或 12 个月");
    auto plan = billing::findPlan(db, grant.code);
    if (!plan) badRequest("套餐不存在");
    billing::ApplyResult result;
    try {
        // The plan is applied and, for the channel plan, a reseller ensured in one transaction, so
        // neither happens without the other.
        result = db.transaction([&] {
            auto applied = billing::applyGrant(db, id, grant, billing::nowOf(ctx.services));
            if (grant.code == "channel") ensureReseller(db, id);
            return applied;
        });
    } catch (const billing::GrantError& e) {
        // A GrantError raised while applying the plan answers bad request with its own message.
        badRequest(e.what());
    }
    // The first ten characters of the expiry are its date, so "2027-05-01T00:00:00" shows as
    // 2027-05-01; no expiry shows 永久.
    return http::json(json::object{
        {"message", "套餐已开通：" + plan->name + "，到期 " + (result.expireAt ? result.expireAt->substr(0, 10) : "永久")},
        {"plan", result.planCode},
        {"expire_at", result.expireAt ? json::value(*result.expireAt) : json::value(nullptr)}});
}

} // namespace

// Reads the quota billing derives for the tenant; a missing expiry becomes empty text, meaning
// permanent.
Subscription subscriptionOf(store::Connection& db, std::int64_t tenantId) {
    auto quota = billing::quotaOf(db, tenantId);
    return {quota.planCode, quota.maxAgents, quota.maxChannels, quota.expireAt.value_or("")};
}

std::vector<Route> tenantRoutes() {
    // Every tenant route needs the superadmin role; cpuHeavy marks the three routes whose handlers
    // may hash a password.
    const auto platform = Access::roles({"superadmin"});
    return {
        {Verb::get, "/api/saas/companies", platform, list, "every tenant with plan, quotas and contacts"},
        cpuHeavy({Verb::post, "/api/saas/companies", platform, create, "open a tenant with its first administrator"}),
        cpuHeavy({Verb::put, "/api/saas/companies/{id}", platform, update, "edit a tenant's name, contacts and expiry"}),
        {Verb::post, "/api/saas/companies/{id}/toggle", platform, toggle,
         "stop a tenant (ends its sessions) or start it again"},
        {Verb::post, "/api/saas/companies/{id}/approve", platform, approve, "enable a tenant waiting for review"},
        {Verb::post, "/api/saas/companies/{id}/grant-plan", platform, grantPlanTo, "give a tenant a plan (extends its expiry)"},
        {Verb::get, "/api/saas/companies/{id}/admins", platform, admins, "the tenant's administrators"},
        cpuHeavy({Verb::post, "/api/saas/companies/{id}/reset-password", platform, resetPassword,
                  "set a new password for one of the tenant's administrators"}),
        {Verb::post, "/api/saas/companies/{id}/impersonate", platform, impersonate,
         "enter the tenant's console as its administrator (audited, one hour)"},
    };
}

} // namespace qvo::platform

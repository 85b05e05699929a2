// The SMS page: the tenant's own account (secret write-only, platform address through the outbound guard),
// its balance and approved templates, and the template of the agent-joined notice.
#include "outbound/url.h"
#include "providers/sms.h"
#include "providers/sms_notice.h"
#include "services.h"
#include "util/text.h"
#include "util/time.h"

namespace qvo::providers {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Admin role only, tenant-scoped; all four routes below use it.
const Access kAdmin = Access::roles({"admin"}).tenantScoped();

// What the platform default account offers every tenant (the sandbox records what it sends).
json::array defaultTemplates() {
    // The agent-joined entry takes its content from kAgentJoinedNoticeText rather than from a
    // literal here.
    return json::array{
        json::object{{"code", "QV_VERIFY_CODE"}, {"name", "验证码"}, {"type", "verification"},
                     {"content", "您的验证码是${code}，5 分钟内有效。如非本人操作，请忽略本短信。"},
                     {"variableList", json::array{json::object{{"key", "code"}, {"name", "验证码"}}}}},
        json::object{{"code", "QV_AGENT_JOINED"}, {"name", "客服已接入"}, {"type", "notification"},
                     {"content", kAgentJoinedNoticeText},
                     {"variableList", json::array{json::object{{"key", "agent"}, {"name", "坐席"}}}}},
    };
}

Response getConfig(RequestContext& ctx) {
    auto st = ctx.db().prepare("SELECT api_key, api_secret, base_url, template_code FROM sms_accounts WHERE tenant_id = ?");
    st.bindAll(ctx.tenantId());
    // When the tenant has no row, these defaults are answered as they stand; default_base_url is
    // included whatever the row holds.
    json::object out{{"configured", false}, {"api_key", ""}, {"has_secret", false}, {"base_url", ""}, {"template_code", ""},
                     {"default_base_url", kDefaultSmsBaseUrl}};
    if (st.step()) {
        // configured depends on api_key alone, so a row created only by putTemplates reads as
        // unconfigured.
        out["configured"] = !st.text(0).empty();
        out["api_key"] = st.text(0);
        // Only whether a secret is stored is answered, never the secret itself.
        out["has_secret"] = !st.text(1).empty();
        out["base_url"] = st.text(2);
        out["template_code"] = st.text(3);
    }
    return http::json(out);
}

Response putConfig(RequestContext& ctx) {
    // Missing fields count as empty. The key, address and template code are trimmed; the secret is
    // not.
    const auto key = util::trim(ctx.optString("api_key").value_or(""));
    const auto secret = ctx.optString("api_secret").value_or("");
    auto base = util::trim(ctx.optString("base_url").value_or(""));
    const auto code = util::trim(ctx.optString("template_code").value_or(""));
    // The limits count bytes, so 200 bytes holds about 66 Chinese characters.
    if (key.size() > 200 || secret.size() > 200 || code.size() > 100) badRequest("字段过长");
    while (!base.empty() && base.back() == '/') base.pop_back();
    // An empty address is allowed and saved empty; a non-empty one must be at most 500 bytes and
    // pass outbound::parseUrl.
    if (!base.empty() && (base.size() > 500 || !outbound::parseUrl(base)))
        badRequest("平台地址须为 http:// 或 https:// 开头的完整地址");
    auto& db = ctx.db();
    // The insert creates the row only if it is missing, and the update then touches just these
    // columns. Both steps commit together, and the notice template and the stored secret stay as
    // they were.
    db.transaction([&] {
        db.exec("INSERT INTO sms_accounts (tenant_id, updated_at) VALUES (?, ?) ON CONFLICT (tenant_id) DO NOTHING",
                ctx.tenantId(), util::nowUtc());
        db.exec("UPDATE sms_accounts SET api_key = ?, base_url = ?, template_code = ?, updated_at = ? WHERE tenant_id = ?",
                key, base, code, util::nowUtc(), ctx.tenantId());
        // An empty secret keeps the stored one.
        if (!secret.empty())
            db.exec("UPDATE sms_accounts SET api_secret = ? WHERE tenant_id = ?", ctx.services.secrets.seal(secret),
                    ctx.tenantId());
    });
    // configured follows the same rule as getConfig: a non-empty key.
    return http::json(json::object{{"configured", !key.empty()}});
}

// Balance and templates: from the tenant's own account on the platform, else the default account's.
Response getTemplates(RequestContext& ctx) {
    auto& db = ctx.db();
    auto account = tenantSmsAccount(ctx.services, db, ctx.tenantId());
    json::object out{{"notify_template_code", account.notifyTemplateCode}};
    if (!account.configured()) {
        // Without an account, the balance holds only the time of the latest sms_outbox row, with
        // "Z" appended, or null when no value comes back.
        auto last = db.scalarText("SELECT MAX(created_at) FROM sms_outbox WHERE tenant_id = ?", ctx.tenantId());
        out["balance"] = json::object{{"lastSendAt", last ? json::value(*last + "Z") : json::value(nullptr)}};
        out["templates"] = defaultTemplates();
        return http::json(out);
    }
    AccountSmsProvider platform(ctx.services, account);
    try {
        // Both fetches share one try block: a runtime_error from either becomes a 502 carrying its
        // message, and no partial answer is sent.
        auto balance = platform.fetch("/account");
        auto templates = platform.fetch("/templates");
        // A non-object balance becomes {}, and a missing or non-array "templates" becomes [].
        out["balance"] = balance.is_object() ? balance : json::object{};
        auto* list = templates.is_object() ? templates.as_object().if_contains("templates") : nullptr;
        out["templates"] = list && list->is_array() ? *list : json::array{};
    } catch (const std::runtime_error& e) {
        throw HttpError(502, e.what());
    }
    return http::json(out);
}

Response putTemplates(RequestContext& ctx) {
    const auto code = util::trim(ctx.optString("notify_template_code").value_or(""));
    if (code.size() > 100) badRequest("模板编码过长");
    auto& db = ctx.db();
    // If there is no row, this creates one holding only the template code, which leaves the
    // account unconfigured. Otherwise only the template code and updated_at change. An empty code
    // is accepted.
    db.exec("INSERT INTO sms_accounts (tenant_id, notify_template_code, updated_at) VALUES (?, ?, ?) "
            "ON CONFLICT (tenant_id) DO UPDATE SET notify_template_code = excluded.notify_template_code, "
            "updated_at = excluded.updated_at",
            ctx.tenantId(), code, util::nowUtc());
    return http::json(json::object{{"notify_template_code", code}});
}

} // namespace

void registerSmsRoutes(Registry& registry) {
    registry.addRoutes({
        {Verb::get, "/api/admin/sms/config", kAdmin, getConfig, "the tenant's SMS account (secret never answered)"},
        {Verb::put, "/api/admin/sms/config", kAdmin, putConfig, "save the SMS account (empty secret keeps the stored one)"},
        cpuHeavy({Verb::get, "/api/admin/sms/templates", kAdmin, getTemplates, "balance and approved templates"}),
        {Verb::put, "/api/admin/sms/templates", kAdmin, putTemplates, "template of the agent-joined notice"},
    });
    // Registering the notices here ties the agent.joined subscription to the SMS routes.
    registerSmsNotices(registry);
}

} // namespace qvo::providers

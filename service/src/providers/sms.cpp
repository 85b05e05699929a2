/*
 * Sends text messages either through a tenant's own account on an HTTP SMS platform or through the
 * provider the conversation engine runs with. Each platform request is signed by signedRequest
 * with the account's key, timestamp and secret, and every failure is turned into a readable detail
 * string. sendSms and sendSmsTemplate look up the tenant account on each call and fall back to the
 * engine's provider when the tenant has no API key.
 */
#include "providers/sms.h"

#include "channels/platform_crypto.h"
#include "conversation/engine.h"
#include "outbound/http_client.h"
#include "services.h"

#include "store/database.h"

#include <ctime>

namespace qvo::providers {
namespace json = boost::json;

namespace {

constexpr auto kAccountTimeout = std::chrono::seconds(8);

std::string platformError(const outbound::Error& e) {
    // A Refused error, from the outbound policy, gets a fixed message; any other outbound error
    // adds the client's own text.
    return e.kind() == outbound::Error::Kind::Refused ? std::string("短信平台地址被出站安全策略拒绝")
                                                      : std::string("短信平台连接失败：") + e.what();
}

// The first non-empty string under "message", "msg" or "detail" wins. An unparsable body, or one
// with none of these, falls back to the HTTP status.
std::string detailOf(const std::string& body, int status) {
    try {
        auto v = json::parse(body);
        if (v.is_object())
            for (const char* key : {"message", "msg", "detail"})
                if (auto* m = v.as_object().if_contains(key); m && m->is_string() && !m->as_string().empty())
                    return std::string(m->as_string());
    } catch (const std::exception&) {
    }
    return "短信平台返回 HTTP " + std::to_string(status);
}

} // namespace

SmsResult SandboxSmsProvider::send(store::Connection& db, std::int64_t tenantId, const std::string& mobile,
                                   const std::string& text) {
    // Always succeeds; the row is marked 'sandbox' and stamped by the database.
    db.exec("INSERT INTO sms_outbox (tenant_id, mobile, text, provider, created_at) "
            "VALUES (?, ?, ?, 'sandbox', strftime('%Y-%m-%dT%H:%M:%S', 'now'))",
            tenantId, mobile, text);
    return SmsResult{true, {}};
}

SmsAccount tenantSmsAccount(Services& services, store::Connection& db, std::int64_t tenantId) {
    SmsAccount a;
    auto st = db.prepare("SELECT api_key, api_secret, base_url, template_code, notify_template_code FROM sms_accounts "
                         "WHERE tenant_id = ?");
    st.bindAll(tenantId);
    // No row leaves apiKey empty, so configured() is false and callers fall back.
    if (!st.step()) return a;
    a.apiKey = st.text(0);
    // A secret that fails to open becomes "", so requests are still sent but signed with an empty
    // secret.
    a.apiSecret = services.secrets.open(st.text(1)).value_or("");
    a.baseUrl = st.text(2);
    a.templateCode = st.text(3);
    a.notifyTemplateCode = st.text(4);
    return a;
}

namespace {
outbound::Request signedRequest(const SmsAccount& account, std::string method, const std::string& path, std::string body) {
    outbound::Request req;
    req.method = std::move(method);
    std::string base = account.base();
    while (!base.empty() && base.back() == '/') base.pop_back();
    req.url = base + path;
    req.timeout = kAccountTimeout;
    req.maxResponseBytes = 1024 * 1024;
    // The signature covers the timestamp and body in seconds: timestamp 1700000000 with body "{}"
    // signs "1700000000\n{}". A GET signs the timestamp followed by a bare newline.
    const auto ts = std::to_string(std::time(nullptr));
    req.headers = {{"X-Api-Key", account.apiKey},
                   {"X-Timestamp", ts},
                   {"X-Signature", channels::crypto::hex(channels::crypto::hmacSha256(account.apiSecret, ts + "\n" + body))},
                   {"Accept", "application/json"}};
    // Content-Type is sent only with a body, so the signed GET calls carry none.
    if (!body.empty()) req.headers.emplace_back("Content-Type", "application/json");
    req.body = std::move(body);
    return req;
}
} // namespace

SmsResult AccountSmsProvider::send(store::Connection&, std::int64_t, const std::string& mobile, const std::string& text) {
    // The db and tenant arguments are not used; the message goes out as the account's default
    // template with no variables.
    return sendTemplate(mobile, m_account.templateCode, {}, text);
}

SmsResult AccountSmsProvider::sendTemplate(const std::string& mobile, const std::string& templateCode,
                                           const json::object& params, const std::string& text) {
    json::object body{{"mobile", mobile}, {"template_code", templateCode}, {"content", text}};
    if (!params.empty()) body["params"] = params;
    auto req = signedRequest(m_account, "POST", "/sms/send", json::serialize(body));
    try {
        auto res = m_services.outbound.send(req);
        if (res.status < 200 || res.status >= 300) return {false, detailOf(res.body, res.status)};
        auto v = json::parse(res.body);
        auto* code = v.is_object() ? v.as_object().if_contains("code") : nullptr;
        // A 2xx answer counts as sent only if its JSON holds an integer code equal to 0; any other
        // code reports the platform's message.
        if (!code || !code->is_int64() || code->as_int64() != 0) return {false, detailOf(res.body, res.status)};
        return {true, {}};
    } catch (const outbound::Error& e) {
        return {false, platformError(e)};
    } catch (const std::exception&) {
        return {false, "短信平台的应答无法识别"};
    }
}

json::value AccountSmsProvider::fetch(const std::string& path) const {
    try {
        auto res = m_services.outbound.send(signedRequest(m_account, "GET", path, ""));
        // This runtime_error is not caught by the handlers below, so it reaches the caller with
        // the platform's detail.
        if (res.status < 200 || res.status >= 300) throw std::runtime_error(detailOf(res.body, res.status));
        return json::parse(res.body);
    } catch (const outbound::Error& e) {
        throw std::runtime_error(platformError(e));
    } catch (const boost::system::system_error&) {
        throw std::runtime_error("短信平台的应答无法识别");
    }
}

SmsResult sendSms(Services& services, store::Connection& db, std::int64_t tenantId, const std::string& mobile,
                  const std::string& text) {
    if (auto account = tenantSmsAccount(services, db, tenantId); account.configured())
        return AccountSmsProvider(services, std::move(account)).send(db, tenantId, mobile, text);
    // Without a tenant account, delivery depends on the engine's provider; if that has not
    // started, the message fails and is not queued.
    if (!services.conversationEngine || !services.conversationEngine->sms) return {false, "短信服务未启动"};
    return services.conversationEngine->sms->send(db, tenantId, mobile, text);
}

SmsResult sendSmsTemplate(Services& services, store::Connection& db, std::int64_t tenantId, const std::string& mobile,
                          const std::string& templateCode, const json::object& params, const std::string& text) {
    if (auto account = tenantSmsAccount(services, db, tenantId); account.configured())
        return AccountSmsProvider(services, std::move(account)).sendTemplate(mobile, templateCode, params, text);
    // Falling back to sendSms sends only the filled text; the template code and variables are
    // dropped.
    return sendSms(services, db, tenantId, mobile, text);
}

} // namespace qvo::providers

#pragma once
// Sending text messages. Real gateways implement SmsProvider; the sandbox provider, used when
// none is configured, records every message in the sms_outbox table so the demo and the tests
// can read what a phone would have received.

#include "registry.h"

#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace qvo {
struct Services;
}
namespace qvo::store {
class Connection;
}

namespace qvo::providers {

struct SmsResult {
    bool ok = false;
    std::string detail; // reason on failure
};

class SmsProvider {
public:
    virtual ~SmsProvider() = default;
    virtual std::string_view name() const = 0;
    virtual SmsResult send(store::Connection& db, std::int64_t tenantId, const std::string& mobile,
                           const std::string& text) = 0;
};

class SandboxSmsProvider final : public SmsProvider {
public:
    std::string_view name() const override { return "sandbox"; }
    SmsResult send(store::Connection& db, std::int64_t tenantId, const std::string& mobile,
                   const std::string& text) override;
};

// The wording of the agent-joined notice (the platform default account's notice template).
inline constexpr const char* kAgentJoinedNoticeText = "您好，客服${agent}已接入，请回到对话页面继续沟通。";

// The address of the SMS aggregation platform when a tenant's account leaves it empty.
inline constexpr const char* kDefaultSmsBaseUrl = "https://sms.quelvo.cn/open/v1";

// A tenant's own account on the SMS aggregation platform (the secret opened for use, never answered).
struct SmsAccount {
    std::string apiKey, apiSecret, baseUrl, templateCode, notifyTemplateCode;
    bool configured() const { return !apiKey.empty(); }
    std::string base() const { return baseUrl.empty() ? kDefaultSmsBaseUrl : baseUrl; }
};
SmsAccount tenantSmsAccount(Services& services, store::Connection& db, std::int64_t tenantId);

// The aggregation platform's HTTP interface, reached through the outbound guard. Every call carries
// X-Api-Key, X-Timestamp and X-Signature = hex HMAC-SHA256(secret, timestamp + "\n" + body):
// POST {base}/sms/send {mobile, template_code, content} → {code: 0, msg_id}; GET {base}/account → the
// balance figures; GET {base}/templates → {templates: [...]}.
class AccountSmsProvider final : public SmsProvider {
public:
    AccountSmsProvider(Services& services, SmsAccount account) : m_services(services), m_account(std::move(account)) {}
    std::string_view name() const override { return "account"; }
    SmsResult send(store::Connection& db, std::int64_t tenantId, const std::string& mobile,
                   const std::string& text) override;
    // A message of another of the account's templates (notices), with its variables.
    SmsResult sendTemplate(const std::string& mobile, const std::string& templateCode, const boost::json::object& params,
                           const std::string& text);
    // GET of the platform; throws std::runtime_error with the text to show when the call fails.
    boost::json::value fetch(const std::string& path) const;

private:
    Services& m_services;
    SmsAccount m_account;
};

// Every text message the product sends (codes, reminders, notices) goes through here: the tenant's own
// account when it has one, else the provider the service runs with (the sandbox outbox unless a gateway
// is configured).
SmsResult sendSms(Services& services, store::Connection& db, std::int64_t tenantId, const std::string& mobile,
                  const std::string& text);

// A notice of the tenant's chosen template: its own account gets the template code, the variables and the
// filled text; the platform default sends the filled text.
SmsResult sendSmsTemplate(Services& services, store::Connection& db, std::int64_t tenantId, const std::string& mobile,
                          const std::string& templateCode, const boost::json::object& params, const std::string& text);

// The settings calls of the SMS page (GET/PUT /api/admin/sms/config and /templates).
void registerSmsRoutes(Registry& registry);

} // namespace qvo::providers

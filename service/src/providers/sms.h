#pragma once
// Sending text messages. Real gateways implement SmsProvider; the sandbox provider, used when
// none is configured, records every message in the sms_outbox table so the demo and the tests
// can read what a phone would have received.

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

// Every text message the product sends (codes, reminders, notices) goes through here: the provider the
// service runs with (the sandbox outbox unless a gateway is configured).
SmsResult sendSms(Services& services, store::Connection& db, std::int64_t tenantId, const std::string& mobile,
                  const std::string& text);

} // namespace qvo::providers

#include "providers/sms.h"

#include "store/database.h"

namespace qvo::providers {

SmsResult SandboxSmsProvider::send(store::Connection& db, std::int64_t tenantId, const std::string& mobile,
                                   const std::string& text) {
    db.exec("INSERT INTO sms_outbox (tenant_id, mobile, text, provider, created_at) "
            "VALUES (?, ?, ?, 'sandbox', strftime('%Y-%m-%dT%H:%M:%S', 'now'))",
            tenantId, mobile, text);
    return SmsResult{true, {}};
}

} // namespace qvo::providers

#include "providers/sms.h"

#include "conversation/engine.h"
#include "services.h"

#include "store/database.h"

namespace qvo::providers {

SmsResult SandboxSmsProvider::send(store::Connection& db, std::int64_t tenantId, const std::string& mobile,
                                   const std::string& text) {
    db.exec("INSERT INTO sms_outbox (tenant_id, mobile, text, provider, created_at) "
            "VALUES (?, ?, ?, 'sandbox', strftime('%Y-%m-%dT%H:%M:%S', 'now'))",
            tenantId, mobile, text);
    return SmsResult{true, {}};
}

SmsResult sendSms(Services& services, store::Connection& db, std::int64_t tenantId, const std::string& mobile,
                  const std::string& text) {
    if (!services.conversationEngine || !services.conversationEngine->sms) return {false, "短信服务未启动"};
    return services.conversationEngine->sms->send(db, tenantId, mobile, text);
}

} // namespace qvo::providers

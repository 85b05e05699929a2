/*
 * Sends a customer an SMS notice when an agent joins their conversation. registerSmsNotices
 * subscribes to "agent.joined" on start and hands each event to a single background thread, so the
 * publisher never waits for the SMS platform. sendAgentJoinedNotice needs the tenant's notice
 * template and the conversation's customer phone, fills the agent name into the fixed notice text
 * and sends it through sendSmsTemplate. onStop removes the subscription first and then stops the
 * pool, so no new work is posted to a stopped pool.
 */
#include "providers/sms_notice.h"

#include "core/background_pool.h"
#include "events/event_bus.h"
#include "providers/sms.h"
#include "services.h"
#include "store/database.h"

#include <iostream>
#include <memory>

namespace qvo::providers {
namespace json = boost::json;

namespace {

std::string textOf(const json::object& o, const char* key) {
    auto* v = o.if_contains(key);
    return v && v->is_string() ? std::string(v->as_string()) : std::string();
}

std::string fillVariable(std::string text, const std::string& name, const std::string& value) {
    const auto placeholder = "${" + name + "}";
    // Searching again after the inserted value keeps a value that itself contains the placeholder
    // from being replaced forever: "${agent}" with value "A${agent}" gives "A${agent}" and stops.
    for (auto at = text.find(placeholder); at != std::string::npos; at = text.find(placeholder, at + value.size()))
        text.replace(at, placeholder.size(), value);
    return text;
}

// One per service instance: the subscription, and one thread so an agent's accept never waits for the
// SMS platform.
struct Running {
    core::BackgroundPool pool{1};
    std::uint64_t subscription = 0;
};

} // namespace

NoticeOutcome sendAgentJoinedNotice(Services& services, std::int64_t tenantId, const std::string& conversationId,
                                    const std::string& agentName) {
    NoticeOutcome out;
    auto db = services.db.acquire();
    auto account = tenantSmsAccount(services, *db, tenantId);
    // Only the tenant account's notifyTemplateCode counts, so a tenant without its own account is
    // always skipped.
    if (account.notifyTemplateCode.empty()) {
        out.skipped = "未选择通知模板";
        return out;
    }
    // Filtering on tenant_id as well means another tenant's conversation id reads as "not found".
    auto phone = db->scalarText("SELECT customer_phone FROM conversations WHERE id = ? AND tenant_id = ?",
                                conversationId, tenantId);
    if (!phone) {
        out.skipped = "会话不存在";
        return out;
    }
    if (phone->empty()) {
        out.skipped = "客户未留手机号";
        return out;
    }
    const auto text = fillVariable(kAgentJoinedNoticeText, "agent", agentName);
    auto result = sendSmsTemplate(services, *db, tenantId, *phone, account.notifyTemplateCode,
                                  json::object{{"agent", agentName}}, text);
    // On success, error takes the result's detail, which is empty, so the caller logs only
    // failures.
    out.sent = result.ok;
    out.error = result.detail;
    return out;
}

void registerSmsNotices(Registry& registry) {
    // The shared Running is captured by the start, stop and event handlers, which keeps the pool
    // and the subscription id alive as long as any of them.
    auto running = std::make_shared<Running>();
    registry.onStart([running](Services& services) {
        running->pool.start(services);
        running->subscription = services.events.subscribe("agent.joined", [running](const events::Event& e) {
            const auto tenantId = e.tenantId;
            auto session = textOf(e.data, "session_id");
            auto agent = textOf(e.data, "agent_name");
            // Events without a positive tenant or a session id are dropped before any work is
            // queued.
            if (tenantId <= 0 || session.empty()) return;
            running->pool.post([running, tenantId, session, agent] {
                auto* services = running->pool.services();
                // With no services held by the pool, the queued notice is silently dropped.
                if (!services) return;
                try {
                    auto r = sendAgentJoinedNotice(*services, tenantId, session, agent);
                    if (!r.error.empty())
                        std::cerr << "agent-joined notice of conversation " << session << " failed: " << r.error
                                  << std::endl;
                } catch (const std::exception& ex) {
                    std::cerr << "agent-joined notice of conversation " << session << " failed: " << ex.what()
                              << std::endl;
                }
            });
        });
    });
    registry.onStop([running] {
        if (auto* services = running->pool.services()) services->events.unsubscribe(running->subscription);
        running->pool.stop();
    });
}

} // namespace qvo::providers

#include "analytics/demo_history.h"

#include "util/time.h"

#include <string>

namespace qvo::analytics {

namespace {

struct DemoQuestion {
    const char* question;
    const char* answer;
};

const DemoQuestion kQuestions[] = {
    {"你们几点上班", "我们的营业时间为每天 9:00-21:00。"},
    {"怎么申请退货", "签收后 7 天内可在「我的订单」申请售后。"},
    {"包邮吗", "订单满 99 元包邮。"},
    {"可以开专票吗", "支持开具增值税专用发票。"},
    {"快递到哪了", "发货后可在「我的订单」查看物流轨迹。"},
};

const char* const kSources[] = {"web", "web", "wechat", "h5", "web", "app"};

// One finished conversation `hoursAgo` hours back: a question, the bot's answer, and for some a hand-over,
// a rating or an unanswered question. The pattern is fixed so the demo looks the same every time.
void addConversation(store::Connection& db, std::int64_t tenantId, int n, long long hoursAgo) {
    std::string id = "demo-t" + std::to_string(tenantId) + "-" + std::to_string(n);
    std::string created = util::utcFromNow(-hoursAgo * 3600 - (n % 7) * 300);
    std::string ended = util::utcFromNow(-hoursAgo * 3600 - (n % 7) * 300 + 240);
    const auto& q = kQuestions[n % 5];
    bool transferred = n % 4 == 0;
    std::optional<std::int64_t> rating;
    if (n % 3 != 2)
        rating = 5 - (n % 5 == 4 ? 3 : n % 2);
    db.exec("INSERT INTO conversations (id, tenant_id, source, status, client_id, customer_name, transferred, "
            "created_at, ended_at, closed_by, last_message, last_message_at, rating, customer_messages) "
            "VALUES (?, ?, ?, 'closed', ?, ?, ?, ?, ?, 'customer', ?, ?, ?, 1)",
            id, tenantId, kSources[n % 6], "demo-visitor-" + std::to_string(n), "访客" + std::to_string(1000 + n),
            transferred ? 1 : 0, created, ended, q.answer, ended, rating);
    db.exec("INSERT INTO messages (conversation_id, tenant_id, sender, content, created_at) VALUES (?, ?, 'customer', ?, ?)",
            id, tenantId, q.question, created);
    db.exec("INSERT INTO messages (conversation_id, tenant_id, sender, content, created_at) VALUES (?, ?, ?, ?, ?)", id,
            tenantId, transferred ? "agent" : "ai", q.answer, ended);
    if (n % 9 == 0)
        db.exec("INSERT INTO knowledge_misses (tenant_id, conversation_id, question, created_at) VALUES (?, ?, ?, ?)",
                tenantId, id, "会员积分怎么兑换", created);
}

} // namespace

void registerDemoHistory(Registry& registry) {
    registry.addSeed("analytics-history", [](store::Connection& db, const DemoData& demo) {
        // 48 conversations over the last ten days for the demo tenant, a dozen for the second.
        for (int n = 0; n < 48; ++n)
            addConversation(db, demo.tenantId, n, 6 + n * 5);
        for (int n = 0; n < 12; ++n)
            addConversation(db, demo.secondTenantId, n, 10 + n * 17);
    });
}

} // namespace qvo::analytics

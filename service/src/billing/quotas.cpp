/*
 * Derives a tenant's quotas from its subscription row joined with its plan, then enforces and
 * reports them. quotaOf is the one source of limits. requireRoom checks seats, channels and
 * knowledge entries against a count that the caller supplies or that requireKnowledgeRoom takes
 * itself. admitConversation decides in one transaction whether a new conversation fits the month's
 * allowance or spends pack credit, and subscriptionSummary gathers counts, limits and over-limit
 * flags for display. Monthly counts compare created_at text against the first of the current UTC
 * month, so stored timestamps need that same format to compare correctly.
 */
#include "billing/quotas.h"

#include "http/error.h"
#include "util/time.h"

#include <cstdio>

namespace qvo::billing {

namespace json = boost::json;

namespace {

// Formats the first of now's month in UTC as "YYYY-MM-01T00:00:00"; callers compare it with
// created_at as text, not as a parsed time.
std::string monthStart(std::time_t now) {
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[48];
    std::snprintf(text, sizeof text, "%04d-%02d-01T00:00:00", parts.tm_year + 1900, parts.tm_mon + 1);
    return text;
}

// A count query returning no value counts as 0.
std::int64_t count(store::Connection& db, const char* sql, std::int64_t tenantId) {
    return db.scalarInt(sql, tenantId).value_or(0);
}

// Days left, read as UTC, rounded up: 1 second left gives 1, exactly 86400 seconds gives 1 and
// 86401 gives 2; a past or unparseable expiry gives 0.
std::int64_t daysLeft(const std::string& expireAt, std::time_t now) {
    std::tm parts{};
    if (!strptime(expireAt.c_str(), "%Y-%m-%dT%H:%M:%S", &parts))
        return 0;
    auto seconds = static_cast<long long>(timegm(&parts)) - static_cast<long long>(now);
    if (seconds <= 0)
        return 0;
    return (seconds + 86399) / 86400;
}

} // namespace

Quota quotaOf(store::Connection& db, std::int64_t tenantId) {
    Quota q;
    auto st = db.prepare("SELECT s.plan_code, p.name, s.expire_at, p.max_agents, p.max_channels, p.max_sessions, "
                         "p.kb_limit, s.session_credit FROM subscriptions s LEFT JOIN plans p ON p.code = s.plan_code "
                         "WHERE s.tenant_id = ?");
    st.bindAll(tenantId);
    // With no subscription row, the Quota defaults stand (5 seats, 50 channels, unlimited
    // conversations and knowledge entries) and hasPlan stays false.
    if (!st.step())
        return q;
    q.hasPlan = true;
    q.planCode = st.text(0);
    // The LEFT JOIN can find no plan row for the code: the name then falls back to the code, and a
    // null max_agents is taken as that case, so the limits keep their defaults.
    q.planName = st.optText(1).value_or(q.planCode);
    q.expireAt = st.optText(2);
    if (!st.isNull(3)) {
        q.maxAgents = st.int64(3);
        q.maxChannels = st.int64(4);
        q.maxSessions = st.int64(5);
        q.kbLimit = st.int64(6);
    }
    // Pack credit lives on the subscription, so it is read even when the plan row is missing.
    q.sessionCredit = st.int64(7);
    return q;
}

void requireRoom(store::Connection& db, std::int64_t tenantId, Resource resource, std::int64_t used) {
    auto q = quotaOf(db, tenantId);
    // Any resource other than agents and channels uses kbLimit.
    std::int64_t limit = resource == Resource::agents ? q.maxAgents
                         : resource == Resource::channels ? q.maxChannels
                                                          : q.kbLimit;
    // Only knowledge entries treat 0 as unlimited; for seats and channels a limit of 0 refuses
    // every addition.
    if (resource == Resource::kb && limit <= 0)
        return;
    // used is the count before adding, so with limit 3 a used of 2 admits the third and a used of
    // 3 throws 403.
    if (used < limit)
        return;
    const char* what = resource == Resource::agents ? "座席数量" : resource == Resource::channels ? "渠道数量" : "知识库条目";
    const char* unit = resource == Resource::kb ? " 条" : " 个";
    // The message names the resource and its limit; only for seats does it add the hint about
    // disabling another seat.
    throw http::HttpError(403, std::string(what) + "已达套餐上限（" + std::to_string(limit) + unit +
                                   "），请升级套餐" + (resource == Resource::agents ? "或停用其他座席" : ""));
}

void requireKnowledgeRoom(store::Connection& db, std::int64_t tenantId) {
    requireRoom(db, tenantId, Resource::kb,
                count(db, "SELECT COUNT(*) FROM knowledge_entries WHERE tenant_id = ?", tenantId));
}

std::int64_t sessionsThisMonth(store::Connection& db, std::int64_t tenantId, std::time_t now) {
    return db.scalarInt("SELECT COUNT(*) FROM conversations WHERE tenant_id = ? AND created_at >= ?", tenantId,
                        monthStart(now))
        .value_or(0);
}

bool admitConversation(store::Connection& db, std::int64_t tenantId, std::time_t now) {
    // Reading the quota, counting this month's conversations and spending credit all run inside
    // one transaction.
    return db.transaction([&] {
        auto q = quotaOf(db, tenantId);
        // Tenants without a plan, or with unlimited monthly conversations, are always admitted and
        // never spend credit.
        if (!q.hasPlan || q.maxSessions <= 0)
            return true;
        // Within the allowance nothing is spent: with a maximum of 100 and 99 this month the
        // conversation is admitted.
        if (sessionsThisMonth(db, tenantId, now) < q.maxSessions)
            return true;
        // Beyond the allowance one credit is spent; the guard on session_credit > 0 makes the
        // UPDATE change no row at 0, which yields false.
        return db.exec("UPDATE subscriptions SET session_credit = session_credit - 1 WHERE tenant_id = ? AND "
                       "session_credit > 0",
                       tenantId) > 0;
    });
}

json::object subscriptionSummary(store::Connection& db, std::int64_t tenantId, std::time_t now) {
    auto q = quotaOf(db, tenantId);
    auto agents = count(db, "SELECT COUNT(*) FROM users WHERE tenant_id = ? AND role = 'agent' AND enabled = 1", tenantId);
    auto channels = count(db, "SELECT COUNT(*) FROM channels WHERE tenant_id = ?", tenantId);
    auto kb = count(db, "SELECT COUNT(*) FROM knowledge_entries WHERE tenant_id = ?", tenantId);
    auto sessions = sessionsThisMonth(db, tenantId, now);
    auto messages = db.scalarInt("SELECT COUNT(*) FROM messages WHERE tenant_id = ? AND created_at >= ?", tenantId,
                                 monthStart(now))
                        .value_or(0);
    // Pack conversations used this month are those beyond the plan's monthly ones.
    std::int64_t creditLeft = q.sessionCredit;
    // The month's ceiling is the allowance plus remaining credit, e.g. 100 + 20 = 120; it is 0
    // when conversations are unlimited.
    std::int64_t cap = q.maxSessions > 0 ? q.maxSessions + q.sessionCredit : 0;
    json::object usage{{"agents", agents},
                       {"channels", channels},
                       {"sessions", sessions},
                       {"messages", messages},
                       {"kb", kb},
                       {"max_agents", q.maxAgents},
                       {"max_channels", q.maxChannels},
                       {"max_sessions", q.maxSessions},
                       {"session_cap", cap},
                       {"kb_limit", q.kbLimit},
                       {"session_credit", q.sessionCredit},
                       {"session_credit_left", creditLeft}};
    // Sessions count as over only past the allowance with no credit left; seats and channels are
    // over only strictly above the limit, so reaching it is not over; knowledge entries only when
    // a limit is set.
    json::object over{{"sessions", q.maxSessions > 0 && sessions > q.maxSessions && q.sessionCredit == 0},
                      {"agents", agents > q.maxAgents},
                      {"channels", channels > q.maxChannels},
                      {"kb", q.kbLimit > 0 && kb > q.kbLimit}};
    json::object out{{"plan", q.hasPlan ? json::value(q.planCode) : json::value("")},
                     {"plan_name", q.hasPlan ? json::value(q.planName) : json::value("")},
                     {"usage", std::move(usage)},
                     {"over", std::move(over)}};
    // Both a tenant without a plan and one whose plan never expires get an empty expire_at and 0
    // days, the same 0 an expired plan yields; only expire_at tells these cases apart.
    if (q.hasPlan && q.expireAt) {
        out["expire_at"] = *q.expireAt;
        out["days_left"] = daysLeft(*q.expireAt, now);
    } else {
        out["expire_at"] = "";
        out["days_left"] = 0;
    }
    return out;
}

} // namespace qvo::billing

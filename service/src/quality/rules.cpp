/*
 * Converts one tenant's inspection rules between the quality_rules table, JSON responses and JSON
 * request bodies. loadRules reads at most one row and falls back to a default-constructed Rules,
 * while saveRules upserts all five fields with the current time. rulesFromBody overlays a body
 * onto the Rules it is given, so a caller that passes the stored rules as the base keeps every
 * field the body leaves out. The threshold bounds kMinEmotionExclam and kMaxEmotionExclam are
 * enforced on input and on stored values alike.
 */
#include "quality/rules.h"

#include "http/error.h"
#include "store/database.h"
#include "util/time.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

namespace qvo::quality {
namespace json = boost::json;

namespace {

// Absent and null both mean "keep the current value"; any other non-boolean, such as 1 or "true",
// throws a 400 that names the field by its Chinese label.
void readSwitch(const json::object& body, std::string_view key, std::string_view label, bool& target) {
    const auto* v = body.if_contains(key);
    if (!v || v->is_null()) return;
    if (!v->is_bool()) http::badRequest("「" + std::string(label) + "」须为 true 或 false");
    target = v->as_bool();
}

void readThreshold(const json::object& body, int& target) {
    const auto* v = body.if_contains("emotion_exclam");
    if (!v || v->is_null()) return;
    // JSON numbers may arrive as int64, uint64 or double, and each is narrowed to an int64 here
    // before the range check. A uint64 above 1000 is capped at 1000 so it still fails the check
    // instead of wrapping when cast. A double counts only when it is whole and under 1000 in
    // magnitude: 5.0 gives 5, while 5.5 leaves n empty.
    std::optional<std::int64_t> n;
    if (v->is_int64())
        n = v->as_int64();
    else if (v->is_uint64())
        n = v->as_uint64() > 1000 ? 1000 : static_cast<std::int64_t>(v->as_uint64());
    else if (v->is_double() && std::trunc(v->as_double()) == v->as_double() && std::abs(v->as_double()) < 1000)
        n = static_cast<std::int64_t>(v->as_double());
    // An empty n (a string, a boolean or a fractional number) and an out-of-range value get the
    // same 400.
    if (!n || *n < kMinEmotionExclam || *n > kMaxEmotionExclam) http::badRequest("情绪激烈阈值须为 1 到 20 之间的整数");
    target = static_cast<int>(*n);
}

} // namespace

Rules loadRules(store::Connection& db, std::int64_t tenantId) {
    Rules r;
    auto st = db.prepare("SELECT enabled, sensitive, agent_self_check, negative_block, emotion_exclam "
                         "FROM quality_rules WHERE tenant_id = ?");
    st.bindAll(tenantId);
    // No row means the tenant never saved rules, so the defaults are returned as they stand.
    if (!st.step()) return r;
    r.enabled = st.int64(0) != 0;
    r.sensitive = st.int64(1) != 0;
    r.agentSelfCheck = st.int64(2) != 0;
    r.negativeBlock = st.int64(3) != 0;
    // Clamping keeps a stored value outside the bounds usable: a stored 0 comes back as
    // kMinEmotionExclam.
    r.emotionExclam = static_cast<int>(std::clamp<std::int64_t>(st.int64(4), kMinEmotionExclam, kMaxEmotionExclam));
    return r;
}

void saveRules(store::Connection& db, std::int64_t tenantId, const Rules& r) {
    // The upsert keyed on tenant_id keeps one row per tenant, and every save overwrites all five
    // fields.
    db.exec("INSERT INTO quality_rules (tenant_id, enabled, sensitive, agent_self_check, negative_block, "
            "emotion_exclam, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?) "
            "ON CONFLICT(tenant_id) DO UPDATE SET enabled = excluded.enabled, sensitive = excluded.sensitive, "
            "agent_self_check = excluded.agent_self_check, negative_block = excluded.negative_block, "
            "emotion_exclam = excluded.emotion_exclam, updated_at = excluded.updated_at",
            tenantId, r.enabled, r.sensitive, r.agentSelfCheck, r.negativeBlock, r.emotionExclam, util::nowUtc());
}

json::object rulesJson(const Rules& r) {
    return {{"enabled", r.enabled},
            {"sensitive", r.sensitive},
            {"agent_self_check", r.agentSelfCheck},
            {"negative_block", r.negativeBlock},
            {"emotion_exclam", r.emotionExclam}};
}

// The base is taken by value and each reader writes into it only when its key carries a valid
// value.
Rules rulesFromBody(const json::object& body, Rules r) {
    readSwitch(body, "enabled", "启用实时质检", r.enabled);
    readSwitch(body, "sensitive", "敏感词命中即告警", r.sensitive);
    readSwitch(body, "agent_self_check", "坐席出站话术自检", r.agentSelfCheck);
    readSwitch(body, "negative_block", "负面情绪升级为最高告警", r.negativeBlock);
    readThreshold(body, r.emotionExclam);
    return r;
}

} // namespace qvo::quality

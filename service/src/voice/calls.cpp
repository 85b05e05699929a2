/*
 * Reads, extends and scores voice call records. callJson returns a call with parsed tags, a live
 * duration for calls in progress and its ordered transcript segments. mockSpeak drives a simulated
 * phone menu: a ringing or greeting call hears the greeting and menu and moves to ivr_menu. There,
 * key 1 leads to ai_chat, where aiAnswer replies from the tenant's language model, and key 0
 * bridges to an agent. analyse sends the whole transcript to that model for a quality check,
 * parses the reply with parseQuality, and stores kDone with the result or kFailed with a reason.
 */
#include "voice/calls.h"

#include "providers/language_model.h"
#include "services.h"
#include "util/time.h"

#include <algorithm>

namespace qvo::voice {
namespace json = boost::json;

std::optional<json::object> callJson(store::Connection& db, std::int64_t tenantId, std::int64_t id) {
    auto row = db.queryOneJson("SELECT id, phone, channel, agent_id, duration_sec, started_at, ended_at, status, state, "
                               "quality_score, tags, summary, quality_note, gateway FROM voice_calls WHERE id = ? AND "
                               "tenant_id = ?",
                               id, tenantId);
    if (!row) return std::nullopt;
    auto& o = *row;
    try {
        // tags is stored as JSON text. Text that fails to parse, or a column that is not a string,
        // gives an empty array.
        o["tags"] = json::parse(std::string(o["tags"].as_string()));
    } catch (const std::exception&) {
        o["tags"] = json::array{};
    }
    // A call in progress counts its duration up to now.
    if (o["status"].as_string() == kInProgress) {
        std::tm tm{};
        const std::string started(o["started_at"].as_string());
        // started_at is read as UTC via timegm, so a start 90 seconds ago gives 90 and a start in
        // the future gives 0 rather than a negative duration. An unparsable start keeps the stored
        // duration.
        if (strptime(started.c_str(), "%Y-%m-%dT%H:%M:%S", &tm)) o["duration_sec"] = std::max<long long>(0, std::time(nullptr) - timegm(&tm));
    }
    // Segments come in insert order, the same order transcript uses.
    o["segments"] = db.queryJson("SELECT role, text, created_at FROM voice_segments WHERE call_id = ? AND tenant_id = ? "
                                 "ORDER BY id",
                                 id, tenantId);
    return o;
}

void addSegment(store::Connection& db, std::int64_t tenantId, std::int64_t callId, const std::string& role,
                const std::string& text) {
    db.exec("INSERT INTO voice_segments (call_id, tenant_id, role, text, created_at) VALUES (?, ?, ?, ?, ?)", callId,
            tenantId, role, text, util::nowUtc());
}

namespace {

void setState(store::Connection& db, std::int64_t tenantId, std::int64_t callId, const char* state) {
    // bridged becomes 1 when the state reaches bridge_agent, and this statement never resets it,
    // so it records that a call was ever bridged.
    db.exec("UPDATE voice_calls SET state = ?, bridged = CASE WHEN ? = 'bridge_agent' THEN 1 ELSE bridged END "
            "WHERE id = ? AND tenant_id = ?",
            state, state, callId, tenantId);
}

std::string transcript(store::Connection& db, std::int64_t tenantId, std::int64_t callId) {
    std::string out;
    auto st = db.prepare("SELECT role, text FROM voice_segments WHERE call_id = ? AND tenant_id = ? ORDER BY id");
    st.bindAll(callId, tenantId);
    while (st.step()) {
        const auto role = st.text(0);
        // Each line is a role label followed by the text. customer and agent have their own
        // labels, and every other role, system included, gets the system label.
        out += (role == "customer" ? "客户" : role == "agent" ? "坐席" : "系统") + std::string("：") + st.text(1) + "\n";
    }
    return out;
}

// The AI stage answers with the tenant's model; without one the caller hears so and may press 0.
std::string aiAnswer(Services& services, store::Connection& db, std::int64_t tenantId, std::int64_t callId) {
    auto endpoint = providers::modelEndpointFor(db, services, tenantId);
    if (!endpoint) return "智能语音助手暂未配置（未配置语言模型），请按 0 转人工。";
    providers::OpenAiCompatibleModel model(services.outbound, *endpoint);
    // The whole transcript goes in one user message, so it includes the customer's latest words,
    // which mockSpeak adds before calling. A failed or empty reply within 20 seconds gives a fixed
    // apology.
    auto reply = model.complete({{"system", "你是电话客服语音助手，用一两句简短口语回答客户的问题。"},
                                 {"user", transcript(db, tenantId, callId)}},
                                std::chrono::seconds(20));
    return reply.ok && !reply.text.empty() ? reply.text : "抱歉，智能语音助手暂时无法回答，请按 0 转人工。";
}

} // namespace

void mockSpeak(Services& services, store::Connection& db, std::int64_t tenantId, std::int64_t callId,
               const std::string& text) {
    const auto state = db.scalarText("SELECT state FROM voice_calls WHERE id = ? AND tenant_id = ?", callId, tenantId)
                           .value_or("");
    // The first input of a fresh call plays the greeting and menu, then falls through. The state
    // is read again, so the same input is taken as the menu key.
    if (state == "ringing" || state == "greeting") {
        addSegment(db, tenantId, callId, "system", kGreeting);
        addSegment(db, tenantId, callId, "system", kMenu);
        setState(db, tenantId, callId, "ivr_menu");
    }
    const auto now = db.scalarText("SELECT state FROM voice_calls WHERE id = ?", callId).value_or("");
    if (now == "ivr_menu") {
        addSegment(db, tenantId, callId, "customer", "按键 " + text);
        if (text == "1") {
            setState(db, tenantId, callId, "ai_chat");
            addSegment(db, tenantId, callId, "system", "已为您接通智能客服，请说出您的问题。");
        } else if (text == "0") {
            setState(db, tenantId, callId, "bridge_agent");
            addSegment(db, tenantId, callId, "system", "正在为您转接人工坐席，请稍候。");
        } else {
            // * replays the menu without the invalid-key notice.
            addSegment(db, tenantId, callId, "system", (text == "*" ? std::string() : "无效按键。") + kMenu);
        }
        return;
    }
    // Outside the menu, every input is recorded as the customer's words. Only ai_chat answers, so
    // in bridge_agent or any other state the text is only logged.
    addSegment(db, tenantId, callId, "customer", text);
    if (now == "ai_chat") {
        if (text == "0") {
            setState(db, tenantId, callId, "bridge_agent");
            addSegment(db, tenantId, callId, "system", "正在为您转接人工坐席，请稍候。");
            return;
        }
        addSegment(db, tenantId, callId, "system", aiAnswer(services, db, tenantId, callId));
    }
}

std::optional<QualityResult> parseQuality(const std::string& reply) {
    // Takes the span from the first { to the last }, so prose around the JSON is tolerated. No
    // braces, or a } before the first {, gives nullopt.
    const auto open = reply.find('{');
    const auto close = reply.rfind('}');
    if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
    try {
        auto v = json::parse(reply.substr(open, close - open + 1));
        if (!v.is_object()) return std::nullopt;
        const auto& o = v.as_object();
        QualityResult r;
        auto* score = o.if_contains("score");
        if (!score || !(score->is_int64() || score->is_double())) return std::nullopt;
        // An integer or double score is truncated and clamped, so 87.9 gives 87 and 130 gives 100.
        // A missing or non-numeric score rejects the whole reply.
        r.score = std::clamp(static_cast<int>(score->is_int64() ? score->as_int64() : score->as_double()), 0, 100);
        // Up to eight string tags are kept and other entries are dropped; summary and note are
        // optional.
        if (auto* t = o.if_contains("tags"); t && t->is_array())
            for (const auto& tag : t->as_array())
                if (tag.is_string() && r.tags.size() < 8) r.tags.push_back(tag);
        if (auto* s = o.if_contains("summary"); s && s->is_string()) r.summary = std::string(s->as_string());
        if (auto* n = o.if_contains("note"); n && n->is_string()) r.note = std::string(n->as_string());
        return r;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

void analyse(Services& services, std::int64_t tenantId, std::int64_t callId) {
    // Acquires its own connection from services.db instead of taking one from a caller.
    auto db = services.db.acquire();
    // Every failure path marks the call kFailed and stores the reason in quality_note.
    auto fail = [&](const std::string& why) {
        db->exec("UPDATE voice_calls SET status = ?, quality_note = ? WHERE id = ? AND tenant_id = ?", kFailed, why,
                 callId, tenantId);
    };
    auto endpoint = providers::modelEndpointFor(*db, services, tenantId);
    if (!endpoint) return fail("未配置语言模型，无法进行 AI 质检");
    const auto text = transcript(*db, tenantId, callId);
    if (text.empty()) return fail("通话没有转写内容，无法质检");
    providers::OpenAiCompatibleModel model(services.outbound, *endpoint);
    auto reply = model.complete(
        {{"system", "你是客服通话质检员。阅读通话转写，只输出一个 JSON 对象："
                    "{\"score\": 0-100 的整数, \"tags\": [最多 5 个简短标签], \"summary\": \"一句话摘要\", "
                    "\"note\": \"评分说明\"}。"},
         {"user", text}},
        std::chrono::seconds(60));
    if (!reply.ok) return fail("质检模型调用失败：" + reply.error);
    auto result = parseQuality(reply.text);
    if (!result) return fail("质检模型的回答无法识别");
    // Tags are stored as serialized JSON, the form callJson parses back.
    db->exec("UPDATE voice_calls SET status = ?, quality_score = ?, tags = ?, summary = ?, quality_note = ? WHERE id = ? "
             "AND tenant_id = ?",
             kDone, result->score, json::serialize(result->tags), result->summary, result->note, callId, tenantId);
}

} // namespace qvo::voice

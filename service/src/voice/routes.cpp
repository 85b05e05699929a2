// Voice calls: the record list and detail, new calls, transcript sentences and recorded audio (through the
// speech recognizer), answering, finishing with the quality check, the mock gateway, and the call report.
#include "voice/routes.h"

#include "conversation/engine.h"
#include "services.h"
#include "util/csv.h"
#include "util/text.h"
#include "util/time.h"
#include "voice/calls.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include <iostream>
#include <mutex>

namespace qvo::voice {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Every route registered below uses this rule: the agent or admin role, scoped to the caller's
// tenant.
const Access kStaff = Access::roles({"agent", "admin"}).tenantScoped();

// The gateway this service runs with. Only the simulation gateway ships; a carrier gateway would name
// itself here and drive calls through its callbacks.
std::string gatewayName(const Services&) { return "mock"; }

// Quality checks run off the request threads, one pool per service instance.
struct Running {
    // Guards pool: startAnalysis posts under it, and the start and stop hooks set or take the pool
    // under it.
    std::mutex mutex;
    // Null before the start hook runs and after the stop hook takes it; startAnalysis then runs
    // the check inline.
    std::unique_ptr<boost::asio::thread_pool> pool;
};

// With a pool, the check goes to its single thread, so checks run one at a time in posting order
// and the request returns at once. Without one, the request thread runs analyse itself while
// holding the mutex, and any exception reaches the caller. In the posted task, exceptions are only
// logged.
void startAnalysis(Running& running, Services& services, std::int64_t tenantId, std::int64_t callId) {
    std::lock_guard lock(running.mutex);
    if (!running.pool) {
        analyse(services, tenantId, callId);
        return;
    }
    boost::asio::post(*running.pool, [&services, tenantId, callId] {
        try {
            analyse(services, tenantId, callId);
        } catch (const std::exception& e) {
            std::cerr << "[voice] quality check of call " << callId << " failed: " << e.what() << "\n";
        }
    });
}

// Rejects with 404 unless the {id} call belongs to the caller's tenant, so a call of another
// tenant and a missing call get the same answer.
std::int64_t ownCall(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    if (!ctx.db().scalarInt("SELECT 1 FROM voice_calls WHERE id = ? AND tenant_id = ?", id, ctx.tenantId()))
        notFound("通话不存在");
    return id;
}

// Looks the status up by id only, so callers check the tenant first; a missing row yields an empty
// status and the same 409 as an ended call.
void requireInProgress(RequestContext& ctx, std::int64_t id) {
    auto status = ctx.db().scalarText("SELECT status FROM voice_calls WHERE id = ?", id).value_or("");
    if (status != kInProgress) conflict("通话已结束");
}

// The limit counts bytes after trimming: 2000 bytes hold about 666 Chinese characters of three
// bytes each.
std::string checkedText(RequestContext& ctx, const char* key, std::size_t max = 2000) {
    auto text = util::trim(ctx.requireString(key));
    if (text.size() > max) badRequest("内容过长");
    return text;
}

// phone is optional and may stay empty; otherwise it allows at most 32 bytes of digits, plus,
// minus and spaces, checked after trimming.
std::string checkedPhone(RequestContext& ctx) {
    auto phone = util::trim(ctx.optString("phone").value_or(""));
    if (phone.size() > 32) badRequest("号码过长");
    for (char c : phone)
        if (!(std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == ' '))
            badRequest("号码只能包含数字、+、- 和空格");
    return phone;
}

// Each filter is off when its parameter is empty, through the ? = '' guard, which is why each
// value is bound twice. q matches the phone, the summary or any transcript sentence. At most the
// 200 newest calls by id are returned, each loaded in full through callJson.
Response list(RequestContext& ctx) {
    const auto status = ctx.queryParam("status").value_or("");
    const auto from = ctx.queryParam("date_from").value_or("");
    const auto to = ctx.queryParam("date_to").value_or("");
    const auto q = ctx.queryParam("q").value_or("");
    const auto like = "%" + q + "%";
    auto& db = ctx.db();
    std::vector<std::int64_t> ids;
    {
        auto st = db.prepare(
            "SELECT c.id FROM voice_calls c WHERE c.tenant_id = ? AND (? = '' OR c.status = ?) AND (? = '' OR c.started_at >= ?) "
            "AND (? = '' OR c.started_at < ?) AND (? = '' OR c.phone LIKE ? OR c.summary LIKE ? OR EXISTS (SELECT 1 FROM "
            "voice_segments s WHERE s.call_id = c.id AND s.text LIKE ?)) ORDER BY c.id DESC LIMIT 200");
        // Appending T99 makes date_to inclusive: a started_at on that day, written as the date
        // then T and a time, compares below dateT99 as text, while any later day compares above
        // it.
        st.bindAll(ctx.tenantId(), status, status, from, from, to, to.empty() ? to : to + "T99", q, like, like, like);
        while (st.step()) ids.push_back(st.int64(0));
    }
    json::array items;
    for (auto id : ids)
        if (auto c = callJson(db, ctx.tenantId(), id)) items.push_back(std::move(*c));
    return http::items(std::move(items));
}

// ownCall runs first, so callJson is dereferenced only for a call known to exist in this tenant.
Response detail(RequestContext& ctx) { return http::json(*callJson(ctx.db(), ctx.tenantId(), ownCall(ctx))); }

// agent_id is optional; when given, it must name a user of the same tenant. The gateway name is
// stored with each call, and the new row's id is returned.
std::int64_t newCall(RequestContext& ctx, const std::string& phone, const std::string& channel, const char* state) {
    std::optional<std::int64_t> agent;
    if (auto a = ctx.optInt("agent_id")) {
        if (!ctx.db().scalarInt("SELECT 1 FROM users WHERE id = ? AND tenant_id = ?", *a, ctx.tenantId()))
            badRequest("坐席不存在");
        agent = *a;
    }
    ctx.db().exec("INSERT INTO voice_calls (tenant_id, phone, channel, agent_id, gateway, state, started_at) VALUES "
                  "(?, ?, ?, ?, ?, ?, ?)",
                  ctx.tenantId(), phone, channel, agent, gatewayName(ctx.services), state, util::nowUtc());
    return ctx.db().lastInsertId();
}

// An outbound call starts in bridge_agent, since an agent places it; an inbound one starts
// ringing. channel defaults to 呼入.
Response create(RequestContext& ctx) {
    const auto phone = checkedPhone(ctx);
    const auto channel = ctx.optString("channel").value_or("呼入");
    if (channel != "呼入" && channel != "呼出") badRequest("渠道须为 呼入 或 呼出");
    const auto id = newCall(ctx, phone, channel, channel == "呼出" ? "bridge_agent" : "ringing");
    return http::json(json::object{{"id", id}});
}

// Only customer or agent may be written here; system sentences come from the server itself
// (greeting, menu, answering).
Response transcribe(RequestContext& ctx) {
    const auto id = ownCall(ctx);
    requireInProgress(ctx, id);
    const auto role = ctx.requireString("role");
    if (role != "customer" && role != "agent") badRequest("角色须为 customer 或 agent");
    addSegment(ctx.db(), ctx.tenantId(), id, role, checkedText(ctx, "text"));
    return ok();
}

// Recorded audio (WAV) becomes a sentence through the speech recognizer; without one the caller gets its
// clear error and nothing is added.
Response audio(RequestContext& ctx) {
    const auto id = ownCall(ctx);
    requireInProgress(ctx, id);
    const auto role = ctx.queryParam("role").value_or("customer");
    if (role != "customer" && role != "agent") badRequest("角色须为 customer 或 agent");
    const auto& wav = ctx.request.body();
    // 44 bytes is the size of a canonical WAV header; only the RIFF tag is checked before the body
    // goes to the recognizer.
    if (wav.size() < 44 || wav.compare(0, 4, "RIFF") != 0) badRequest("请上传 WAV 录音");
    auto engine = ctx.services.conversationEngine;
    if (!engine || !engine->recognizer) throw HttpError(503, "语音识别服务未配置");
    auto r = engine->recognizer->recognize(wav, "zh");
    // A failed recognition keeps the recognizer's own status and message; a zero status becomes
    // 502 and an empty message a generic one.
    if (!r.ok) throw HttpError(r.status ? r.status : 502, r.detail.empty() ? "语音识别失败" : r.detail);
    addSegment(ctx.db(), ctx.tenantId(), id, role, r.data);
    return http::json(json::object{{"text", r.data}});
}

// Assigns the signed-in account as agent, replacing any agent set at creation, and sets bridged,
// which stats counts for inbound calls.
Response accept(RequestContext& ctx) {
    const auto id = ownCall(ctx);
    requireInProgress(ctx, id);
    auto& db = ctx.db();
    db.exec("UPDATE voice_calls SET agent_id = ?, bridged = 1, state = 'bridge_agent' "
            "WHERE id = ? AND tenant_id = ?",
            ctx.userId(), id, ctx.tenantId());
    addSegment(db, ctx.tenantId(), id, "system", "坐席 " + ctx.identity().nickname + " 已接听");
    return ok();
}

// The call is checked as in progress, then marked ended and 分析中 before the check starts. Later
// writes to it therefore get 409, and reanalyze refuses it until a result is stored. duration_sec
// is read from callJson while the call is still in progress.
Response finish(Running& running, RequestContext& ctx) {
    const auto id = ownCall(ctx);
    requireInProgress(ctx, id);
    auto& db = ctx.db();
    const auto now = util::nowUtc();
    db.exec("UPDATE voice_calls SET status = ?, state = 'ended', ended_at = ?, duration_sec = ? WHERE id = ? AND tenant_id = ?",
            kAnalysing, now, callJson(db, ctx.tenantId(), id)->at("duration_sec").as_int64(), id, ctx.tenantId());
    startAnalysis(running, ctx.services, ctx.tenantId(), id);
    return ok();
}

// The conditional UPDATE is the claim: only a call in 已完成 or 分析失败 moves to 分析中. Of two concurrent
// requests, the second matches no row and gets 409, as does a call still in progress or being
// checked.
Response reanalyze(Running& running, RequestContext& ctx) {
    const auto id = ownCall(ctx);
    if (ctx.db().exec("UPDATE voice_calls SET status = ? WHERE id = ? AND tenant_id = ? AND status IN (?, ?)", kAnalysing,
                      id, ctx.tenantId(), kDone, kFailed) == 0)
        conflict("只有质检完成或失败的通话可以重检");
    startAnalysis(running, ctx.services, ctx.tenantId(), id);
    return ok();
}

void requireMock(RequestContext& ctx) {
    if (gatewayName(ctx.services) != "mock") conflict("当前网关不是模拟网关");
}

// Creates an inbound ringing call with the greeting. Without opening text, the call waits in
// ivr_menu with the menu sentence and a tip. With text, it skips the menu, goes to ai_chat and
// mockSpeak answers at once, leaving tip empty.
Response mockCall(RequestContext& ctx) {
    requireMock(ctx);
    const auto phone = checkedPhone(ctx);
    const auto first = util::trim(ctx.optString("text").value_or(""));
    if (first.size() > 2000) badRequest("内容过长");
    auto& db = ctx.db();
    const auto id = newCall(ctx, phone, "呼入", "ringing");
    addSegment(db, ctx.tenantId(), id, "system", kGreeting);
    std::string tip;
    if (first.empty()) {
        addSegment(db, ctx.tenantId(), id, "system", kMenu);
        db.exec("UPDATE voice_calls SET state = 'ivr_menu' WHERE id = ?", id);
        tip = "已进入 IVR 菜单：在详情中输入 1（智能客服）、0（转人工）或 *（重听）";
    } else {
        db.exec("UPDATE voice_calls SET state = 'ai_chat' WHERE id = ?", id);
        mockSpeak(ctx.services, db, ctx.tenantId(), id, first);
    }
    return http::json(json::object{{"call", *callJson(db, ctx.tenantId(), id)}, {"tip", tip}});
}

// The call id comes from the body, not the path, so the tenant check of ownCall is repeated
// inline.
Response mockSpeakRoute(RequestContext& ctx) {
    requireMock(ctx);
    const auto id = ctx.requireInt("call_id");
    if (!ctx.db().scalarInt("SELECT 1 FROM voice_calls WHERE id = ? AND tenant_id = ?", id, ctx.tenantId()))
        notFound("通话不存在");
    requireInProgress(ctx, id);
    mockSpeak(ctx.services, ctx.db(), ctx.tenantId(), id, checkedText(ctx, "text"));
    return http::json(json::object{{"call", *callJson(ctx.db(), ctx.tenantId(), id)}});
}

Response gateway(RequestContext& ctx) { return http::json(json::object{{"provider", gatewayName(ctx.services)}}); }

struct Range {
    std::string from, to;
};
// Shared by stats and the export; date_to gets the same T99 suffix as in list, making it
// inclusive.
Range range(RequestContext& ctx) {
    Range r{ctx.queryParam("date_from").value_or(""), ctx.queryParam("date_to").value_or("")};
    if (!r.to.empty()) r.to += "T99";
    return r;
}

// COALESCE turns the sums into 0 when no call matches. The average duration skips calls still 进行中
// and is cast to an integer. bridge_agent counts inbound calls that an agent answered through
// accept.
Response stats(RequestContext& ctx) {
    auto r = range(ctx);
    auto row = ctx.db().queryOneJson(
        "SELECT COUNT(*) AS total, COALESCE(SUM(CASE WHEN channel = '呼入' THEN 1 ELSE 0 END), 0) AS inbound, "
        "COALESCE(SUM(CASE WHEN channel = '呼出' THEN 1 ELSE 0 END), 0) AS outbound, "
        "COALESCE(SUM(CASE WHEN c.channel = '呼入' AND c.bridged = 1 THEN 1 ELSE 0 END), 0) AS bridge_agent, "
        "COALESCE(CAST(AVG(CASE WHEN c.status <> '进行中' THEN c.duration_sec END) AS INTEGER), 0) AS avg_duration_sec "
        "FROM voice_calls c WHERE c.tenant_id = ? AND (? = '' OR c.started_at >= ?) AND (? = '' OR c.started_at < ?)",
        ctx.tenantId(), r.from, r.from, r.to, r.to);
    return http::json(*row);
}

// Exports every call in the range, oldest first, without the 200-row limit of list.
Response exportCsv(RequestContext& ctx) {
    auto r = range(ctx);
    util::CsvWriter csv;
    csv.row({"ID", "号码", "渠道", "坐席", "开始时间", "时长(秒)", "状态", "质检分", "标签", "摘要"});
    // The agent column shows the nickname, falls back to the username when that is empty, and is
    // empty when no user matches.
    auto st = ctx.db().prepare(
        "SELECT c.id, c.phone, c.channel, COALESCE(NULLIF(u.nickname, ''), u.username, ''), c.started_at, c.duration_sec, "
        "c.status, c.quality_score, c.tags, c.summary FROM voice_calls c LEFT JOIN users u ON u.id = c.agent_id AND "
        "u.tenant_id = c.tenant_id WHERE c.tenant_id = ? AND (? = '' OR c.started_at >= ?) AND (? = '' OR c.started_at < ?) "
        "ORDER BY c.id");
    st.bindAll(ctx.tenantId(), r.from, r.from, r.to, r.to);
    while (st.step()) {
        // tags is stored as a JSON array whose strings are joined with 、; a value that is not an
        // array, or does not parse, throws inside the try and leaves the cell empty.
        std::string tags;
        try {
            const auto parsed = json::parse(st.text(8));
            for (const auto& t : parsed.as_array())
                if (t.is_string()) tags += (tags.empty() ? "" : "、") + std::string(t.as_string());
        } catch (const std::exception&) {
        }
        csv.number(st.int64(0)).text(st.text(1)).text(st.text(2)).text(st.text(3)).text(st.text(4)).number(st.int64(5));
        csv.text(st.text(6));
        // A call not yet checked has no score and gets an empty cell rather than 0.
        if (st.isNull(7)) csv.text("");
        else csv.number(st.int64(7));
        csv.text(tags).text(st.text(9)).endRow();
    }
    return http::raw(csv.take(), "text/csv; charset=utf-8", "voice_calls.csv");
}

} // namespace

// state is shared by the finish and reanalyze handlers and by the start and stop hooks. The audio
// and mock routes are marked cpuHeavy, and audio accepts bodies up to 8 MiB.
void registerRoutes(Registry& registry) {
    auto state = std::make_shared<Running>();
    registry.addRoutes({
        {Verb::get, "/api/voice/gateway", kStaff, gateway, "the voice gateway in use (mock = simulation)"},
        {Verb::get, "/api/voice/calls", kStaff, list, "call records (status, date_from, date_to, q)"},
        {Verb::post, "/api/voice/calls", kStaff, create, "record a new call"},
        {Verb::get, "/api/voice/calls/{id}", kStaff, detail, "one call with its transcript and check"},
        {Verb::post, "/api/voice/calls/{id}/transcribe", kStaff, transcribe, "add a transcript sentence"},
        cpuHeavy({Verb::post, "/api/voice/calls/{id}/audio", kStaff, audio, "transcribe a WAV recording (?role=)", 8 * 1024 * 1024}),
        {Verb::post, "/api/voice/calls/{id}/accept", kStaff, accept, "answer the call as the signed-in account"},
        {Verb::post, "/api/voice/calls/{id}/finish", kStaff, [state](RequestContext& c) { return finish(*state, c); },
         "end the call and start the quality check"},
        {Verb::post, "/api/voice/calls/{id}/reanalyze", kStaff, [state](RequestContext& c) { return reanalyze(*state, c); },
         "run the quality check again"},
        cpuHeavy({Verb::post, "/api/voice/mock/call", kStaff, mockCall, "simulated incoming call"}),
        cpuHeavy({Verb::post, "/api/voice/mock/speak", kStaff, mockSpeakRoute, "simulated caller speech or key"}),
        {Verb::get, "/api/analytics/voice", kStaff, stats, "voice statistics (date_from, date_to)"},
        {Verb::get, "/api/analytics/voice/export", kStaff, exportCsv, "call report as CSV"},
    });
    registry.onStart([state](Services&) {
        std::lock_guard lock(state->mutex);
        if (!state->pool) state->pool = std::make_unique<boost::asio::thread_pool>(1);
    });
    // Takes the pool out under the lock and joins it outside. Queued checks finish, while requests
    // arriving meanwhile find no pool and run their check inline.
    registry.onStop([state] {
        std::unique_ptr<boost::asio::thread_pool> pool;
        {
            std::lock_guard lock(state->mutex);
            pool = std::move(state->pool);
        }
        if (pool) pool->join();
    });
}

} // namespace qvo::voice

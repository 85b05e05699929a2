// Calls of the timed-trigger dialog. Schedule ids and flow ids are looked up within the caller's tenant.
#include "flows/flow_schedules.h"
#include "flows/flow_store.h"
#include "flows/routes.h"
#include "services.h"

#include <algorithm>

namespace qvo::flows {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Both roles may use every route here; the routes that write use the tenant-scoped form.
const Access kAdmins = Access::roles({"admin", "superadmin"});
// Only "web" needs no target user; each of the other kinds requires user_ref.
const std::vector<std::string> kPushKinds = {"web", "wechat", "miniapp", "douyin", "wecom", "email"};
// A byte limit, applied to trigger text that is not trimmed.
constexpr std::size_t kMaxText = 2000;

struct ScheduleBody {
    std::string name, cron, triggerText, channelType, userRef;
    std::int64_t channelId = 0;
    bool enabled = true;
};

// Create and update both pass true, so an update body without "enabled" switches the trigger on.
// The name may be empty. channel_type defaults to "web", and channel_id 0 means no particular
// channel.
ScheduleBody readBody(RequestContext& ctx, bool enabledDefault) {
    ScheduleBody b;
    b.name = trimText(ctx.optString("name").value_or(""));
    b.cron = trimText(ctx.optString("cron").value_or(""));
    b.triggerText = ctx.optString("trigger_text").value_or("");
    b.channelType = ctx.optString("channel_type").value_or("web");
    b.userRef = trimText(ctx.optString("user_ref").value_or(""));
    b.channelId = ctx.optInt("channel_id").value_or(0);
    b.enabled = ctx.optBool("enabled", enabledDefault);
    if (b.name.size() > 64) badRequest("任务名称过长");
    if (b.triggerText.size() > kMaxText || b.userRef.size() > 256) badRequest("触发文本或目标用户标识过长");
    if (b.cron.empty()) badRequest("请填写 cron 表达式（分 时 日 月 周）");
    try {
        // The parsed schedule is thrown away; the call only checks the expression, and its message
        // is shown to the user.
        jobs::CronSchedule::parse(b.cron);
    } catch (const std::invalid_argument& e) {
        badRequest(std::string("cron 表达式无效：") + e.what());
    }
    if (std::find(kPushKinds.begin(), kPushKinds.end(), b.channelType) == kPushKinds.end())
        badRequest("推送渠道无效");
    if (b.channelType != "web" && b.userRef.empty()) badRequest("非 web 渠道需填写目标用户标识");
    // Forced to zero before the negative check, so a web trigger never fails on its channel id.
    if (b.channelType == "web") b.channelId = 0;
    if (b.channelId < 0) badRequest("推送渠道无效");
    // A chosen channel must be one of the caller's, of the chosen kind.
    if (b.channelId > 0) {
        // Looked up within the caller's tenant, so another tenant's channel reads as missing.
        auto kind = ctx.db().scalarText("SELECT kind FROM channels WHERE id = ? AND tenant_id = ?", b.channelId,
                                        ctx.tenantId());
        if (!kind) badRequest("推送渠道不存在");
        if (!pushKindFits(b.channelType, *kind)) badRequest("推送渠道与所选渠道类型不符");
    }
    return b;
}

// Column positions must match the SELECT in list. Columns 9 and 10 are left out of the object when
// NULL.
json::object scheduleJson(store::Statement& st) {
    json::object o{{"id", st.int64(0)},           {"flow_id", st.int64(1)},      {"name", st.text(2)},
                   {"cron", st.text(3)},          {"trigger_text", st.text(4)},  {"channel_type", st.text(5)},
                   {"channel_id", st.int64(6)},   {"user_ref", st.text(7)},      {"enabled", st.int64(8) != 0}};
    if (auto last = st.optText(9)) o["last_run_at"] = *last;
    if (auto next = st.optText(10)) o["next_run_at"] = *next;
    return o;
}

struct NextRun {
    std::optional<std::string> at; // none while switched off
    int zoneMinutes = 0;
};

// The tenant's zone is read on every save. A trigger that is switched off stores no next run time,
// but its zone offset is still stored.
NextRun nextFor(RequestContext& ctx, const ScheduleBody& b) {
    const auto zone = tenantZone(ctx.db(), ctx.tenantId());
    NextRun next{std::nullopt, zone.offsetMinutes};
    if (b.enabled) next.at = nextRunText(b.cron, zone, ctx.services.jobs.clock()->now());
    return next;
}

Response list(RequestContext& ctx) {
    const auto flowId = ctx.pathInt("id");
    // Checked first, so a foreign flow id gives not found rather than an empty list.
    if (!findFlow(ctx.db(), ctx.tenantId(), flowId)) notFound("流程不存在");
    auto st = ctx.db().prepare("SELECT id, flow_id, name, cron, trigger_text, channel_type, channel_id, user_ref, "
                               "enabled, last_run_at, next_run_at FROM flow_schedules WHERE tenant_id = ? AND "
                               "flow_id = ? ORDER BY id");
    st.bindAll(ctx.tenantId(), flowId);
    json::array items;
    while (st.step()) items.push_back(scheduleJson(st));
    return http::json(json::object{{"items", std::move(items)}});
}

Response create(RequestContext& ctx) {
    const auto flowId = ctx.pathInt("id");
    // The flow is checked before the body, so a missing flow gives not found even when the body is
    // also invalid.
    if (!findFlow(ctx.db(), ctx.tenantId(), flowId)) notFound("流程不存在");
    auto b = readBody(ctx, true);
    auto next = nextFor(ctx, b);
    auto id = *ctx.db().scalarInt(
        "INSERT INTO flow_schedules (tenant_id, flow_id, name, cron, trigger_text, channel_type, channel_id, user_ref, "
        "enabled, next_run_at, zone_minutes, created_at, updated_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "strftime('%Y-%m-%dT%H:%M:%S', 'now'), strftime('%Y-%m-%dT%H:%M:%S', 'now')) RETURNING id",
        ctx.tenantId(), flowId, b.name, b.cron, b.triggerText, b.channelType, b.channelId, b.userRef, b.enabled,
        next.at, next.zoneMinutes);
    return http::json(json::object{{"id", id}});
}

// The path id is a schedule id, and the flow it belongs to never changes. The next run is
// recomputed from the current time on every save, even when the cron text is unchanged;
// last_run_at is kept.
Response update(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    auto b = readBody(ctx, true);
    auto next = nextFor(ctx, b);
    if (ctx.db().exec("UPDATE flow_schedules SET name = ?, cron = ?, trigger_text = ?, channel_type = ?, "
                      "channel_id = ?, user_ref = ?, enabled = ?, next_run_at = ?, zone_minutes = ?, "
                      "updated_at = strftime('%Y-%m-%dT%H:%M:%S', 'now') WHERE id = ? AND tenant_id = ?",
                      b.name, b.cron, b.triggerText, b.channelType, b.channelId, b.userRef, b.enabled, next.at,
                      next.zoneMinutes, id, ctx.tenantId()) == 0)
        notFound("定时任务不存在");
    return http::json(json::object{{"id", id}});
}

Response remove(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    if (ctx.db().exec("DELETE FROM flow_schedules WHERE id = ? AND tenant_id = ?", id, ctx.tenantId()) == 0)
        notFound("定时任务不存在");
    return http::json(json::object{{"ok", true}});
}

Response test(RequestContext& ctx) {
    const auto id = ctx.pathInt("id");
    // Uses the job clock's time, the same source nextFor uses, and returns whatever result
    // runSchedule reports.
    auto result = runSchedule(ctx.services, ctx.tenantId(), id, ctx.services.jobs.clock()->now());
    return http::json(result.toJson());
}

} // namespace

void registerScheduleRoutes(Registry& registry) {
    const auto writers = kAdmins.tenantScoped();
    registry.addRoutes({
        {Verb::get, "/api/flows/{id}/schedules", kAdmins, list, "the flow's timed triggers"},
        {Verb::post, "/api/flows/{id}/schedules", writers, create, "add a timed trigger (cron checked)"},
        {Verb::put, "/api/flows/schedules/{id}", writers, update, "edit or switch a timed trigger"},
        {Verb::delete_, "/api/flows/schedules/{id}", writers, remove, "delete a timed trigger"},
        cpuHeavy({Verb::post, "/api/flows/schedules/{id}/test", writers, test, "run a timed trigger now"}),
    });
    // The job is added only on start and runs every 30 seconds. Its lambda keeps a reference to
    // services, so that object must outlive the job.
    registry.onStart([](Services& services) {
        services.jobs.add("flow-schedules", jobs::Schedule::every(std::chrono::seconds(30)),
                          [&services](jobs::TimePoint now) { runDueSchedules(services, now); });
    });
}

} // namespace qvo::flows

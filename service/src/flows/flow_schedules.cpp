/*
 * Runs timed flow triggers. runDueSchedules selects enabled schedules whose next_run_at has passed
 * and claims each one by moving next_run_at on, using a compare-and-set against the value it read.
 * It then calls runSchedule, which stamps last_run_at and runs the flow's published graph on the
 * trigger text. runSchedule records the run and, for kinds other than "web", pushes the reply
 * through the schedule's channel, writing the push outcome back onto the run row. Times are stored
 * as fixed-width UTC text from utcText, so comparing them as strings, in SQL or here, orders them
 * by time.
 */
#include "flows/flow_schedules.h"

#include "channels/reply_providers.h"
#include "conversation/channel_routing.h"
#include "conversation/engine.h"
#include "flows/flow_conversation.h"
#include "flows/flow_effects.h"
#include "flows/flow_store.h"
#include "http/error.h"
#include "services.h"

#include <cstdio>
#include <iostream>

namespace qvo::flows {
namespace json = boost::json;

json::object ScheduleRunResult::toJson() const {
    return json::object{{"ok", ok}, {"status", status}, {"push", push}, {"reply", reply}, {"msg", msg}};
}

// Falls back to an offset of 8 * 60 minutes when the setting is absent, is not a string, or is
// rejected by TimeZone::parse.
jobs::TimeZone tenantZone(store::Connection& db, std::int64_t tenantId) {
    auto settings = conversation::tenantSettings(db, tenantId);
    if (const auto* z = settings.if_contains("timezone"); z && z->is_string())
        if (auto zone = jobs::TimeZone::parse(std::string_view(z->as_string()))) return *zone;
    return jobs::TimeZone{8 * 60};
}

// Truncates to whole seconds. The zero-padded, fixed-width form keeps lexicographic order equal to
// time order, which the next_run_at comparisons in SQL and in runDueSchedules rely on.
std::string utcText(jobs::TimePoint t) {
    auto secs = std::chrono::floor<std::chrono::seconds>(t);
    auto days = std::chrono::floor<std::chrono::days>(secs);
    std::chrono::year_month_day ymd(days);
    std::chrono::hh_mm_ss hms(secs - days);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%04d-%02u-%02uT%02d:%02d:%02d", static_cast<int>(ymd.year()),
                  static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                  static_cast<int>(hms.hours().count()), static_cast<int>(hms.minutes().count()),
                  static_cast<int>(hms.seconds().count()));
    return buf;
}

// Fields sscanf cannot read keep their defaults, so text that stops early yields a time with the
// remaining fields at their defaults.
jobs::TimePoint parseUtcText(const std::string& text) {
    int y = 1970, mo = 1, d = 1, h = 0, mi = 0, sec = 0;
    std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &sec);
    return std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(mo),
                                                             std::chrono::day(d))) +
           std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(sec);
}

// An exception from parsing a bad cron line is not caught here; runDueSchedules catches
// std::invalid_argument.
std::string nextRunText(const std::string& cron, jobs::TimeZone zone, jobs::TimePoint after) {
    return utcText(jobs::CronSchedule::parse(cron).next(after, zone));
}

// Only "wechat" maps to more than one channel kind; every other push kind must equal the channel
// kind exactly.
bool pushKindFits(const std::string& pushKind, const std::string& channelKind) {
    if (pushKind == "wechat") return channelKind == "wechat_mp" || channelKind == "wechat";
    return pushKind == channelKind;
}

namespace {

// Where a timed push goes: the schedule's channel of the tenant, checked again at run time (it may have
// been deleted, switched off or changed since the schedule was saved).
std::optional<channels::Channel> pushChannel(store::Connection& db, std::int64_t tenantId, const std::string& kind,
                                             std::int64_t channelId, std::string& error) {
    // The error is reported through the out-parameter; callers pass an empty string and read it
    // only when nothing is returned.
    if (channelId <= 0) {
        error = "未选择推送渠道";
        return std::nullopt;
    }
    auto channel = channels::loadChannel(db, tenantId, channelId);
    if (!channel) error = "推送渠道不存在";
    else if (!pushKindFits(kind, channel->kind)) error = "推送渠道与所选渠道类型不符";
    return error.empty() ? channel : std::nullopt;
}

} // namespace

ScheduleRunResult runSchedule(Services& services, std::int64_t tenantId, std::int64_t scheduleId,
                              jobs::TimePoint now) {
    auto db = services.db.acquire();
    std::int64_t flowId = 0, channelId = 0;
    std::string triggerText, channelType, userRef, name;
    {
        auto st = db->prepare("SELECT flow_id, trigger_text, channel_type, channel_id, user_ref, name FROM "
                              "flow_schedules WHERE id = ? AND tenant_id = ?");
        st.bindAll(scheduleId, tenantId);
        if (!st.step()) http::notFound("定时任务不存在");
        flowId = st.int64(0);
        triggerText = st.text(1);
        channelType = st.text(2);
        channelId = st.int64(3);
        userRef = st.text(4);
        name = st.text(5);
    }
    ScheduleRunResult result;
    // Stamped before the published-graph check, so a run that is skipped still counts.
    // runDueSchedules uses COALESCE(last_run_at, created_at) as the base when recounting after a
    // zone change.
    db->exec("UPDATE flow_schedules SET last_run_at = ? WHERE id = ? AND tenant_id = ?", utcText(now), scheduleId,
             tenantId);
    auto flow = findFlow(*db, tenantId, flowId);
    // In this case nothing is written to flow_runs and no push is attempted.
    if (!flow || !flow->publishedGraph) {
        result.status = "failed";
        result.push = "skipped";
        result.msg = "流程尚未发布";
        return result;
    }
    // The channel is resolved now, but its error is kept and reported only if there turns out to
    // be a reply to push.
    const bool pushes = channelType != "web";
    std::string channelError;
    auto channel = pushes ? pushChannel(*db, tenantId, channelType, channelId, channelError) : std::nullopt;
    // Knowledge nodes answer within the push channel's categories, as that channel's conversations do.
    const auto routing = conversation::loadChannelRouting(*db, tenantId, channel ? channel->id : 0);
    ServiceEffects effects(services, *db, tenantId, conversation::knowledgeScope(0, routing), true);
    auto outcome = runFlow(*flow->publishedGraph, triggerText, "", effects);
    // The returned run id is used at the end to attach the schedule and push fields to the same
    // row.
    const auto runId = recordAndDeliver(services, tenantId, flowId, "", triggerText, outcome, *flow->publishedGraph, "");
    // Any status other than "failed", such as a run waiting for approval, counts as ok.
    result.ok = outcome.status != "failed";
    result.status = outcome.status;
    result.reply = outcome.reply;
    result.msg = outcome.msg;
    std::string sessionId;
    std::string pushError;
    // An empty reply is never pushed, so a broken channel surfaces only when there was something
    // to send.
    if (!pushes || outcome.reply.empty()) {
        result.push = "skipped";
    } else if (!channel) {
        result.push = "failed";
        pushError = channelError;
    } else {
        // The customer's latest conversation on that channel, when there is one: an e-mail push is
        // threaded to it, and the run record points at it.
        sessionId = db->scalarText("SELECT id FROM conversations WHERE tenant_id = ? AND channel_id = ? AND "
                                   "client_id = ? ORDER BY created_at DESC, id DESC LIMIT 1",
                                   tenantId, channel->id, userRef)
                        .value_or("");
        channels::OutboundReply message{sessionId, userRef, outcome.reply, name.empty() ? "消息通知" : name};
        auto pushed = channels::pushNow(services, *db, *channel, message);
        result.push = pushed.sent ? "sent" : "failed";
        pushError = pushed.error;
    }
    // A message from the flow takes precedence; the push error fills msg only when the flow left
    // it empty.
    if (result.push == "failed" && result.msg.empty()) result.msg = "推送失败：" + pushError;
    // "skipped" is stored as an empty string, the form FlowRun.push documents for no push. The
    // error is cut to its first 500 bytes.
    db->exec("UPDATE flow_runs SET schedule_id = ?, push = ?, push_error = ?, session_id = ? WHERE id = ? AND "
             "tenant_id = ?",
             scheduleId, result.push == "skipped" ? std::string() : result.push, pushError.substr(0, 500), sessionId,
             runId, tenantId);
    return result;
}

void runDueSchedules(Services& services, jobs::TimePoint now) {
    struct Due {
        std::int64_t id, tenantId;
        std::string cron, nextRunAt, countedFrom;
        int zoneMinutes;
    };
    std::vector<Due> due;
    {
        auto db = services.db.acquire();
        // The due list is read in full, oldest first, and this connection is released before any
        // schedule is claimed or run.
        auto st = db->prepare("SELECT id, tenant_id, cron, next_run_at, COALESCE(last_run_at, created_at), zone_minutes "
                              "FROM flow_schedules WHERE enabled = 1 AND next_run_at IS NOT NULL AND next_run_at <= ? "
                              "ORDER BY next_run_at");
        st.bindAll(utcText(now));
        while (st.step())
            due.push_back({st.int64(0), st.int64(1), st.text(2), st.text(3), st.text(4), static_cast<int>(st.int64(5))});
    }
    for (const auto& d : due) {
        auto db = services.db.acquire();
        const auto zone = tenantZone(*db, d.tenantId);
        std::optional<std::string> next;
        bool run = true;
        try {
            // Example: cron "0 9 * * *", last run at 01:00 UTC under +8, and the tenant now at +0.
            // The next window counted in the new zone is 09:00 UTC. At 08:00 UTC, run is false and
            // next becomes 09:00 UTC, so the schedule waits for the new-zone time instead of
            // firing at the old one.
            if (zone.offsetMinutes != d.zoneMinutes) {
                // The tenant moved to another zone: the window is counted again there, from the last run.
                auto inNewZone = nextRunText(d.cron, zone, parseUtcText(d.countedFrom));
                run = inNewZone <= utcText(now);
                next = run ? nextRunText(d.cron, zone, now) : inNewZone;
            } else {
                next = nextRunText(d.cron, zone, now);
            }
        } catch (const std::invalid_argument&) {
            // On a bad cron line, run keeps its value and next is stored as null. Null drops the
            // schedule from later queries, which require next_run_at IS NOT NULL.
            next.reset();
        }
        // Claimed by moving its time on: however many windows were missed, it runs once.
        if (db->exec("UPDATE flow_schedules SET next_run_at = ?, zone_minutes = ? WHERE id = ? AND tenant_id = ? "
                     "AND next_run_at = ?",
                     next, zone.offsetMinutes, d.id, d.tenantId, d.nextRunAt) == 0 ||
            !run)
            continue;
        // A failure is logged and the loop goes on. The schedule has already moved on, so it waits
        // for its next window rather than retrying.
        try {
            runSchedule(services, d.tenantId, d.id, now);
        } catch (const std::exception& e) {
            std::cerr << "timed flow trigger " << d.id << " failed: " << e.what() << std::endl;
        }
    }
}

} // namespace qvo::flows

#include "flows/flow_schedules.h"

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

jobs::TimeZone tenantZone(store::Connection& db, std::int64_t tenantId) {
    auto settings = conversation::tenantSettings(db, tenantId);
    if (const auto* z = settings.if_contains("timezone"); z && z->is_string())
        if (auto zone = jobs::TimeZone::parse(std::string_view(z->as_string()))) return *zone;
    return jobs::TimeZone{8 * 60};
}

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

jobs::TimePoint parseUtcText(const std::string& text) {
    int y = 1970, mo = 1, d = 1, h = 0, mi = 0, sec = 0;
    std::sscanf(text.c_str(), "%d-%d-%dT%d:%d:%d", &y, &mo, &d, &h, &mi, &sec);
    return std::chrono::sys_days(std::chrono::year_month_day(std::chrono::year(y), std::chrono::month(mo),
                                                             std::chrono::day(d))) +
           std::chrono::hours(h) + std::chrono::minutes(mi) + std::chrono::seconds(sec);
}

std::string nextRunText(const std::string& cron, jobs::TimeZone zone, jobs::TimePoint after) {
    return utcText(jobs::CronSchedule::parse(cron).next(after, zone));
}

ScheduleRunResult runSchedule(Services& services, std::int64_t tenantId, std::int64_t scheduleId,
                              jobs::TimePoint now) {
    auto db = services.db.acquire();
    auto st = db->prepare("SELECT flow_id, trigger_text, channel_type, user_ref FROM flow_schedules "
                          "WHERE id = ? AND tenant_id = ?");
    st.bindAll(scheduleId, tenantId);
    if (!st.step()) http::notFound("定时任务不存在");
    const auto flowId = st.int64(0);
    const auto triggerText = st.text(1);
    const auto channelType = st.text(2);
    ScheduleRunResult result;
    db->exec("UPDATE flow_schedules SET last_run_at = ? WHERE id = ? AND tenant_id = ?", utcText(now), scheduleId,
             tenantId);
    auto flow = findFlow(*db, tenantId, flowId);
    if (!flow || !flow->publishedGraph) {
        result.status = "failed";
        result.push = "skipped";
        result.msg = "流程尚未发布";
        return result;
    }
    ServiceEffects effects(services, *db, tenantId, 0, true);
    auto outcome = runFlow(*flow->publishedGraph, triggerText, "", effects);
    recordAndDeliver(services, tenantId, flowId, "", triggerText, outcome, *flow->publishedGraph, "");
    result.ok = outcome.status != "failed";
    result.status = outcome.status;
    result.reply = outcome.reply;
    result.msg = outcome.msg;
    if (channelType == "web" || outcome.reply.empty()) {
        result.push = "skipped";
    } else {
        // No messaging channel can push yet: the reply is recorded with the run and reported unsent.
        result.push = "failed";
        if (result.msg.empty()) result.msg = "该推送渠道尚未接入，回复未送出";
    }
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
            if (zone.offsetMinutes != d.zoneMinutes) {
                // The tenant moved to another zone: the window is counted again there, from the last run.
                auto inNewZone = nextRunText(d.cron, zone, parseUtcText(d.countedFrom));
                run = inNewZone <= utcText(now);
                next = run ? nextRunText(d.cron, zone, now) : inNewZone;
            } else {
                next = nextRunText(d.cron, zone, now);
            }
        } catch (const std::invalid_argument&) {
            next.reset();
        }
        // Claimed by moving its time on: however many windows were missed, it runs once.
        if (db->exec("UPDATE flow_schedules SET next_run_at = ?, zone_minutes = ? WHERE id = ? AND tenant_id = ? "
                     "AND next_run_at = ?",
                     next, zone.offsetMinutes, d.id, d.tenantId, d.nextRunAt) == 0 ||
            !run)
            continue;
        try {
            runSchedule(services, d.tenantId, d.id, now);
        } catch (const std::exception& e) {
            std::cerr << "timed flow trigger " << d.id << " failed: " << e.what() << std::endl;
        }
    }
}

} // namespace qvo::flows

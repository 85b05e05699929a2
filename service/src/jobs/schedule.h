#pragma once
// When a job runs: every N seconds, or on a five-field cron line ("m h dom mon dow") read in a time
// zone. Time zones are fixed offsets ("UTC", "+08:00") or the names of zones without daylight saving
// time that tenants here use ("Asia/Shanghai" …); a zone with daylight saving time is refused rather
// than run at the wrong hour.
#include <bitset>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qvo::jobs {

using TimePoint = std::chrono::system_clock::time_point;

struct TimeZone {
    int offsetMinutes = 0;
    // Nothing for an unknown or daylight-saving zone.
    static std::optional<TimeZone> parse(std::string_view text);
};

class CronSchedule {
public:
    // Throws std::invalid_argument for a line that is not five valid fields.
    static CronSchedule parse(std::string_view line);
    // The first minute strictly after `after` that matches, in the zone.
    TimePoint next(TimePoint after, TimeZone zone) const;

private:
    std::bitset<60> m_minutes;
    std::bitset<24> m_hours;
    std::bitset<32> m_days;     // 1..31
    std::bitset<13> m_months;   // 1..12
    std::bitset<7> m_weekdays;  // 0 = Sunday
    bool m_anyDay = true;       // day of month was "*"
    bool m_anyWeekday = true;   // day of week was "*"
};

class Schedule {
public:
    static Schedule every(std::chrono::seconds interval);
    static Schedule cron(std::string_view line, TimeZone zone = {});
    TimePoint next(TimePoint after) const;

private:
    struct Cron {
        CronSchedule schedule;
        TimeZone zone;
    };
    explicit Schedule(std::variant<std::chrono::seconds, Cron> rule) : m_rule(std::move(rule)) {}
    std::variant<std::chrono::seconds, Cron> m_rule;
};

} // namespace qvo::jobs

/*
 * Turns the two kinds of rule into next run times. A cron line is parsed into one bitset per
 * field, and its next time is found by stepping a wall-clock minute forward, then skipping whole
 * days or hours that cannot match. Time zones are fixed minute offsets, either named or written as
 * +hh:mm, so daylight saving time never enters the sums. Schedule keeps either an interval or a
 * parsed cron line with its zone, and next() asks whichever one it holds.
 */
#include "jobs/schedule.h"

#include <charconv>
#include <ctime>
#include <map>
#include <stdexcept>
#include <vector>

namespace qvo::jobs {

namespace {

// The whole text must be digits, so an empty part (as in "1,,2") or "5x" throws; a sign gets
// through here and is caught by the range check.
int readInt(std::string_view text, std::string_view line) {
    int value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size())
        throw std::invalid_argument("bad cron field in \"" + std::string(line) + "\"");
    return value;
}

// One field: "*", "*/n", "a", "a-b", "a-b/n", and comma lists of these.
template <std::size_t N> std::bitset<N> parseField(std::string_view field, int low, int high, std::string_view line) {
    std::bitset<N> bits;
    while (!field.empty()) {
        auto comma = field.find(',');
        std::string_view part = field.substr(0, comma);
        field = comma == std::string_view::npos ? std::string_view{} : field.substr(comma + 1);
        int step = 1;
        if (auto slash = part.find('/'); slash != std::string_view::npos) {
            step = readInt(part.substr(slash + 1), line);
            part = part.substr(0, slash);
        }
        // A bare "*" covers the field's whole range, and "a" alone is the range a..a.
        int from = low, to = high;
        if (part != "*") {
            auto dash = part.find('-');
            from = readInt(part.substr(0, dash), line);
            to = dash == std::string_view::npos ? from : readInt(part.substr(dash + 1), line);
        }
        // A reversed range such as "10-5" or a step of zero is refused here rather than giving an
        // empty set.
        if (step < 1 || from < low || to > high || from > to)
            throw std::invalid_argument("cron field out of range in \"" + std::string(line) + "\"");
        for (int v = from; v <= to; v += step)
            bits.set(static_cast<std::size_t>(v));
    }
    if (bits.none())
        throw std::invalid_argument("empty cron field in \"" + std::string(line) + "\"");
    return bits;
}

} // namespace

// An empty text means UTC; named zones are looked up first, then a signed offset.
std::optional<TimeZone> TimeZone::parse(std::string_view text) {
    static const std::map<std::string, int, std::less<>> named = {
        {"UTC", 0},           {"Etc/UTC", 0},          {"Asia/Shanghai", 480}, {"Asia/Chongqing", 480},
        {"Asia/Hong_Kong", 480}, {"Asia/Macau", 480},  {"Asia/Taipei", 480},   {"Asia/Singapore", 480},
        {"Asia/Tokyo", 540},  {"Asia/Seoul", 540},     {"Asia/Kolkata", 330},  {"Asia/Dubai", 240},
    };
    if (text.empty())
        return TimeZone{0};
    if (auto it = named.find(text); it != named.end())
        return TimeZone{it->second};
    // "+08:00", "-05:30", "+0800"
    if ((text[0] == '+' || text[0] == '-') && (text.size() == 6 || text.size() == 5)) {
        // "-05:30" leaves the digits "0530", which gives 5*60+30 = 330 and then -330; "+0800"
        // gives 480.
        std::string digits;
        for (char c : text.substr(1))
            if (c != ':')
                digits += c;
        if (digits.size() != 4 || digits.find_first_not_of("0123456789") != std::string::npos)
            return std::nullopt;
        int minutes = std::stoi(digits.substr(0, 2)) * 60 + std::stoi(digits.substr(2));
        // Offsets beyond 14 hours are refused.
        if (minutes > 14 * 60)
            return std::nullopt;
        return TimeZone{text[0] == '-' ? -minutes : minutes};
    }
    return std::nullopt;
}

// Fields are separated only by spaces, and runs of spaces count as one. A tab stays inside a field
// and fails readInt.
CronSchedule CronSchedule::parse(std::string_view line) {
    std::vector<std::string_view> fields;
    std::size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        auto start = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        if (i > start)
            fields.push_back(line.substr(start, i - start));
    }
    if (fields.size() != 5)
        throw std::invalid_argument("a cron line has five fields: \"" + std::string(line) + "\"");
    CronSchedule s;
    s.m_minutes = parseField<60>(fields[0], 0, 59, line);
    s.m_hours = parseField<24>(fields[1], 0, 23, line);
    s.m_days = parseField<32>(fields[2], 1, 31, line);
    s.m_months = parseField<13>(fields[3], 1, 12, line);
    // Weekday 0 and weekday 7 both mean Sunday, so bit 7 is folded into bit 0 of the seven-day
    // set.
    auto weekdays = parseField<8>(fields[4], 0, 7, line); // 7 is Sunday too
    for (int d = 0; d < 7; ++d)
        s.m_weekdays[static_cast<std::size_t>(d)] = weekdays[static_cast<std::size_t>(d)] || (d == 0 && weekdays[7]);
    s.m_anyDay = fields[2] == "*";
    s.m_anyWeekday = fields[4] == "*";
    return s;
}

TimePoint CronSchedule::next(TimePoint after, TimeZone zone) const {
    using namespace std::chrono;
    // Adding the offset makes the UTC calendar fields of `local` read as the zone's wall clock,
    // and gmtime_r then reads them. The search starts at the next whole minute, so a match is
    // always strictly later than `after`.
    const auto offset = minutes(zone.offsetMinutes);
    // Work in the zone's wall-clock minutes.
    auto local = floor<minutes>(after + offset) + minutes(1);
    // This caps the search at about five years of minutes, so a line that never matches, such as
    // "0 0 31 2 *", throws instead of looping.
    for (int guard = 0; guard < 60 * 24 * 366 * 5; ++guard) {
        std::time_t t = system_clock::to_time_t(local);
        std::tm tm{};
        gmtime_r(&t, &tm);
        bool dayOk;
        // tm_mday runs from 1 to 31 and tm_wday from 0 to 6 (Sunday is 0), which match the bit
        // positions.
        bool domOk = m_days[static_cast<std::size_t>(tm.tm_mday)];
        bool dowOk = m_weekdays[static_cast<std::size_t>(tm.tm_wday)];
        // Classic cron: when both day fields are restricted, either one matching is enough.
        if (!m_anyDay && !m_anyWeekday)
            dayOk = domOk || dowOk;
        else
            dayOk = domOk && dowOk;
        // A wrong month or day jumps to the next local midnight, and a wrong hour jumps to the
        // next whole hour. For example, with "0 9 * * *" at 18:08 local, each check moves up an
        // hour until 09:00 the next day.
        if (!m_months[static_cast<std::size_t>(tm.tm_mon + 1)] || !dayOk) {
            local = floor<days>(local) + days(1);
            continue;
        }
        if (!m_hours[static_cast<std::size_t>(tm.tm_hour)]) {
            local = floor<hours>(local) + hours(1);
            continue;
        }
        if (!m_minutes[static_cast<std::size_t>(tm.tm_min)]) {
            local += minutes(1);
            continue;
        }
        // Taking the offset off again gives the real instant. For example, 09:00 at +08:00 becomes
        // 01:00 UTC.
        return local - offset;
    }
    throw std::runtime_error("cron line never matches");
}

// A zero or negative interval is refused, so next() always moves forward.
Schedule Schedule::every(std::chrono::seconds interval) {
    if (interval.count() <= 0)
        throw std::invalid_argument("a job interval must be positive");
    return Schedule(interval);
}

Schedule Schedule::cron(std::string_view line, TimeZone zone) { return Schedule(Cron{CronSchedule::parse(line), zone}); }

TimePoint Schedule::next(TimePoint after) const {
    if (const auto* interval = std::get_if<std::chrono::seconds>(&m_rule))
        return after + *interval;
    const auto& cron = std::get<Cron>(m_rule);
    return cron.schedule.next(after, cron.zone);
}

} // namespace qvo::jobs

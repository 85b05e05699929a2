// The job runner: schedules, a moved clock, the "may run here" predicate.
#include "jobs/job_runner.h"

#include <gtest/gtest.h>

#include <ctime>

namespace qvo::jobs {
namespace {

// Builds a UTC instant from calendar fields with timegm, which reads struct tm as UTC rather than
// local time; tm_year counts from 1900 and tm_mon from 0, hence the offsets.
TimePoint utc(int year, int month, int day, int hour, int minute) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    return std::chrono::system_clock::from_time_t(timegm(&tm));
}

TEST(CronSchedule, NextMatchesInTheGivenZone) {
    auto shanghai = TimeZone::parse("Asia/Shanghai");
    ASSERT_TRUE(shanghai);
    struct Case {
        const char* line;
        TimePoint after;
        TimePoint expected;
        TimeZone zone;
    };
    const Case cases[] = {
        {"*/15 * * * *", utc(2026, 3, 1, 10, 7), utc(2026, 3, 1, 10, 15), {}},
        {"0 9 * * *", utc(2026, 3, 1, 10, 0), utc(2026, 3, 2, 9, 0), {}},
        // 09:00 in Shanghai is 01:00 UTC.
        {"0 9 * * *", utc(2026, 3, 1, 0, 30), utc(2026, 3, 1, 1, 0), *shanghai},
        {"30 8 * * 1-5", utc(2026, 3, 6, 9, 0), utc(2026, 3, 9, 8, 30), {}}, // Friday → Monday
        {"0 0 1 * *", utc(2026, 1, 31, 12, 0), utc(2026, 2, 1, 0, 0), {}},
        {"0 12 29 2 *", utc(2026, 3, 1, 0, 0), utc(2028, 2, 29, 12, 0), {}},
        {"0 0 * * 7", utc(2026, 3, 2, 0, 0), utc(2026, 3, 8, 0, 0), {}}, // 7 is Sunday
    };
    for (const auto& c : cases)
        EXPECT_EQ(CronSchedule::parse(c.line).next(c.after, c.zone), c.expected) << c.line;
    // Refused: four fields, minute 60, hour 24, a step of 0, a reversed range and a non-numeric
    // field.
    for (const char* bad : {"* * * *", "60 * * * *", "* 24 * * *", "*/0 * * * *", "5-1 * * * *", "a * * * *"})
        EXPECT_THROW(CronSchedule::parse(bad), std::invalid_argument) << bad;
    // A fixed offset parses to minutes: 5 × 60 + 30 = 330.
    EXPECT_EQ(TimeZone::parse("+05:30")->offsetMinutes, 330);
    EXPECT_FALSE(TimeZone::parse("Europe/Berlin")); // daylight saving time: refused, not guessed
}

TEST(JobRunner, RunsDueJobsWhenTheClockMovesAndOnlyWhereAllowed) {
    auto clock = std::make_shared<ManualClock>(utc(2026, 3, 1, 10, 0));
    JobRunner runner;
    runner.setClock(clock);
    int scans = 0, reports = 0;
    TimePoint seen{};
    runner.add("scan", Schedule::every(std::chrono::seconds(60)), [&](TimePoint now) {
        ++scans;
        seen = now;
    });
    runner.add("report", Schedule::cron("0 11 * * *"), [&](TimePoint) { ++reports; });
    runner.add("broken", Schedule::every(std::chrono::seconds(60)), [](TimePoint) { throw std::runtime_error("x"); });

    // A job running every 60 seconds is first due one full period after the clock was set, so
    // nothing runs at 0 s or 59 s and scan runs at 60 s.
    EXPECT_TRUE(runner.runDue().empty());
    clock->advance(std::chrono::seconds(59));
    EXPECT_TRUE(runner.runDue().empty());
    clock->advance(std::chrono::seconds(1));
    // The throwing job is due as well but is left out of the returned names.
    EXPECT_EQ(runner.runDue(), std::vector<std::string>{"scan"}); // a failing job does not stop the others
    EXPECT_EQ(seen, clock->now());
    // A long sleep runs a job once, not once per missed period.
    clock->advance(std::chrono::hours(2));
    // From 10:01, two hours later is 12:01: scan runs once, and the 11:00 report, passed on the
    // way, runs once.
    auto ran = runner.runDue();
    EXPECT_EQ(ran, (std::vector<std::string>{"scan", "report"}));
    EXPECT_EQ(scans, 2);
    EXPECT_EQ(reports, 1);

    bool leader = false;
    // While the predicate says no, due jobs wait. Once it says yes, only scan runs: report is next
    // due at 11:00 the following day, and broken still throws.
    runner.setMayRun([&] { return leader; });
    clock->advance(std::chrono::minutes(5));
    EXPECT_TRUE(runner.runDue().empty());
    EXPECT_EQ(scans, 2);
    leader = true;
    clock->advance(std::chrono::minutes(1));
    EXPECT_EQ(runner.runDue().size(), 1u);
    EXPECT_EQ(scans, 3);
}

} // namespace
} // namespace qvo::jobs

#pragma once
// The BI report of one tenant over a range of its local days: key figures compared with the previous
// period of equal length, daily series, a weekday × hour heat map, a forecast, distributions, the most
// frequent unanswered questions, flow figures and agent performance. Everything is counted from the
// stored rows; nothing is estimated except the forecast, whose error is measured on past days.
#include "store/database.h"

#include <boost/json.hpp>

#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

namespace qvo::analytics {

// A range of local days, both ends included.
struct DayRange {
    std::string start;       // YYYY-MM-DD
    std::string end;         // YYYY-MM-DD
    int days = 0;
    std::time_t startLocal = 0; // local midnight of start, as seconds of the local clock
    int offsetMinutes = 0;
    std::string fromUtc;     // inclusive
    std::string toUtc;       // exclusive

    // The period of equal length that ends where this one starts.
    DayRange previous() const;
};

// The longest range a report covers.
constexpr int kMaxReportDays = 366;

// The range of the given dates. Without either: the `lastDays` days ending today in the tenant's time
// zone; with only one: the 30 days ending at the given end / starting at the given start. Throws
// HttpError 400 on a bad date, an end before the start or more than kMaxReportDays days.
DayRange reportRange(const std::string& start, const std::string& end, int offsetMinutes, std::time_t now,
                     int lastDays = 30);
DayRange rangeOf(std::time_t startLocal, int days, int offsetMinutes);

struct Forecast {
    std::vector<double> values; // predicted sessions, one per coming day
    double mae = 0;             // mean absolute error of the same method on the last held-out days
    std::string direction;      // 上升, 下降 or 平稳
};

// The fewest days of history a forecast is made from (two weeks to fit, one week to measure the error).
constexpr int kMinForecastDays = 21;

// Trend plus weekday pattern fitted on `history` (daily counts, oldest first, the first one on weekday
// `firstWeekday`, 0 = Monday), predicting `horizon` days after it. Nothing when the history is shorter
// than kMinForecastDays.
std::optional<Forecast> forecastDaily(const std::vector<double>& history, int firstWeekday, int horizon = 7);

boost::json::object biReport(store::Connection& db, std::int64_t tenantId, const DayRange& range);

// The report as a CSV file (BOM, neutralised cells): the range, key figures, the daily rows and the
// distributions.
std::string biCsv(const boost::json::object& report);

// The answer to a question in plain words from the computed figures, without a model: the common
// questions (channel, peak hours, rating, forecast, week-on-week, transfer rate) and a summary else.
std::string ruleAnswer(const std::string& question, const boost::json::object& report,
                       const boost::json::object& lastWeek, const boost::json::object& yesterday);

} // namespace qvo::analytics

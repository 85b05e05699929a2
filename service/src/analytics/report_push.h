#pragma once
// Timed report summaries: a tenant's subscription (daily, weekly or monthly; by e-mail or as an
// enterprise-WeChat application message), the summary text of a period, the send itself, and the job
// that sends each due period once. E-mail goes out through the platform's SMTP server (the sandbox
// outbox when none is configured); messages go through a messaging provider, of which this service
// has the sandbox only. A send is reported as pushed only when a real server took it.
#include "store/database.h"

#include <boost/json.hpp>

#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace qvo {
struct Services;
}

namespace qvo::analytics {

struct ReportSettings {
    bool enabled = false;
    std::string frequency = "daily"; // daily, weekly, monthly
    int day = 1;                      // weekday 1 (Monday) to 7, or day of month 1 to 28
    std::string channel = "wecom";    // wecom or email
    std::string wecomUser;            // comma-separated member ids
    std::string emailTo;              // comma-separated addresses
};

ReportSettings loadReportSettings(store::Connection& db, std::int64_t tenantId);
// The settings as the page reads them: every value a text.
boost::json::object reportSettingsJson(const ReportSettings& settings);
// Reads the six texts of a request body; throws HttpError 400 naming what is wrong.
ReportSettings parseReportSettings(const boost::json::object& body);
void saveReportSettings(store::Connection& db, std::int64_t tenantId, const ReportSettings& settings);

// The period a summary of the given frequency reports on, as local dates: yesterday (daily), the week
// Monday to Sunday before the current one (weekly), the previous calendar month (monthly).
struct ReportPeriod {
    std::string key;   // "daily:2026-03-05", "weekly:2026-02-23", "monthly:2026-02"
    std::string title; // 日报 / 周报 / 月报
    std::time_t startLocal = 0;
    int days = 1;
};
ReportPeriod reportPeriod(const std::string& frequency, std::time_t localNow);

// Whether a subscription is due at this local time (09:00 or later on its day).
bool reportDue(const ReportSettings& settings, std::time_t localNow);

std::string reportText(store::Connection& db, std::int64_t tenantId, const ReportPeriod& period, int offsetMinutes);

struct SendOutcome {
    std::string status; // sent, sandbox, failed
    std::string result; // the line the page shows
};

// Sends the summary of `period` to the subscription's recipients and logs it under `logKey`.
SendOutcome sendReport(Services& services, store::Connection& db, std::int64_t tenantId, const ReportSettings& settings,
                       const ReportPeriod& period, const std::string& logKey, int offsetMinutes);

// One run of the subscription job at `now`: every enabled subscription whose period is due and has not
// been sent (or recorded) yet is sent. Answers how many sends were made.
int runReportSubscriptions(Services& services, store::Connection& db, std::time_t now);

void startReportJobs(Services& services);

} // namespace qvo::analytics

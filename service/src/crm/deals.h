#pragma once
// Deals: expiry days, the reminder steps before expiry and the reminder run (event, in-app notice,
// text message), shared by the routes, the daily job and "run now".
#include "store/database.h"

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qvo {
struct Services;
}

namespace qvo::crm {

struct DealSettings {
    bool smsEnabled = false;
    std::int64_t windowDays = 30;
    std::int64_t intervalDays = 5;
    std::string smsTemplate; // {customer_name}, {days_left}, {expire_at}
};
DealSettings dealSettings(store::Connection& db, std::int64_t tenantId);

// Days from `today` to `date` (both YYYY-MM-DD); nullopt when either is not a date.
std::optional<std::int64_t> daysBetween(const std::string& today, const std::string& date);
// YYYY-MM-DD of a stored UTC time text (its first ten characters).
inline std::string dateOf(const std::string& utcText) { return utcText.substr(0, 10); }
// Whether text is a calendar date YYYY-MM-DD.
bool isDate(const std::string& text);

// The step a deal with `daysLeft` is in: window, window − interval, … down to 0; nullopt outside the
// window (more days left than the window, or expired).
std::optional<std::int64_t> reminderStep(std::int64_t daysLeft, std::int64_t windowDays, std::int64_t intervalDays);

struct RemindCounts {
    std::int64_t scanned = 0, webhook = 0, notice = 0, sms = 0, skipped = 0;
    boost::json::object json() const;
};

// Reminds every deal of the tenant (0: of every tenant) whose step was not yet reminded; `now` is the
// stored-time text of the run.
RemindCounts runDealReminders(Services& services, store::Connection& db, std::int64_t tenantId, const std::string& now);

// Adds the daily reminder job (09:00 China time).
void scheduleDealReminders(Services& services);

} // namespace qvo::crm

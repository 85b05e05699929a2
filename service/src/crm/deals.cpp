/*
 * Turns YYYY-MM-DD text into day counts, maps the days left before expiry onto stepped reminder
 * points, and runs the reminders. runDealReminders first collects the due deals, reading each
 * tenant's settings once. It then acts on each deal for its current step: a "webhook" row with an
 * optional owner notice and an event, then an optional text message. Rows in deal_reminds keyed by
 * deal, step and channel make a later run in the same step skip what was already done.
 * scheduleDealReminders runs this daily across all tenants.
 */
#include "crm/deals.h"

#include "events/event_bus.h"
#include "providers/sms.h"
#include "services.h"
#include "util/time.h"

#include <iostream>
#include <map>
#include <vector>

namespace qvo::crm {
namespace json = boost::json;

namespace {

// Days since 1970-01-01 of a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d) {
    // The year is shifted to start in March, so the leap day falls at its end. Worked for
    // 1970-01-01: y=1969, era=4, yoe=369, doy=306, doe=134685+92-3+306=135080. Then
    // 4*146097+135080-719468=0.
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// isDate runs first, so stoi only ever sees digits.
std::optional<std::int64_t> dayNumber(const std::string& text) {
    if (!isDate(text)) return std::nullopt;
    return daysFromCivil(std::stoi(text.substr(0, 4)), static_cast<unsigned>(std::stoi(text.substr(5, 2))),
                         static_cast<unsigned>(std::stoi(text.substr(8, 2))));
}

// Every occurrence of key is replaced. The search resumes after the inserted value, so a value
// that itself contains the key is not replaced again and the loop ends.
std::string fill(std::string text, const std::string& key, const std::string& value) {
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key, at + value.size()))
        text.replace(at, key.size(), value);
    return text;
}

} // namespace

// The digit positions are checked before stoi, so stoi cannot throw here. Leap years follow the
// Gregorian rule: 2000-02-29 passes and 1900-02-29 fails.
bool isDate(const std::string& t) {
    if (t.size() != 10 || t[4] != '-' || t[7] != '-') return false;
    for (int i : {0, 1, 2, 3, 5, 6, 8, 9})
        if (t[i] < '0' || t[i] > '9') return false;
    const int m = std::stoi(t.substr(5, 2)), d = std::stoi(t.substr(8, 2)), y = std::stoi(t.substr(0, 4));
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (m < 1 || m > 12 || d < 1) return false;
    const bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
    return d <= days[m - 1] + (m == 2 && leap ? 1 : 0);
}

std::optional<std::int64_t> daysBetween(const std::string& today, const std::string& date) {
    auto a = dayNumber(today), b = dayNumber(date);
    if (!a || !b) return std::nullopt;
    return *b - *a;
}

// The step is the reminder point at or above daysLeft. With window 30 and interval 5: 27 days left
// gives 30-(3/5)*5=30, 24 gives 30-(6/5)*5=25, and 0 gives 30-6*5=0. A new step therefore begins
// each time the days reach a point. A non-positive interval yields nullopt.
std::optional<std::int64_t> reminderStep(std::int64_t daysLeft, std::int64_t windowDays, std::int64_t intervalDays) {
    if (daysLeft < 0 || daysLeft > windowDays || intervalDays <= 0) return std::nullopt;
    return windowDays - ((windowDays - daysLeft) / intervalDays) * intervalDays;
}

// With no settings row for the tenant, the defaults of DealSettings apply: texts off, window 30,
// interval 5.
DealSettings dealSettings(store::Connection& db, std::int64_t tenantId) {
    DealSettings s;
    auto st = db.prepare("SELECT sms_enabled, window_days, interval_days, sms_template FROM deal_settings "
                         "WHERE tenant_id = ?");
    st.bindAll(tenantId);
    if (st.step()) {
        s.smsEnabled = st.int64(0) != 0;
        s.windowDays = st.int64(1);
        s.intervalDays = st.int64(2);
        s.smsTemplate = st.text(3);
    }
    return s;
}

json::object RemindCounts::json() const {
    return {{"scanned", scanned}, {"webhook", webhook}, {"notice", notice}, {"sms", sms}, {"skipped", skipped}};
}

// A tenantId of 0 selects every tenant through the (? = 0 OR …) clause. Because YYYY-MM-DD text
// sorts like dates, expire_at >= today skips expired deals in SQL. The scan sits in its own block,
// so its statement is finished before the per-deal reads and writes.
RemindCounts runDealReminders(Services& services, store::Connection& db, std::int64_t tenantId, const std::string& now) {
    struct Due {
        std::int64_t id, tenant, owner, daysLeft, step;
        std::string name, expireAt, ownerMobile;
    };
    RemindCounts counts;
    const std::string today = dateOf(now);
    std::vector<Due> due;
    std::map<std::int64_t, DealSettings> settings;
    {
        auto st = db.prepare("SELECT d.id, d.tenant_id, d.owner_id, d.customer_name, d.expire_at, COALESCE(u.phone, '') "
                             "FROM deals d LEFT JOIN users u ON u.id = d.owner_id AND u.tenant_id = d.tenant_id "
                             "WHERE d.expire_at <> '' AND d.expire_at >= ? AND (? = 0 OR d.tenant_id = ?) ORDER BY d.id");
        st.bindAll(today, tenantId, tenantId);
        while (st.step()) {
            const auto tenant = st.int64(1);
            // Settings are cached per tenant, so each tenant's row is read at most once per run.
            if (!settings.count(tenant)) settings[tenant] = dealSettings(db, tenant);
            const auto& s = settings[tenant];
            auto left = daysBetween(today, st.text(4));
            if (!left) continue;
            auto step = reminderStep(*left, s.windowDays, s.intervalDays);
            if (!step) continue;
            due.push_back({st.int64(0), tenant, st.int64(2), *left, *step, st.text(3), st.text(4), st.text(5)});
        }
    }
    auto sent = [&](const Due& d, const char* channel) {
        return db.scalarInt("SELECT 1 FROM deal_reminds WHERE deal_id = ? AND step = ? AND channel = ?", d.id, d.step,
                            channel)
            .has_value();
    };
    // A row that conflicts with an existing one is dropped by ON CONFLICT DO NOTHING rather than
    // failing the run.
    auto record = [&](const Due& d, const char* channel) {
        db.exec("INSERT INTO deal_reminds (tenant_id, deal_id, step, channel, days_left, created_at) VALUES "
                "(?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING",
                d.tenant, d.id, d.step, channel, d.daysLeft, now);
    };
    for (const auto& d : due) {
        ++counts.scanned;
        const auto& s = settings[d.tenant];
        const std::string label = d.daysLeft == 0 ? "今天到期" : "还有 " + std::to_string(d.daysLeft) + " 天到期";
        // The "webhook" row gates both the event and the notice. Once it is recorded for this
        // step, neither is repeated, and the deal counts as skipped.
        if (sent(d, "webhook")) {
            ++counts.skipped;
        } else {
            // The webhook row and the owner's notice are written in one transaction call. The
            // event is published only after it. A deal with owner 0 gets no notice.
            db.transaction([&] {
                record(d, "webhook");
                if (d.owner) {
                    db.exec("INSERT INTO crm_notices (tenant_id, user_id, kind, ref_id, text, created_at) VALUES "
                            "(?, ?, 'deal_expiring', ?, ?, ?)",
                            d.tenant, d.owner, d.id, "成交客户「" + d.name + "」" + label + "（" + d.expireAt + "），请及时跟进续费",
                            now);
                    record(d, "notice");
                }
            });
            ++counts.webhook;
            if (d.owner) ++counts.notice;
            services.events.publish(events::make(d.tenant, "deal.expiring",
                                                 {{"deal_id", d.id}, {"customer_name", d.name}, {"expire_at", d.expireAt},
                                                  {"days_left", d.daysLeft}, {"owner_id", d.owner}}));
        }
        // A text message only when switched on, with a template and a number, and only counted when the
        // provider took it; a failed one is tried again on the next run of the same step.
        if (s.smsEnabled && !s.smsTemplate.empty() && !d.ownerMobile.empty() && !sent(d, "sms")) {
            // Each placeholder is filled in turn. For example, the template "{customer_name}
            // {days_left}" with name Li and 5 days left gives "Li 5".
            auto text = fill(fill(fill(s.smsTemplate, "{customer_name}", d.name), "{days_left}",
                                  std::to_string(d.daysLeft)),
                             "{expire_at}", d.expireAt);
            auto result = providers::sendSms(services, db, d.tenant, d.ownerMobile, text);
            if (result.ok) {
                record(d, "sms");
                ++counts.sms;
            } else {
                // No row is recorded on failure, so the next run retries while the deal is still
                // in this step.
                std::cerr << "deal reminder text to the owner of deal " << d.id << " failed: " << result.detail << "\n";
            }
        }
    }
    return counts;
}

// Runs every day at 09:00 in UTC+8 for all tenants, passing tenant 0. now is formatted as UTC
// text, whose first ten characters become today. The job captures services by reference, so
// services must outlive it.
void scheduleDealReminders(Services& services) {
    services.jobs.add("deal-reminders", jobs::Schedule::cron("0 9 * * *", *jobs::TimeZone::parse("+08:00")),
                      [&services](jobs::TimePoint now) {
                          auto db = services.db.acquire();
                          runDealReminders(services, *db, 0,
                                           util::formatUtc(std::chrono::system_clock::to_time_t(now)));
                      });
}

} // namespace qvo::crm

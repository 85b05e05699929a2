/*
 * Converts between the commerce domain's UTC text times and epoch seconds, with "now" taken from
 * the job runner's clock. parseTime checks the text field by field and returns 0 for anything it
 * rejects. plusSeconds builds on that value, so it counts from the epoch for unreadable text,
 * while normaliseTime turns 0 into an empty string.
 */
#include "commerce/clock.h"

#include "services.h"
#include "util/time.h"

#include <chrono>
#include <cstdio>

namespace qvo::commerce {

std::string nowText(const Services& services) {
    return util::formatUtc(std::chrono::system_clock::to_time_t(services.jobs.clock()->now()));
}

long long parseTime(const std::string& text) {
    int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
    char sep = 0;
    // n counts the fields read: 3 for a date alone, 6 for "2026-09-01 12:00", 7 for a full
    // date-time.
    int n = std::sscanf(text.c_str(), "%4d-%2d-%2d%c%2d:%2d:%2d", &y, &mo, &d, &sep, &h, &mi, &s);
    if (n < 3 || y < 1970 || mo < 1 || mo > 12 || d < 1 || d > 31) return 0;
    if (n > 3 && sep != 'T' && sep != ' ') return 0;
    // A separator followed by only a partial hour or minute (n of 4 or 5) is rejected; missing
    // seconds (n of 6) leave s at 0.
    if (n > 3 && n < 6) return 0;
    if (h > 23 || mi > 59 || s > 59) return 0;
    std::tm tm{};
    tm.tm_year = y - 1900;
    tm.tm_mon = mo - 1;
    tm.tm_mday = d;
    tm.tm_hour = h;
    tm.tm_min = mi;
    tm.tm_sec = s;
    // timegm reads the fields as UTC, whatever the local time zone.
    return static_cast<long long>(timegm(&tm));
}

std::string formatTime(long long seconds) { return util::formatUtc(static_cast<std::time_t>(seconds)); }

std::string plusSeconds(const std::string& time, long long seconds) { return formatTime(parseTime(time) + seconds); }

std::string normaliseTime(const std::string& text) {
    auto t = parseTime(text);
    return t > 0 ? formatTime(t) : std::string();
}

std::string statusLabel(const std::string& status) {
    if (status == "pending_pay") return "待付款";
    if (status == "paid") return "已付款 · 待发货";
    if (status == "shipping") return "已发货 · 运输中";
    if (status == "delivered") return "已签收 / 交易完成";
    if (status == "closed") return "交易关闭";
    if (status == "refunding") return "退款/售后中";
    return status;
}

} // namespace qvo::commerce

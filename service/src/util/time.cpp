/*
 * Converts between time_t and the service's UTC text with gmtime_r and timegm, so the process time
 * zone plays no part.
 */
#include "util/time.h"

namespace qvo::util {

std::string formatUtc(std::time_t when) {
    std::tm parts{};
    gmtime_r(&when, &parts);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &parts);
    return text;
}

std::string nowUtc() { return formatUtc(std::time(nullptr)); }

std::string utcFromNow(long long seconds) { return formatUtc(std::time(nullptr) + seconds); }

std::time_t parseUtc(std::string_view text) {
    if (text.size() < 19)
        return 0;
    // Only the first 19 characters are read, at fixed offsets: year 0–3, month 5–6, day 8–9, hour
    // 11–12, minute 14–15, second 17–18.
    auto num = [&](std::size_t at, std::size_t len) {
        int v = 0;
        for (std::size_t i = at; i < at + len; ++i)
            v = v * 10 + (text[i] - '0');
        return v;
    };
    std::tm parts{};
    parts.tm_year = num(0, 4) - 1900;
    parts.tm_mon = num(5, 2) - 1;
    parts.tm_mday = num(8, 2);
    parts.tm_hour = num(11, 2);
    parts.tm_min = num(14, 2);
    parts.tm_sec = num(17, 2);
    return timegm(&parts);
}

} // namespace qvo::util

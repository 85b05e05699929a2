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

} // namespace qvo::util

#pragma once
// UTC time as the service stores and sends it: "YYYY-MM-DDTHH:MM:SS".
#include <ctime>
#include <string>

namespace qvo::util {

std::string formatUtc(std::time_t when);
std::string nowUtc();
// Now plus the given number of seconds (negative for the past).
std::string utcFromNow(long long seconds);

} // namespace qvo::util

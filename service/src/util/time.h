#pragma once
// UTC time as the service stores and sends it: "YYYY-MM-DDTHH:MM:SS".
#include <ctime>
#include <string>
#include <string_view>

namespace qvo::util {

std::string formatUtc(std::time_t when);
std::string nowUtc();
// Now plus the given number of seconds (negative for the past).
std::string utcFromNow(long long seconds);
// "YYYY-MM-DDTHH:MM:SS" (UTC) → seconds; 0 for text too short to be a time.
std::time_t parseUtc(std::string_view text);

} // namespace qvo::util

#pragma once
// Times of the commerce domain: "now" is the job runner's clock (so sync, token renewal and tests agree),
// stored and sent as "YYYY-MM-DDTHH:MM:SS" UTC; order statuses and their labels.
#include <ctime>
#include <string>

namespace qvo {
struct Services;
}

namespace qvo::commerce {

std::string nowText(const Services& services);
// Seconds since the epoch of "YYYY-MM-DDTHH:MM:SS" (a space instead of T and missing seconds are read too);
// 0 when it cannot be read.
long long parseTime(const std::string& text);
std::string formatTime(long long seconds);
std::string plusSeconds(const std::string& time, long long seconds);
// "2026-09-01 12:00" and friends as stored ("2026-09-01T12:00:00"); empty when it is no date-time.
std::string normaliseTime(const std::string& text);
std::string statusLabel(const std::string& status);

} // namespace qvo::commerce

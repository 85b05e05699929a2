#pragma once
// "Now" for customer relations: the job runner's clock, so deadlines, expiry days and the reminder
// jobs agree, and tests move one clock for all of them.
#include "services.h"
#include "util/time.h"

#include <chrono>
#include <string>

namespace qvo::crm {

inline std::string nowText(const Services& services) {
    return util::formatUtc(std::chrono::system_clock::to_time_t(services.jobs.clock()->now()));
}

inline std::string nowText(const Services& services, long long plusSeconds) {
    return util::formatUtc(std::chrono::system_clock::to_time_t(services.jobs.clock()->now()) + plusSeconds);
}

} // namespace qvo::crm

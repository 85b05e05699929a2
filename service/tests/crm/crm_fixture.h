#pragma once
// Shared by the customer-relations tests: the service's job clock stopped at 2027-01-15 08:00 UTC, moved by
// the test.
#include "jobs/job_runner.h"
#include "support/test_server.h"

#include <memory>

namespace qvo::test {

inline std::shared_ptr<jobs::ManualClock> stoppedClock(TestServer& server) {
    auto clock = std::make_shared<jobs::ManualClock>(std::chrono::system_clock::from_time_t(1'800'000'000));
    server.services().jobs.setClock(clock);
    return clock;
}

} // namespace qvo::test

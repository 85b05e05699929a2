#include "http/fair_queue.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <string>
#include <vector>

namespace qvo::http {
namespace {

// One worker, held busy while the jobs queue up; then the order in which they ran is read.
TEST(FairQueue, AnAddressWithOneJobIsNotQueuedBehindAFlood) {
    FairQueue queue(1);
    std::promise<void> release;
    auto held = release.get_future().share();
    std::mutex mutex;
    std::vector<std::string> ran;
    std::promise<void> allRan;
    auto job = [&](std::string name) {
        return [&, name] {
            std::lock_guard lock(mutex);
            ran.push_back(name);
            if (ran.size() == 9) allRan.set_value();
        };
    };
    std::promise<void> started;
    queue.post("flood", [held, &started] {
        started.set_value();
        held.wait();
    });
    started.get_future().wait();
    for (int i = 0; i < 6; ++i) queue.post("flood", job("flood" + std::to_string(i)));
    queue.post("good", job("good"));
    queue.post("other", job("other0"));
    queue.post("other", job("other1"));
    release.set_value();
    allRan.get_future().wait();
    // Turns go round the addresses; each address keeps its own order.
    EXPECT_EQ(ran, (std::vector<std::string>{"flood0", "good", "other0", "flood1", "other1", "flood2", "flood3",
                                             "flood4", "flood5"}));
}

} // namespace
} // namespace qvo::http

#pragma once
// The one runner of timed work in the service (idle-close scans, and later timed flows, reminders
// and report mail): named jobs on a Schedule, checked once a second on a thread of the runner's own.
// The clock is injectable so tests move time instead of waiting, and a "may run here" predicate lets
// several instances agree that only one of them (the lease holder) runs the jobs.
#include "jobs/schedule.h"

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qvo::jobs {

class Clock {
public:
    virtual ~Clock() = default;
    virtual TimePoint now() const = 0;
};

class SystemClock final : public Clock {
public:
    TimePoint now() const override { return std::chrono::system_clock::now(); }
};

// A clock that stands still until it is moved (tests).
class ManualClock final : public Clock {
public:
    explicit ManualClock(TimePoint start = std::chrono::system_clock::now()) : m_now(start) {}
    TimePoint now() const override;
    void set(TimePoint when);
    void advance(std::chrono::seconds by);

private:
    mutable std::mutex m_mutex;
    TimePoint m_now;
};

using JobFunction = std::function<void(TimePoint now)>;

class JobRunner {
public:
    JobRunner();
    ~JobRunner();

    // A job first runs one period after it is added (after start for jobs added before).
    void add(std::string name, Schedule schedule, JobFunction run);
    // Default: always true. Checked before every due run; a job that may not run here is skipped
    // until its next time.
    void setMayRun(std::function<bool()> mayRun);
    // Replaces the clock; every job's next time is counted again from the new clock's now.
    void setClock(std::shared_ptr<Clock> clock);
    std::shared_ptr<Clock> clock() const;

    // Runs every job that is due now (by the clock) and answers their names. Serialised with the
    // runner's own thread, so tests may call it after moving the clock.
    std::vector<std::string> runDue();

    void start(std::chrono::milliseconds tick = std::chrono::milliseconds(1000));
    void stop();

private:
    struct Job {
        std::string name;
        Schedule schedule;
        JobFunction run;
        TimePoint next;
    };
    mutable std::mutex m_mutex;     // jobs, clock, predicate
    std::mutex m_runMutex;          // one runDue at a time
    std::vector<Job> m_jobs;
    std::shared_ptr<Clock> m_clock;
    std::function<bool()> m_mayRun;
    std::thread m_thread;
    std::condition_variable m_wake;
    bool m_stopping = false;
};

} // namespace qvo::jobs

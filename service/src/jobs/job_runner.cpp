/*
 * Runs named jobs on schedules against a replaceable clock. Each job keeps its next due time;
 * runDue collects due jobs under the state mutex, advances their times, then calls them outside
 * that mutex, skipping the whole batch when the mayRun predicate refuses. start launches one
 * thread that wakes every tick to call runDue until stop. ManualClock holds a time that only set
 * and advance change.
 */
#include "jobs/job_runner.h"

#include <iostream>

namespace qvo::jobs {

TimePoint ManualClock::now() const {
    std::lock_guard lock(m_mutex);
    return m_now;
}

void ManualClock::set(TimePoint when) {
    std::lock_guard lock(m_mutex);
    m_now = when;
}

void ManualClock::advance(std::chrono::seconds by) {
    std::lock_guard lock(m_mutex);
    m_now += by;
}

JobRunner::JobRunner() : m_clock(std::make_shared<SystemClock>()), m_mayRun([] { return true; }) {}

JobRunner::~JobRunner() { stop(); }

void JobRunner::add(std::string name, Schedule schedule, JobFunction run) {
    std::lock_guard lock(m_mutex);
    // The first due time counts from the clock at add time; start and setClock recompute it.
    auto next = schedule.next(m_clock->now());
    m_jobs.push_back(Job{std::move(name), std::move(schedule), std::move(run), next});
}

void JobRunner::setMayRun(std::function<bool()> mayRun) {
    std::lock_guard lock(m_mutex);
    m_mayRun = std::move(mayRun);
}

void JobRunner::setClock(std::shared_ptr<Clock> clock) {
    std::lock_guard lock(m_mutex);
    m_clock = std::move(clock);
    for (auto& job : m_jobs)
        job.next = job.schedule.next(m_clock->now());
}

std::shared_ptr<Clock> JobRunner::clock() const {
    std::lock_guard lock(m_mutex);
    return m_clock;
}

std::vector<std::string> JobRunner::runDue() {
    // m_runMutex serialises whole runs, so a direct runDue call and the timer thread never run
    // jobs at the same time.
    std::lock_guard runLock(m_runMutex);
    struct Due {
        std::size_t index;
        JobFunction run;
        std::string name;
    };
    std::vector<Due> due;
    TimePoint now;
    bool mayRun;
    {
        std::lock_guard lock(m_mutex);
        now = m_clock->now();
        for (std::size_t i = 0; i < m_jobs.size(); ++i) {
            auto& job = m_jobs[i];
            if (job.next > now)
                continue;
            // The function is copied so it can be called after m_mutex is released.
            due.push_back({i, job.run, job.name});
            // The next time counts from now: a runner that was asleep does not run a job many times over.
            job.next = job.schedule.next(now);
        }
        mayRun = m_mayRun();
    }
    std::vector<std::string> ran;
    // The due times have already advanced, so when mayRun refuses, those runs are skipped, not
    // deferred.
    if (!mayRun)
        return ran;
    for (auto& job : due) {
        try {
            // Every job in a batch gets the same now; a throwing job is logged and the rest still
            // run.
            job.run(now);
            ran.push_back(job.name);
        } catch (const std::exception& e) {
            std::cerr << "job " << job.name << " failed: " << e.what() << std::endl;
        }
    }
    return ran;
}

void JobRunner::start(std::chrono::milliseconds tick) {
    std::lock_guard lock(m_mutex);
    if (m_thread.joinable())
        return;
    m_stopping = false;
    for (auto& job : m_jobs)
        job.next = job.schedule.next(m_clock->now());
    m_thread = std::thread([this, tick] {
        std::unique_lock lock(m_mutex);
        while (!m_stopping) {
            // Waits one tick or until stop; the lock is released during runDue, so add and stop do
            // not wait behind a running job.
            m_wake.wait_for(lock, tick, [this] { return m_stopping; });
            if (m_stopping)
                break;
            lock.unlock();
            runDue();
            lock.lock();
        }
    });
}

void JobRunner::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_all();
    // Not joined when called from the runner thread itself, such as by a job, since a thread
    // cannot join itself.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

} // namespace qvo::jobs

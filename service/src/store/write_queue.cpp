/*
 * Feeds changes from many threads to one writer thread, which drains the queue in groups of up to
 * kMaxGroup, runs each group as one transaction and then calls each change's done. submit starts
 * the writer on first use and blocks while the queue is full. run releases the mutex while a group
 * executes, so submitters keep queuing. After stop sets m_stopping, run still empties the queue
 * before it returns, and later submits take runNow on their own thread.
 */
#include "store/write_queue.h"

#include "store/database.h"

#include <cstdio>
#include <exception>

namespace qvo::store {

namespace {
void logFailure(const char* what) { std::fprintf(stderr, "error: queued change: %s\n", what); }
} // namespace

void WriteQueue::submit(Change change) {
    {
        std::unique_lock lock(m_mutex);
        if (!m_stopping && m_db.engine() == Engine::sqlite) {
            if (!m_started) {
                m_started = true;
                m_thread = std::thread([this] { run(); });
            }
            // A change submitted by the writer itself (from a done callback) never waits for room.
            if (std::this_thread::get_id() != m_thread.get_id())
                m_room.wait(lock, [this] { return m_waiting.size() < kMaxWaiting || m_stopping; });
            // m_stopping may have turned true during the wait for room; the change then falls
            // through to runNow.
            if (!m_stopping) {
                m_waiting.push_back(std::move(change));
                lock.unlock();
                m_wake.notify_one();
                return;
            }
        }
    }
    runNow(change);
}

void WriteQueue::stop() {
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_wake.notify_one();
    m_room.notify_all();
    // A done callback that calls stop runs on the writer thread, which cannot join itself.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
}

std::int64_t WriteQueue::groups() const {
    std::lock_guard lock(m_mutex);
    return m_groups;
}

std::int64_t WriteQueue::changes() const {
    std::lock_guard lock(m_mutex);
    return m_changes;
}

void WriteQueue::run() {
    // One connection for the writer's whole life, so its page cache stays warm between groups.
    Database::Handle db;
    // When no connection can be had, db stays empty and every change later takes runNow, which
    // acquires a connection for each change.
    try {
        db = m_db.acquire();
    } catch (const std::exception& e) {
        logFailure(e.what());
    }
    std::vector<Change> group;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait(lock, [this] { return m_stopping || !m_waiting.empty(); });
        if (m_waiting.empty())
            return; // stopping, and everything queued before has run
        // For example, 150 waiting changes run as groups of 64, 64 and 22.
        while (!m_waiting.empty() && group.size() < kMaxGroup) {
            group.push_back(std::move(m_waiting.front()));
            m_waiting.pop_front();
        }
        lock.unlock();
        m_room.notify_all();
        if (db) {
            runGroup(*db, group);
        } else {
            for (auto& change : group)
                runNow(change);
        }
        group.clear();
        lock.lock();
    }
}

void WriteQueue::runGroup(Connection& db, std::vector<Change>& group) {
    // applied[i] marks a change whose savepoint was released; a change that was rolled back
    // reports false even when its group commits.
    std::vector<char> applied(group.size(), 0);
    bool committed = false;
    try {
        db.transaction([&] {
            for (std::size_t i = 0; i < group.size(); ++i) {
                db.execScript("SAVEPOINT queued_change");
                try {
                    group[i].run(db);
                } catch (const std::exception& e) {
                    logFailure(e.what());
                    // Throws when the engine already ended the whole transaction (a full disk, say):
                    // then the group fails as one.
                    db.execScript("ROLLBACK TO queued_change");
                    db.execScript("RELEASE queued_change");
                    continue;
                }
                db.execScript("RELEASE queued_change");
                applied[i] = 1;
            }
        });
        // Reached only when the transaction returned normally; a ROLLBACK TO that throws leaves
        // the lambda, and every done then gets false.
        committed = true;
    } catch (const std::exception& e) {
        logFailure(e.what());
    }
    {
        std::lock_guard lock(m_mutex);
        // Failed groups are counted too.
        ++m_groups;
        m_changes += static_cast<std::int64_t>(group.size());
    }
    for (std::size_t i = 0; i < group.size(); ++i) {
        if (!group[i].done)
            continue;
        // A throwing callback is logged, so the callbacks after it still run.
        try {
            group[i].done(committed && applied[i]);
        } catch (const std::exception& e) {
            logFailure(e.what());
        }
    }
}

void WriteQueue::runNow(Change& change) {
    bool committed = false;
    try {
        auto db = m_db.acquire();
        db->keyedTransaction([&] { change.run(*db); });
        committed = true;
    } catch (const std::exception& e) {
        logFailure(e.what());
    }
    if (change.done)
        change.done(committed);
}

} // namespace qvo::store

#pragma once
// Changes that need no answer before they are done (a visitor's chat frame, say) go through one
// writer. On SQLite a thread of its own takes what has queued up, runs it as one transaction with a
// savepoint per change, commits once and then tells each change whether it was committed:
// - the callers never wait for the write gate, so their threads keep serving sockets;
// - one commit (one log write) covers every change of the group;
// - the writer's connection keeps its page cache, which a commit by another connection would empty.
// A change that throws is rolled back alone (its savepoint); the others of its group still commit.
// Changes run in the order they were submitted. On PostgreSQL, where several instances write side by
// side anyway, submit runs the change at once on a pooled connection in a keyed transaction.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace qvo::store {

class Connection;
class Database;

class WriteQueue {
public:
    struct Change {
        // Reads and writes through the connection given, never through another one of the pool: the
        // writer holds the write gate while it runs. Throwing rolls back this change only.
        std::function<void(Connection&)> run;
        // Called after the commit (or the failure) with whether run's changes are in the store; on the
        // writer's thread, so it must be quick (publish events, post socket frames).
        std::function<void(bool committed)> done;
    };

    // Changes one group may hold, and changes that may wait before submit blocks its caller.
    static constexpr std::size_t kMaxGroup = 64;
    static constexpr std::size_t kMaxWaiting = 8192;

    explicit WriteQueue(Database& db) : m_db(db) {}
    ~WriteQueue() { stop(); }
    WriteQueue(const WriteQueue&) = delete;
    WriteQueue& operator=(const WriteQueue&) = delete;

    // Queues the change (starting the writer on first use). While kMaxWaiting changes wait, the caller
    // waits for room. After stop(), and on PostgreSQL, the change runs at once on the caller's thread.
    void submit(Change change);

    // Runs what is still queued, then ends the writer. Later submits run on the caller's thread.
    void stop();

    // Groups committed (or failed) so far and the changes they held.
    std::int64_t groups() const;
    std::int64_t changes() const;

private:
    void run();
    void runGroup(Connection& db, std::vector<Change>& group);
    void runNow(Change& change);

    Database& m_db;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;  // the writer: work or stop
    std::condition_variable m_room;  // submitters: the queue has room again
    std::deque<Change> m_waiting;
    std::thread m_thread;
    bool m_started = false;
    bool m_stopping = false;
    std::int64_t m_groups = 0;
    std::int64_t m_changes = 0;
};

} // namespace qvo::store

#pragma once
// One writer at a time for the connections of a pool. SQLite lets one connection write while others
// wait, and a waiting connection sleeps in its busy handler (1, 2, 5 … 100 ms at a time) however soon
// the writer finishes. Write transactions of pooled connections take this gate before BEGIN IMMEDIATE
// and give it back after COMMIT or ROLLBACK, so the next writer starts the moment the last one ends and
// SQLite never finds the database locked by another connection of this process.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>

struct sqlite3;

namespace qvo::store {

class WriteGate {
public:
    // As long as a writer waits for the gate before giving up (the busy timeout of a connection).
    static constexpr std::chrono::milliseconds kWaitLimit{5000};

    // Takes the gate; throws DbError (SQLITE_BUSY) when it stays taken past kWaitLimit.
    void enter();
    void leave() { m_mutex.unlock(); }

    // Installs the busy handler that still covers another process writing the same file: it waits
    // like SQLite's busy timeout and counts each wait.
    void attach(sqlite3* db);
    // Waits of attached connections for a lock another connection held, so far.
    std::int64_t busyWaits() const { return m_busyWaits.load(std::memory_order_relaxed); }

private:
    static int onBusy(void* self, int attempt);

    std::timed_mutex m_mutex;
    std::atomic<std::int64_t> m_busyWaits{0};
};

} // namespace qvo::store

#pragma once
// Moves committed pages from the write-ahead log back into the database file on a thread of its own.
// SQLite would otherwise do it inside whichever commit crosses the threshold, and that request (with
// every socket event queued behind it) waits for the copy and its fsync. Connections attached here
// only report their log size after each commit; the checkpointer runs a passive checkpoint when the
// log grows past the threshold (once per crossing: the commits after it, while the log is still that
// long, do not ask again), and every few seconds while anything is left.
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace qvo::store {

class WalCheckpointer {
public:
    // Log pages after which a checkpoint is due (SQLite's own default threshold).
    static constexpr int kPagesBeforeCheckpoint = 1000;

    explicit WalCheckpointer(std::string path);
    ~WalCheckpointer();
    WalCheckpointer(const WalCheckpointer&) = delete;
    WalCheckpointer& operator=(const WalCheckpointer&) = delete;

    // Replaces the connection's automatic checkpoint with a report to this checkpointer.
    void attach(sqlite3* db);

    // Checkpoints asked for by commits (one per crossing of a multiple of the threshold, counted again
    // after the log restarts), and checkpoints of the background thread that found frames to copy.
    std::int64_t checkpointsRequested() const;
    std::int64_t checkpointsWithWork() const;

private:
    static int onCommit(void* self, sqlite3* db, const char* schema, int pages);
    void run();
    void checkpoint(sqlite3*& db);

    std::string m_path;
    mutable std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_due = false;
    bool m_stop = false;
    // Log size at the last commit, and the multiple of the threshold a checkpoint was last asked for.
    int m_lastPages = 0;
    int m_levelRequested = 0;
    std::int64_t m_checkpointsRequested = 0;
    std::int64_t m_checkpointsWithWork = 0;
    std::thread m_thread;
};

} // namespace qvo::store

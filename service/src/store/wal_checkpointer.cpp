#include "store/wal_checkpointer.h"

#include <sqlite3.h>

#include <chrono>

namespace qvo::store {

namespace {
constexpr auto kIdleInterval = std::chrono::seconds(2);
}

WalCheckpointer::WalCheckpointer(std::string path) : m_path(std::move(path)), m_thread([this] { run(); }) {}

WalCheckpointer::~WalCheckpointer() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void WalCheckpointer::attach(sqlite3* db) { sqlite3_wal_hook(db, &WalCheckpointer::onCommit, this); }

std::int64_t WalCheckpointer::checkpointsRequested() const {
    std::lock_guard lock(m_mutex);
    return m_checkpointsRequested;
}

std::int64_t WalCheckpointer::checkpointsWithWork() const {
    std::lock_guard lock(m_mutex);
    return m_checkpointsWithWork;
}

int WalCheckpointer::onCommit(void* self, sqlite3*, const char*, int pages) {
    auto* checkpointer = static_cast<WalCheckpointer*>(self);
    const int level = pages / kPagesBeforeCheckpoint;
    {
        std::lock_guard lock(checkpointer->m_mutex);
        // A shorter log than at the last commit: it restarted from its beginning after a checkpoint.
        if (pages < checkpointer->m_lastPages) checkpointer->m_levelRequested = 0;
        checkpointer->m_lastPages = pages;
        // Every commit past the threshold reports the long log until a writer restarts it; only the
        // commit that crosses a new multiple of the threshold asks for a checkpoint.
        if (level <= checkpointer->m_levelRequested) return SQLITE_OK;
        checkpointer->m_levelRequested = level;
        checkpointer->m_due = true;
        ++checkpointer->m_checkpointsRequested;
    }
    checkpointer->m_wake.notify_one();
    return SQLITE_OK;
}

void WalCheckpointer::run() {
    sqlite3* db = nullptr;
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        m_wake.wait_for(lock, kIdleInterval, [this] { return m_due || m_stop; });
        m_due = false;
        lock.unlock();
        checkpoint(db);
        lock.lock();
    }
    lock.unlock();
    sqlite3_close(db);
}

void WalCheckpointer::checkpoint(sqlite3*& db) {
    if (!db) {
        // Opened on first use: the database file may not exist yet when the pool is created.
        if (sqlite3_open_v2(m_path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
            sqlite3_close(db);
            db = nullptr;
            return;
        }
        sqlite3_busy_timeout(db, 1000);
        // A connection learns that the file is in WAL mode only once it has read the header; until
        // then a checkpoint call does nothing.
        sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr);
    }
    int logFrames = 0;
    int copied = 0;
    // Passive: copies what no reader still needs and never blocks readers or the writer.
    if (sqlite3_wal_checkpoint_v2(db, nullptr, SQLITE_CHECKPOINT_PASSIVE, &logFrames, &copied) == SQLITE_OK &&
        copied > 0) {
        std::lock_guard lock(m_mutex);
        ++m_checkpointsWithWork;
    }
}

} // namespace qvo::store

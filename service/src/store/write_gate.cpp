/*
 * Serialises this process's writers on a timed mutex and, for locks held by other connections,
 * paces SQLite's busy retries and counts each one.
 */
#include "store/write_gate.h"

#include "store/database.h"

#include <sqlite3.h>

#include <array>

namespace qvo::store {

void WriteGate::enter() {
    // A caller that gets this exception holds nothing, so it must not call leave().
    if (!m_mutex.try_lock_for(kWaitLimit)) {
        throw DbError(SQLITE_BUSY, "sqlite: database is locked (waited for the writer)");
    }
}

void WriteGate::attach(sqlite3* db) { sqlite3_busy_handler(db, &WriteGate::onBusy, this); }

int WriteGate::onBusy(void* self, int attempt) {
    // SQLite's own busy-timeout steps, in milliseconds, up to kWaitLimit in all.
    static constexpr std::array<int, 12> kDelays = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
    static constexpr std::array<int, 12> kTotals = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
    const auto limit = static_cast<int>(kWaitLimit.count());
    const std::size_t last = kDelays.size() - 1;
    const auto step = static_cast<std::size_t>(attempt);
    const int delay = step < kDelays.size() ? kDelays[step] : kDelays[last];
    // Past the table each attempt adds 100 ms: attempt 12 has waited 228 + 100 = 328 ms. Attempt
    // 57 (4828 ms) still sleeps because 4928 ≤ 5000, while attempt 58 returns 0 and SQLite reports
    // busy.
    const int waited = step < kDelays.size() ? kTotals[step] : kTotals[last] + kDelays[last] * int(step - last);
    if (waited + delay > limit) return 0;
    static_cast<WriteGate*>(self)->m_busyWaits.fetch_add(1, std::memory_order_relaxed);
    sqlite3_sleep(delay);
    return 1;
}

} // namespace qvo::store

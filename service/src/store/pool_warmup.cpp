/*
 * Opens pool connections one by one and runs each given statement to completion on each one.
 */
#include "store/pool_warmup.h"

namespace qvo::store {

void openConnections(Database& db, unsigned count, const std::vector<std::string>& statements) {
    // Held handles make each acquire open another connection; all return when the vector goes out
    // of scope.
    std::vector<Database::Handle> held;
    held.reserve(count);
    for (unsigned i = 0; i < count; ++i) {
        held.push_back(db.acquire());
        for (const auto& sql : statements) {
            auto statement = held.back()->prepare(sql);
            while (statement.step()) {
            }
        }
    }
}

} // namespace qvo::store

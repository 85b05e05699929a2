#pragma once
// Opens a store's connections before the first request needs them. A PostgreSQL connection costs a
// server process, a sign-in and a cold catalog cache on its first statements — tens of milliseconds
// on a busy machine. Opened lazily, that cost lands on the first requests of a burst, all at once.
#include "store/database.h"

namespace qvo::store {

// Opens `count` connections (one at a time, holding all) and returns them to the pool, each having
// planned `statements` once so that its server process has the tables' catalog entries cached.
void openConnections(Database& db, unsigned count, const std::vector<std::string>& statements = {});

} // namespace qvo::store

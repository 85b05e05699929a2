#pragma once
// Tells whether a SQLite connection's read snapshot can differ from an earlier one of the same
// connection, so an answer built from the earlier snapshot may be reused.
#include <cstdint>
#include <optional>

namespace qvo::store {

class Connection;

// True when the connection is on SQLite and outside any transaction: a readSnapshot begun now is a
// snapshot of its own (not joined to a transaction that may hold uncommitted changes).
bool canVersionSnapshots(Connection& connection);

// Called outside any transaction (see canVersionSnapshots), or inside a readSnapshot begun when it was
// true and before anything else: reads the database and returns a number that is the same for two
// reads of this connection only if nothing was committed to the database between them (by this
// connection, another one or another process). Inside the snapshot, the number names what the
// snapshot sees; outside, what was committed at the moment of the call. Numbers of different
// connections never match. Empty on PostgreSQL, where the commits of other instances are not seen.
std::optional<std::uint64_t> snapshotVersion(Connection& connection);

} // namespace qvo::store

#pragma once
// The tenant's knowledge index across both backends: the database's own vectors are always kept up to
// date (they are the fallback), and with DashVector configured every entry is also written there.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "vector/local_index.h"

namespace qvo {
struct Services;
}
namespace qvo::store {
class Connection;
}

namespace qvo::vector {

struct RebuildReport {
    std::string backend; // "database" or "dashvector"
    std::size_t entries = 0;
    std::size_t written = 0; // documents the outside service accepted
    std::string warning;     // empty when everything was indexed
};

// Recomputes the tenant's vectors and, with DashVector, writes them all there in batches; a failed
// batch does not stop the others and ends up in the warning.
RebuildReport rebuildIndex(Services& services, store::Connection& db, std::int64_t tenantId);

// Knowledge entries nearest to a question, best first: from DashVector when configured and reachable,
// else from the database's vectors. With DashVector this is a network call: run it on a worker thread
// (a cpuHeavy route or the worker pool), never on a socket's IO thread.
std::vector<Hit> searchKnowledge(Services& services, store::Connection& db, std::int64_t tenantId,
                                 std::string_view question, std::size_t limit);

} // namespace qvo::vector

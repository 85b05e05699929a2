#pragma once
// The database vector backend: one vector per knowledge entry, kept in knowledge_vectors beside the
// entries and refreshed when an entry's questions change (a fingerprint of the text tells). Search is
// an exact cosine scan over the tenant's vectors.
#include "vector/embedding.h"

#include <cstdint>
#include <string_view>
#include <vector>

namespace qvo::store {
class Connection;
}

namespace qvo::vector {

struct IndexedEntry {
    std::int64_t entryId = 0;
    Embedding vector{};
};

struct Hit {
    std::int64_t entryId = 0;
    float score = 0; // cosine similarity, -1..1
};

struct RebuildCount {
    std::size_t entries = 0;  // active entries of the tenant
    std::size_t computed = 0; // vectors (re)computed in this run
};

// Brings the tenant's vectors up to date: computes missing and stale ones, drops those of entries that
// are gone or inactive. With force every vector is computed anew.
RebuildCount refreshLocalIndex(store::Connection& db, std::int64_t tenantId, bool force = false);
// The tenant's current vectors (after a refresh).
std::vector<IndexedEntry> localVectors(store::Connection& db, std::int64_t tenantId);
// The best entries for a question, best first, at most limit.
std::vector<Hit> searchLocal(store::Connection& db, std::int64_t tenantId, std::string_view question,
                             std::size_t limit);
std::vector<Hit> rankByCosine(const std::vector<IndexedEntry>& entries, const Embedding& query,
                              std::size_t limit);

} // namespace qvo::vector

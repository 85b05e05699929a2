#pragma once
// Writes to a tenant's knowledge go through here so that the retrieval index notices them.
#include <cstdint>

namespace qvo::store {
class Connection;
}

namespace qvo::knowledge {

// Marks the tenant's knowledge as changed (the retrieval index is rebuilt on its next use).
void bumpKnowledgeVersion(store::Connection &db, std::int64_t tenantId);
std::int64_t knowledgeVersion(store::Connection &db, std::int64_t tenantId);

} // namespace qvo::knowledge

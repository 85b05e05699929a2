#include "knowledge/entries.h"

#include "store/database.h"

#include <random>

namespace qvo::knowledge {

void bumpKnowledgeVersion(store::Connection &db, std::int64_t tenantId) {
    knowledgeVersion(db, tenantId); // makes sure the row exists with its random start
    db.exec("UPDATE knowledge_versions SET version = version + 1 WHERE tenant_id = ?", tenantId);
}

std::int64_t knowledgeVersion(store::Connection &db, std::int64_t tenantId) {
    if (auto v = db.scalarInt("SELECT version FROM knowledge_versions WHERE tenant_id = ?", tenantId))
        return *v;
    // A random start, so that versions of two stores (a test run, a restored backup) never look alike
    // to an index cached in this process.
    static thread_local std::mt19937_64 random{std::random_device{}()};
    const auto start = static_cast<std::int64_t>(random() >> 2);
    db.exec("INSERT INTO knowledge_versions (tenant_id, version) VALUES (?, ?) ON CONFLICT (tenant_id) DO "
            "NOTHING",
            tenantId, start);
    return db.scalarInt("SELECT version FROM knowledge_versions WHERE tenant_id = ?", tenantId)
        .value_or(start);
}

} // namespace qvo::knowledge

/*
 * Keeps a tenant's knowledge vectors in step across backends and answers searches from them.
 * rebuildIndex always refreshes the database vectors first and copies them to DashVector only when
 * the configuration is complete. searchKnowledge asks DashVector and falls back to the database
 * scan on a ProviderError. Document ids are the entry ids written as decimal text.
 */
#include "vector/index_sync.h"

#include "services.h"
#include "vector/config.h"

#include <charconv>

namespace qvo::vector {

namespace {
constexpr std::size_t kBatch = 100;
}

RebuildReport rebuildIndex(Services& services, store::Connection& db, std::int64_t tenantId) {
    RebuildReport report;
    // Forced, so every local vector is recomputed even when DashVector is then used, keeping the
    // fallback current.
    report.entries = refreshLocalIndex(db, tenantId, true).entries;
    const auto config = loadVectorConfig(db, tenantId);
    report.backend = config.complete() ? "dashvector" : "database";
    if (!config.complete()) return report;

    std::unique_ptr<VectorProvider> provider;
    try {
        provider = openProvider(services, config);
        provider->ensureCollection();
    } catch (const ProviderError& e) {
        // A provider that cannot be opened or prepared leaves written at 0; the local index is
        // already rebuilt, so answers still work.
        report.warning =
            std::string("向量索引未能写入 DashVector，AI 回答暂用数据库内置向量检索：") + e.what();
        return report;
    }
    const auto vectors = localVectors(db, tenantId);
    std::size_t failed = 0;
    std::string firstError;
    // Example: 250 vectors go out as 100, 100 and 50; if only the second batch fails, written is
    // 150, failed is 100, and the warning carries that batch's error.
    for (std::size_t start = 0; start < vectors.size(); start += kBatch) {
        std::vector<Document> batch;
        for (std::size_t i = start; i < std::min(vectors.size(), start + kBatch); ++i)
            batch.push_back({std::to_string(vectors[i].entryId), vectors[i].vector});
        try {
            provider->upsert(batch);
            report.written += batch.size();
        } catch (const ProviderError& e) {
            failed += batch.size();
            if (firstError.empty()) firstError = e.what();
        }
    }
    if (failed > 0)
        report.warning = "向量索引部分失败：已写入 " + std::to_string(report.written) + " 条，" +
                         std::to_string(failed) + " 条未写入（" + firstError + "）";
    return report;
}

std::vector<Hit> searchKnowledge(Services& services, store::Connection& db, std::int64_t tenantId,
                                 std::string_view question, std::size_t limit) {
    const auto config = loadVectorConfig(db, tenantId);
    if (config.complete()) {
        try {
            auto provider = openProvider(services, config);
            std::vector<Hit> hits;
            for (const auto& [id, score] : provider->query(embed(question), limit)) {
                std::int64_t entry = 0;
                // Only ids that parse completely as integers count, so documents with other ids,
                // such as a connection probe, are skipped and fewer than limit hits may come back.
                auto [end, ec] = std::from_chars(id.data(), id.data() + id.size(), entry);
                if (ec == std::errc() && end == id.data() + id.size()) hits.push_back({entry, score});
            }
            return hits;
        } catch (const ProviderError&) {
            // An unreachable outside service must not stop answers: the database's vectors stand in.
        }
    }
    // Reached when DashVector is not configured or a ProviderError was thrown; other exceptions
    // propagate.
    return searchLocal(db, tenantId, question, limit);
}

} // namespace qvo::vector

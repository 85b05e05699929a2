/*
 * Maintains the database vector backend in knowledge_vectors: one row per active knowledge entry,
 * holding a fingerprint of the entry's question text and its encoded vector. refreshLocalIndex
 * reconciles those rows with knowledge_entries, localVectors reads them back, and rankByCosine
 * scores them against a query vector. searchLocal runs all three in that order.
 */
#include "vector/local_index.h"

#include "storage/sigv4.h"
#include "store/database.h"

#include <algorithm>
#include <map>

namespace qvo::vector {

namespace {
// The vector depends on the text and on how it is computed; a new method gets a new prefix.
std::string fingerprint(std::string_view question) {
    // The first 32 hex digits of the text's SHA-256, behind a prefix naming the method, so a
    // changed method marks every stored vector stale.
    return "h3:" + storage::sha256Hex(question).substr(0, 32);
}
} // namespace

RebuildCount refreshLocalIndex(store::Connection& db, std::int64_t tenantId, bool force) {
    RebuildCount count;
    // Reading, writing and deleting run in one transaction, so a failure leaves the previous
    // vectors untouched.
    db.transaction([&] {
        std::map<std::int64_t, std::string> current;
        {
            auto st = db.prepare("SELECT entry_id, fingerprint FROM knowledge_vectors WHERE tenant_id = ?");
            st.bindAll(tenantId);
            while (st.step()) current[st.int64(0)] = st.text(1);
        }
        std::vector<std::pair<std::int64_t, std::string>> entries;
        {
            auto st =
                db.prepare("SELECT id, question FROM knowledge_entries WHERE tenant_id = ? AND active = 1");
            st.bindAll(tenantId);
            while (st.step()) entries.emplace_back(st.int64(0), st.text(1));
        }
        count.entries = entries.size();
        for (const auto& [id, question] : entries) {
            const std::string print = fingerprint(question);
            auto it = current.find(id);
            const bool fresh = it != current.end() && it->second == print;
            // Every entry still active is taken out of current, so whatever remains afterwards
            // belongs to entries deleted or deactivated since the last run.
            if (it != current.end()) current.erase(it);
            if (fresh && !force) continue;
            // The conflict clause turns this into an update for an entry that already has a row,
            // whether stale or forced.
            db.exec("INSERT INTO knowledge_vectors (entry_id, tenant_id, fingerprint, vector) VALUES (?, ?, "
                    "?, ?) "
                    "ON CONFLICT (entry_id) DO UPDATE SET tenant_id = excluded.tenant_id, "
                    "fingerprint = excluded.fingerprint, vector = excluded.vector",
                    id, tenantId, print, encode(embedPhrasings(question)));
            ++count.computed;
        }
        for (const auto& [gone, print] : current)
            db.exec("DELETE FROM knowledge_vectors WHERE entry_id = ? AND tenant_id = ?", gone, tenantId);
    });
    return count;
}

std::vector<IndexedEntry> localVectors(store::Connection& db, std::int64_t tenantId) {
    std::vector<IndexedEntry> out;
    auto st =
        db.prepare("SELECT entry_id, vector FROM knowledge_vectors WHERE tenant_id = ? ORDER BY entry_id");
    st.bindAll(tenantId);
    while (st.step()) {
        IndexedEntry e;
        e.entryId = st.int64(0);
        // Rows that fail to decode are skipped, so the result can be shorter than the number of
        // active entries.
        if (decode(st.text(1), e.vector)) out.push_back(e);
    }
    return out;
}

std::vector<Hit> rankByCosine(const std::vector<IndexedEntry>& entries, const Embedding& query,
                              std::size_t limit) {
    std::vector<Hit> hits;
    hits.reserve(entries.size());
    for (const auto& e : entries) hits.push_back({e.entryId, cosine(e.vector, query)});
    const auto cut = std::min(limit, hits.size());
    std::partial_sort(hits.begin(), hits.begin() + static_cast<std::ptrdiff_t>(cut), hits.end(),
                      [](const Hit& a, const Hit& b) {
                          // Higher score first, and on equal scores the smaller entry id, so
                          // results are stable; e.g. scores 0.9 (id 5), 0.9 (id 2), 0.4 (id 7)
                          // with limit 2 give ids 2 then 5.
                          return a.score > b.score || (a.score == b.score && a.entryId < b.entryId);
                      });
    hits.resize(cut);
    return hits;
}

std::vector<Hit> searchLocal(store::Connection& db, std::int64_t tenantId, std::string_view question,
                             std::size_t limit) {
    // Not forced: only missing or stale vectors are computed before the scan.
    refreshLocalIndex(db, tenantId);
    return rankByCosine(localVectors(db, tenantId), embed(question), limit);
}

} // namespace qvo::vector

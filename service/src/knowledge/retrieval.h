#pragma once
// The retrieval stage of automatic answering: which knowledge entry answers a visitor's question.
//
// A tenant's active entries are held in memory as an inverted index over the features of every
// phrasing (match_text.h) with BM25 inverse document frequencies, plus the entry's 256-dimension
// vector (vector/embedding.h). A question is scored against each phrasing by the weighted overlap of
// their features (how much of the question is explained, how much of the phrasing is covered), the
// entry takes its best phrasing, and the cosine of the vectors is blended in. Below kMissThreshold
// the question is a miss.
//
// The vectors are those the tenant's vector index holds (knowledge_vectors in the database and, when
// configured, the DashVector collection; both are written from vector::embedPhrasings), computed here
// in memory: asking DashVector would put a network round trip inside the store transaction of every
// visitor message and bring back the same cosines.
//
// The index is rebuilt when the tenant's knowledge version (bumped by every write through
// knowledge/entries.h) differs from the one it was built from, so several service instances on one
// store stay in step.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvo::store {
class Connection;
}

namespace qvo::knowledge {

struct SourceEntry {
    std::int64_t id = 0;
    std::int64_t botId = 0; // 0: shared by all bots
    std::string category;
    std::string question; // phrasings, one per line
    std::string answer;
};

struct Match {
    std::int64_t entryId = 0;
    std::string answer;
    double score = 0; // 0..1
};

struct MatchScope {
    std::int64_t botId = 0;              // the routed bot; entries of other bots are left out
    std::vector<std::string> categories; // when not empty, only entries of these categories
};

class KnowledgeIndex {
public:
    static constexpr double kMissThreshold = 0.30;

    explicit KnowledgeIndex(const std::vector<SourceEntry> &entries);
    ~KnowledgeIndex();
    KnowledgeIndex(const KnowledgeIndex &) = delete;
    KnowledgeIndex &operator=(const KnowledgeIndex &) = delete;

    // The best entries in scope, best first, at most limit, whatever their score.
    std::vector<Match> rank(std::string_view question, const MatchScope &scope, std::size_t limit) const;
    // The best entry when it reaches the threshold.
    std::optional<Match> best(std::string_view question, const MatchScope &scope) const;
    std::size_t size() const;

private:
    struct Data;
    std::unique_ptr<Data> m_data;
};

// The weights of the score (tests and the evaluation tool sweep them; the service keeps the defaults).
struct KnowledgeTuning {
    double lexicalWeight;
    double questionCoverage;
    double answerWeight;
    double missThreshold;
};
KnowledgeTuning &knowledgeTuning();

// The tenant's current index (cached per tenant and knowledge version; thread-safe).
std::shared_ptr<const KnowledgeIndex> indexFor(store::Connection &db, std::int64_t tenantId);

// Answers from the tenant's knowledge: the best entry in scope, its hit counted. Nothing on a miss
// (the caller decides what a miss records).
std::optional<Match> answerFromKnowledge(store::Connection &db, std::int64_t tenantId,
                                         std::string_view question, const MatchScope &scope);

} // namespace qvo::knowledge

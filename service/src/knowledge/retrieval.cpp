/*
 * Finds which of a tenant's active knowledge entries answers a question. The constructor splits
 * each entry's question text into phrasings, posts their features and the answer's features, and
 * computes a BM25 idf per feature. rank scores phrasings by shared idf, keeps each entry's best,
 * lets answer overlap raise it, then blends in an embedding cosine for the front runners. indexFor
 * caches one immutable index per tenant and rebuilds it when the knowledge version changes;
 * answerFromKnowledge calls best on it and counts the hit.
 */
#include "knowledge/retrieval.h"

#include "knowledge/entries.h"
#include "knowledge/match_text.h"
#include "store/database.h"
#include "vector/embedding.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <unordered_map>

namespace qvo::knowledge {

namespace {
// Share of the lexical score in the blend; the rest is the cosine of the vectors.
constexpr double kLexicalWeight = 0.8;
// How much of the question must be explained vs. how much of the phrasing covered.
constexpr double kQuestionCoverageWeight = 0.5;
// The answer's words count too (a visitor often asks with the answer's vocabulary: "车停哪里" for
// an entry whose answer talks of the car park), but less than a stored phrasing.
constexpr double kAnswerWeight = 0.75;
} // namespace

// One process-wide instance, set from the constants above on the first call; rank and best read it
// on every call, and writes through the returned reference are not locked.
KnowledgeTuning &knowledgeTuning() {
    static KnowledgeTuning tuning{kLexicalWeight, kQuestionCoverageWeight, kAnswerWeight,
                                  KnowledgeIndex::kMissThreshold};
    return tuning;
}

// Postings hold positions in entries and phrasings, so both vectors must keep their order once
// built.
struct KnowledgeIndex::Data {
    struct Entry {
        SourceEntry source;
        vector::Embedding vector{};
    };
    struct Phrasing {
        std::uint32_t entry = 0;
        double weight = 0; // sum of the idf of its features
        std::vector<Feature> features;
    };
    std::vector<Entry> entries;
    std::vector<Phrasing> phrasings;
    std::unordered_map<Feature, std::vector<std::uint32_t>> postings;       // feature → phrasings
    std::unordered_map<Feature, std::vector<std::uint32_t>> answerPostings; // feature → entries
    std::unordered_map<Feature, double> idf;

    // A question feature that no phrasing contains still gets an idf, that of document frequency
    // 0, so unknown words add to the question's weight and lower its coverage.
    double idfOf(Feature f) const {
        auto it = idf.find(f);
        return it == idf.end() ? unseenIdf * featureFactor(f) : it->second;
    }
    double unseenIdf = 0;
};

KnowledgeIndex::KnowledgeIndex(const std::vector<SourceEntry> &entries) : m_data(std::make_unique<Data>()) {
    auto &d = *m_data;
    d.entries.reserve(entries.size());
    for (const auto &source : entries) {
        const auto entryIndex = static_cast<std::uint32_t>(d.entries.size());
        d.entries.push_back({source, vector::embedPhrasings(source.question)});
        for (Feature f : matchFeatures(matchTokens(source.answer)))
            d.answerPostings[f].push_back(entryIndex);
        std::size_t start = 0;
        const std::string_view q = source.question;
        // The <= also reads the text after the last newline; blank lines give no features and add
        // no phrasing, so an entry may be reachable only through its answer.
        while (start <= q.size()) {
            auto end = q.find('\n', start);
            if (end == std::string_view::npos)
                end = q.size();
            auto features = matchFeatures(matchTokens(q.substr(start, end - start)));
            if (!features.empty()) {
                const auto index = static_cast<std::uint32_t>(d.phrasings.size());
                for (Feature f : features)
                    d.postings[f].push_back(index);
                d.phrasings.push_back({entryIndex, 0, std::move(features)});
            }
            start = end + 1;
        }
    }
    // BM25's inverse document frequency, the phrasings being the documents.
    const double n = static_cast<double>(d.phrasings.size());
    for (const auto &[feature, list] : d.postings) {
        const double df = static_cast<double>(list.size());
        // Example: with 10 phrasings, a feature in 2 gets log(1 + 8.5/2.5) ≈ 1.48 and one in all
        // 10 gets log(1 + 0.5/10.5) ≈ 0.046, before the feature factor; the 1 + keeps it positive.
        d.idf[feature] = std::log(1.0 + (n - df + 0.5) / (df + 0.5)) * featureFactor(feature);
    }
    d.unseenIdf = std::log(1.0 + (n + 0.5) / 0.5);
    for (auto &p : d.phrasings) {
        for (Feature f : p.features)
            p.weight += d.idf[f];
    }
}

KnowledgeIndex::~KnowledgeIndex() = default;

std::size_t KnowledgeIndex::size() const {
    return m_data->entries.size();
}

std::vector<Match> KnowledgeIndex::rank(std::string_view question, const MatchScope &scope,
                                        std::size_t limit) const {
    const auto &d = *m_data;
    const auto features = matchFeatures(matchTokens(question));
    if (features.empty() || d.phrasings.empty())
        return {};
    double questionWeight = 0;
    for (Feature f : features)
        questionWeight += d.idfOf(f);

    // Shared weight of the question and every phrasing that has any feature in common (dense buffers:
    // a question touches thousands of postings in a large knowledge base).
    std::vector<float> shared(d.phrasings.size(), 0.0f);
    // touched lists each phrasing when its sum first leaves zero, so the later loops skip the
    // untouched rest of the buffer.
    std::vector<std::uint32_t> touched;
    for (Feature f : features) {
        auto it = d.postings.find(f);
        if (it == d.postings.end())
            continue;
        const auto w = static_cast<float>(d.idfOf(f));
        for (auto p : it->second) {
            if (shared[p] == 0.0f)
                touched.push_back(p);
            shared[p] += w;
        }
    }

    // botId 0 marks a shared entry; any other must equal the scope's bot, so a scope with bot 0
    // sees shared entries only.
    auto inScope = [&](const SourceEntry &e) {
        if (e.botId != 0 && e.botId != scope.botId)
            return false;
        if (scope.categories.empty())
            return true;
        return std::find(scope.categories.begin(), scope.categories.end(), e.category) !=
               scope.categories.end();
    };

    const auto &t = knowledgeTuning();
    std::vector<float> lexical(d.entries.size(), -1.0f); // entry → best score; -1 untouched or out of scope
    std::vector<std::uint32_t> candidates;
    // Admits an in-scope entry once, as a candidate starting at 0, and returns its slot;
    // out-of-scope entries stay at -1 and give null.
    auto consider = [&](std::uint32_t entry) -> float * {
        if (lexical[entry] < 0) {
            if (!inScope(d.entries[entry].source))
                return nullptr;
            lexical[entry] = 0;
            candidates.push_back(entry);
        }
        return &lexical[entry];
    };
    for (auto p : touched) {
        const auto &phrasing = d.phrasings[p];
        float *best = consider(phrasing.entry);
        if (!best)
            continue;
        const double w = shared[p];
        // Example with a coverage weight of 0.5: question weight 4, phrasing weight 5 and shared
        // weight 3 give 0.5·0.75 + 0.5·0.6 = 0.675.
        const double ofQuestion = w / questionWeight;
        const double ofPhrasing = phrasing.weight > 0 ? w / phrasing.weight : 0;
        const double score = t.questionCoverage * ofQuestion + (1 - t.questionCoverage) * ofPhrasing;
        *best = std::max(*best, static_cast<float>(score));
    }
    std::vector<float> inAnswers(d.entries.size(), 0.0f); // weight of the question found in each answer
    std::vector<std::uint32_t> answerTouched;
    for (Feature f : features) {
        auto it = d.answerPostings.find(f);
        if (it == d.answerPostings.end())
            continue;
        const auto w = static_cast<float>(d.idfOf(f));
        for (auto e : it->second) {
            if (inAnswers[e] == 0.0f)
                answerTouched.push_back(e);
            inAnswers[e] += w;
        }
    }
    for (auto e : answerTouched) {
        float *best = consider(e);
        if (!best)
            continue;
        const double fromAnswer = t.answerWeight * inAnswers[e] / questionWeight;
        // Example: b = 0.6 and fromAnswer 0.375 give max(0.6, 0.375, 0.6 + 0.4·0.1875) = 0.675.
        const double b = *best;
        // The answer adds to a phrasing's score, or stands alone when it explains more.
        *best = static_cast<float>(std::max({b, fromAnswer, b + (1 - b) * fromAnswer * 0.5}));
    }

    std::vector<std::pair<std::uint32_t, double>> ordered;
    ordered.reserve(candidates.size());
    for (auto e : candidates)
        ordered.emplace_back(e, lexical[e]);
    // Cosine only for the lexical front runners; it reorders near ties and lowers chance overlaps.
    const std::size_t front = std::min<std::size_t>(ordered.size(), std::max<std::size_t>(limit, 20));
    // front is max(limit, 20), capped by the number of candidates, so best's limit of 1 still lets
    // the cosine reorder up to 20 front runners; equal lexical scores go to the lower entry index.
    std::partial_sort(ordered.begin(), ordered.begin() + static_cast<std::ptrdiff_t>(front), ordered.end(),
                      [](const auto &a, const auto &b) {
                          return a.second > b.second || (a.second == b.second && a.first < b.first);
                      });
    ordered.resize(front);
    // Embedded only after the early return, so a question without features never reaches the
    // embedder.
    const vector::Embedding query = vector::embed(question);
    std::vector<Match> matches;
    matches.reserve(ordered.size());
    for (const auto &[entry, lex] : ordered) {
        // Negative cosines count as 0; with lexicalWeight 0.8, lex 0.675 and cos 0.5, the score is
        // 0.54 + 0.1 = 0.64.
        const double cos = std::max(0.0f, vector::cosine(query, d.entries[entry].vector));
        const auto &source = d.entries[entry].source;
        matches.push_back({source.id, source.answer, t.lexicalWeight * lex + (1 - t.lexicalWeight) * cos});
    }
    std::stable_sort(matches.begin(), matches.end(),
                     [](const Match &a, const Match &b) { return a.score > b.score; });
    if (matches.size() > limit)
        matches.resize(limit);
    return matches;
}

std::optional<Match> KnowledgeIndex::best(std::string_view question, const MatchScope &scope) const {
    auto top = rank(question, scope, 1);
    // Only the top entry is tested: if it scores below the threshold or has an empty answer, the
    // result is a miss even when a lower entry has an answer.
    if (top.empty() || top.front().score < knowledgeTuning().missThreshold || top.front().answer.empty())
        return std::nullopt;
    return top.front();
}

std::shared_ptr<const KnowledgeIndex> indexFor(store::Connection &db, std::int64_t tenantId) {
    struct Cached {
        std::int64_t version = 0;
        std::shared_ptr<const KnowledgeIndex> index;
    };
    static std::mutex mutex;
    static std::map<std::int64_t, Cached> cache;

    // Read on every call and outside the lock, so even a cache hit costs a query; two threads
    // missing together both build, and the later one's index is stored.
    const std::int64_t version = knowledgeVersion(db, tenantId);
    {
        std::lock_guard lock(mutex);
        auto it = cache.find(tenantId);
        if (it != cache.end() && it->second.version == version)
            return it->second.index;
    }
    std::vector<SourceEntry> entries;
    auto st = db.prepare("SELECT id, COALESCE(bot_id, 0), category, question, answer FROM knowledge_entries "
                         "WHERE tenant_id = ? AND active = 1 ORDER BY id");
    st.bindAll(tenantId);
    while (st.step())
        entries.push_back({st.int64(0), st.int64(1), st.text(2), st.text(3), st.text(4)});
    // Built without the lock so other tenants are not held up; callers holding the old shared_ptr
    // keep using it after it is replaced.
    auto index = std::make_shared<const KnowledgeIndex>(entries);
    std::lock_guard lock(mutex);
    cache[tenantId] = {version, index};
    return index;
}

std::optional<Match> answerFromKnowledge(store::Connection &db, std::int64_t tenantId,
                                         std::string_view question, const MatchScope &scope) {
    // The hit count is written on the caller's connection, and only when best returned an entry.
    auto match = indexFor(db, tenantId)->best(question, scope);
    if (match)
        db.exec("UPDATE knowledge_entries SET hit_count = hit_count + 1 WHERE id = ? AND tenant_id = ?",
                match->entryId, tenantId);
    return match;
}

} // namespace qvo::knowledge

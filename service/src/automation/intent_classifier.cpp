/*
 * Implements the intent classifier. Text becomes counted character 1- to 3-grams, each weighted by
 * sublinear term frequency times smoothed IDF, and the vector is scaled to unit length. Each label
 * has one weight row plus a bias, and the row scores are turned into probabilities with softmax.
 * train builds the vocabulary, then the IDF, then the weights, because features reads the first
 * two. toJson and fromJson carry exactly these four members, and evaluateHeldOut trains a
 * throwaway model on a per-label split to score it.
 */
#include "automation/intent_classifier.h"

#include "conversation/text_match.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <set>
#include <stdexcept>

namespace qvo::automation {
namespace json = boost::json;

namespace {

constexpr int kMaxGram = 3;
// One fixed seed drives both the training shuffle and the evaluation split, so results repeat for
// the same samples.
constexpr unsigned kSeed = 20261217;

// Encodes one code point as UTF-8 in one to four bytes. Example: U+4E2D falls in the three-byte
// branch and gives E4 B8 AD.
void appendUtf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Character n-grams (n = 1..3) of the normalised text, with their counts.
std::map<std::string, int> grams(std::string_view text) {
    // Each position starts up to three grams that grow by one code point at a time. Example:
    // normalised "abc" yields a, ab, abc, b, bc and c, each counted once.
    auto cps = conversation::normaliseForMatch(text);
    std::map<std::string, int> out;
    for (std::size_t i = 0; i < cps.size(); ++i) {
        std::string g;
        for (int n = 1; n <= kMaxGram && i + n <= cps.size(); ++n) {
            appendUtf8(g, cps[i + n - 1]);
            ++out[g];
        }
    }
    return out;
}

void softmax(std::vector<double>& s) {
    // Subtracting the largest score keeps exp from overflowing and leaves the resulting
    // probabilities unchanged.
    const double top = *std::max_element(s.begin(), s.end());
    double sum = 0;
    for (auto& v : s) sum += (v = std::exp(v - top));
    for (auto& v : s) v /= sum;
}

} // namespace

std::vector<std::pair<int, double>> IntentClassifier::features(std::string_view text) const {
    std::vector<std::pair<int, double>> x;
    double norm = 0;
    for (const auto& [g, count] : grams(text)) {
        auto it = m_vocab.find(g);
        // Grams not seen in training carry no weight. A text with none of them gives an empty
        // vector, so only the bias terms score it.
        if (it == m_vocab.end()) continue;
        // Example: a gram seen 3 times with IDF 1.5 gets (1 + ln 3) × 1.5 ≈ 3.15 before
        // normalising.
        const double v = (1.0 + std::log(static_cast<double>(count))) * m_idf[it->second];
        x.emplace_back(it->second, v);
        norm += v * v;
    }
    // Dividing by the Euclidean length makes long and short texts comparable; the step is skipped
    // when nothing matched, which avoids dividing by zero.
    if (norm > 0) {
        norm = std::sqrt(norm);
        for (auto& [_, v] : x) v /= norm;
    }
    return x;
}

IntentClassifier IntentClassifier::train(const std::vector<LabelledText>& samples, int epochs) {
    IntentClassifier m;
    std::set<std::string> labelSet;
    for (const auto& s : samples) labelSet.insert(s.label);
    // Only distinct label strings count, so many samples under one label still fail.
    if (labelSet.size() < 2) throw std::invalid_argument("至少需要两个意图分类的样本才能训练");
    // Labels are kept in sorted order, which fixes each label's row index.
    m.m_labels.assign(labelSet.begin(), labelSet.end());
    std::map<std::string, int> labelIndex;
    for (std::size_t i = 0; i < m.m_labels.size(); ++i) labelIndex[m.m_labels[i]] = static_cast<int>(i);

    // Vocabulary and document frequencies.
    std::vector<int> df;
    for (const auto& s : samples) {
        for (const auto& [g, _] : grams(s.text)) {
            // The grams map holds each gram once per sample, so df counts samples that contain the
            // gram, not occurrences. Indexes are handed out in first-seen order.
            auto [it, added] = m.m_vocab.emplace(g, static_cast<int>(df.size()));
            if (added) df.push_back(0);
            ++df[it->second];
        }
    }
    const double n = static_cast<double>(samples.size());
    m.m_idf.resize(df.size());
    // Smoothed IDF: with 9 samples and a gram in 4 of them, ln(10/5) + 1 ≈ 1.69. A gram found in
    // every sample still gets 1, never 0.
    for (std::size_t i = 0; i < df.size(); ++i) m.m_idf[i] = std::log((1.0 + n) / (1.0 + df[i])) + 1.0;

    std::vector<std::vector<std::pair<int, double>>> xs;
    std::vector<int> ys;
    xs.reserve(samples.size());
    for (const auto& s : samples) {
        // Features are built only here, after the vocabulary and IDF are complete.
        xs.push_back(m.features(s.text));
        ys.push_back(labelIndex[s.label]);
    }

    const std::size_t classes = m.m_labels.size();
    // The bias sits in one extra last column, at the index equal to the vocabulary size.
    const std::size_t bias = df.size();
    m.m_weights.assign(classes, std::vector<double>(bias + 1, 0.0));
    std::vector<std::size_t> order(xs.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::mt19937 rng(kSeed);
    std::vector<double> p(classes);
    for (int epoch = 0; epoch < epochs; ++epoch) {
        std::shuffle(order.begin(), order.end(), rng);
        // The learning rate decays with the epoch: 1.0 at epoch 0, 0.5 at epoch 10, about 0.33 at
        // epoch 20.
        const double rate = 1.0 / (1.0 + 0.1 * epoch);
        for (auto i : order) {
            const auto& x = xs[i];
            for (std::size_t c = 0; c < classes; ++c) {
                double s = m.m_weights[c][bias];
                for (const auto& [f, v] : x) s += m.m_weights[c][f] * v;
                p[c] = s;
            }
            softmax(p);
            for (std::size_t c = 0; c < classes; ++c) {
                // Cross-entropy gradient: the probability minus 1 for the true label, the
                // probability alone for every other label.
                const double g = p[c] - (static_cast<int>(c) == ys[i] ? 1.0 : 0.0);
                if (g == 0) continue;
                auto& w = m.m_weights[c];
                for (const auto& [f, v] : x) w[f] -= rate * g * v;
                // The bias moves by a tenth of a full step.
                w[bias] -= rate * g * 0.1;
            }
        }
    }
    return m;
}

IntentGuess IntentClassifier::predict(std::string_view text) const {
    const auto x = features(text);
    // The bias column index comes from the IDF length, which equals the vocabulary size.
    const std::size_t bias = m_idf.size();
    std::vector<double> p(m_labels.size());
    for (std::size_t c = 0; c < p.size(); ++c) {
        double s = m_weights[c][bias];
        for (const auto& [f, v] : x) s += m_weights[c][f] * v;
        p[c] = s;
    }
    softmax(p);
    // On equal probabilities the first label in sorted order wins.
    auto best = std::max_element(p.begin(), p.end()) - p.begin();
    return {m_labels[best], p[best]};
}

json::object IntentClassifier::toJson() const {
    json::array labels, vocab, idf, weights;
    for (const auto& l : m_labels) labels.emplace_back(l);
    // The vocabulary is written in index order, so position i in the array restores index i in
    // fromJson.
    std::vector<const std::string*> byIndex(m_vocab.size());
    for (const auto& [g, i] : m_vocab) byIndex[i] = &g;
    for (const auto* g : byIndex) vocab.emplace_back(*g);
    for (double v : m_idf) idf.emplace_back(v);
    for (const auto& row : m_weights) {
        json::array r;
        r.reserve(row.size());
        // Four significant decimals keep the stored model small without changing its answers.
        for (double v : row) r.emplace_back(std::round(v * 1e4) / 1e4);
        weights.emplace_back(std::move(r));
    }
    return json::object{{"labels", std::move(labels)}, {"vocab", std::move(vocab)}, {"idf", std::move(idf)},
                        {"weights", std::move(weights)}};
}

IntentClassifier IntentClassifier::fromJson(const json::object& stored) {
    IntentClassifier m;
    // at and the as_ accessors throw when a key is missing or holds the wrong kind of value.
    for (const auto& l : stored.at("labels").as_array()) m.m_labels.emplace_back(l.as_string());
    const auto& vocab = stored.at("vocab").as_array();
    for (std::size_t i = 0; i < vocab.size(); ++i) m.m_vocab.emplace(std::string(vocab[i].as_string()), static_cast<int>(i));
    for (const auto& v : stored.at("idf").as_array()) m.m_idf.push_back(v.to_number<double>());
    for (const auto& row : stored.at("weights").as_array()) {
        std::vector<double> r;
        for (const auto& v : row.as_array()) r.push_back(v.to_number<double>());
        // Each weight row must hold one entry per IDF value plus the bias, and there must be one
        // row per label; otherwise the model is refused.
        if (r.size() != m.m_idf.size() + 1) throw std::invalid_argument("stored intent model is damaged");
        m.m_weights.push_back(std::move(r));
    }
    if (m.m_weights.size() != m.m_labels.size()) throw std::invalid_argument("stored intent model is damaged");
    return m;
}

json::object evaluateHeldOut(const std::vector<LabelledText>& samples, int epochs) {
    std::map<std::string, std::vector<const LabelledText*>> byLabel;
    for (const auto& s : samples) byLabel[s.label].push_back(&s);
    std::mt19937 rng(kSeed);
    std::vector<LabelledText> train, test;
    for (auto& [label, list] : byLabel) {
        // Each label's list is shuffled with the same seeded generator, in label order, so the
        // split repeats from run to run.
        std::shuffle(list.begin(), list.end(), rng);
        // Example: 12 samples hold out 2, 7 hold out 1, 3 hold out 1, and 2 hold out none.
        const std::size_t held = list.size() >= 3 ? std::max<std::size_t>(1, list.size() / 5) : 0;
        for (std::size_t i = 0; i < list.size(); ++i) (i < held ? test : train).push_back(*list[i]);
    }
    // With nothing held out (every label tiny), the report scores the training samples and says so.
    const bool heldOut = !test.empty();
    if (!heldOut) test = train;
    // Throws std::invalid_argument when the training part has fewer than two labels.
    auto model = IntentClassifier::train(train, epochs);

    std::map<std::string, int> truePos, predicted, support;
    int correct = 0;
    for (const auto& s : test) {
        auto guess = model.predict(s.text).label;
        ++support[s.label];
        ++predicted[guess];
        if (guess == s.label) {
            ++truePos[s.label];
            ++correct;
        }
    }
    json::object report;
    // Every label in the samples appears in the report, with zeros where it was never predicted or
    // never tested.
    for (const auto& [label, _] : byLabel) {
        const double tp = truePos[label];
        const double precision = predicted[label] ? tp / predicted[label] : 0.0;
        const double recall = support[label] ? tp / support[label] : 0.0;
        // F1 is the harmonic mean: precision 0.5 and recall 1.0 give about 0.67.
        const double f1 = precision + recall > 0 ? 2 * precision * recall / (precision + recall) : 0.0;
        report[label] = json::object{{"precision", precision}, {"recall", recall}, {"f1-score", f1}, {"support", support[label]}};
    }
    return json::object{{"ok", true},
                        {"accuracy", test.empty() ? 0.0 : static_cast<double>(correct) / test.size()},
                        {"sample_count", samples.size()},
                        {"train_count", train.size()},
                        {"test_count", test.size()},
                        {"held_out", heldOut},
                        {"backend", "sklearn"},
                        {"report", std::move(report)}};
}

} // namespace qvo::automation

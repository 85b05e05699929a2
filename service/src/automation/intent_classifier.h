#pragma once
// The intent recogniser: TF-IDF over character 1- to 3-grams of the normalised text (blanks and
// punctuation dropped, ASCII lower-cased, so Chinese needs no word breaks) and a multinomial logistic
// regression trained by stochastic gradient descent. Deterministic for the same samples.
#include <boost/json.hpp>

#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qvo::automation {

struct LabelledText {
    std::string text;
    std::string label;
};

struct IntentGuess {
    std::string label;
    double confidence = 0; // the softmax probability of the label
};

class IntentClassifier {
public:
    // Needs at least two labels. Throws std::invalid_argument otherwise.
    static IntentClassifier train(const std::vector<LabelledText>& samples, int epochs = 30);

    IntentGuess predict(std::string_view text) const;
    const std::vector<std::string>& labels() const { return m_labels; }

    boost::json::object toJson() const;
    static IntentClassifier fromJson(const boost::json::object& stored);

private:
    std::vector<std::pair<int, double>> features(std::string_view text) const;

    std::vector<std::string> m_labels;
    std::unordered_map<std::string, int> m_vocab;
    std::vector<double> m_idf;
    std::vector<std::vector<double>> m_weights; // per label: one weight per feature, then the bias
};

// Held-out evaluation: about a fifth of each label's samples (none for labels with fewer than three)
// are kept out, a model is trained on the rest and scored on them. The report carries accuracy,
// sample_count and, per label, precision, recall, f1-score and support.
boost::json::object evaluateHeldOut(const std::vector<LabelledText>& samples, int epochs = 30);

} // namespace qvo::automation

#pragma once
// The labelled evaluation of the retrieval stage (data/retrieval_eval.tsv): each question is asked
// of the knowledge set it names, and the answer is compared with the label.
#include <string>
#include <vector>

namespace qvo::test {

struct EvalFigures {
    int questions = 0;
    int shouldAnswer = 0;
    int shouldMiss = 0;
    int correct = 0;       // right entry, or a miss where a miss was due
    int wrongAnswers = 0;  // an entry answered, but not the labelled one (or none was due)
    int missedAnswers = 0; // a miss where an entry was due
    std::vector<std::string> failures;
    struct Ranked {
        double score = 0;
        bool rightEntry = false;
        bool missDue = false;
    };
    std::vector<Ranked> ranked; // the best candidate of every question, whatever its score
    // Accuracy and wrong answers for a range of miss thresholds.
    std::string sweep() const;
    double accuracy() const { return questions ? double(correct) / questions : 0; }
    double wrongRate() const { return questions ? double(wrongAnswers) / questions : 0; }
};

EvalFigures runRetrievalEval(const std::string &tsvPath);
std::string retrievalEvalPath();

} // namespace qvo::test

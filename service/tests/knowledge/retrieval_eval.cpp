/*
 * Runs the labelled retrieval evaluation by building one KnowledgeIndex per knowledge set (the
 * demo set plus each builtin template) and reading tab-separated lines of set name, expected first
 * question line and question. Each question is ranked and tallied as a correct answer, a wrong
 * answer or a missed answer against its label. The best candidate of each question is also kept
 * with its score, so that sweep can replay the answer-or-miss decision at other thresholds without
 * ranking again.
 */
#include "knowledge/retrieval_eval.h"

#include "knowledge/builtin_templates.h"
#include "knowledge/demo_knowledge.h"
#include "knowledge/retrieval.h"

#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <stdexcept>

namespace qvo::test {

namespace {

// With no newline, find returns npos and substr keeps the whole text; labels name an entry by this
// first line.
std::string firstLine(std::string_view text) {
    return std::string(text.substr(0, text.find('\n')));
}

// Ids run from 1 in entry order, with the second field always 0; the id is the only link from a
// Match back to its entry in sets.
std::vector<knowledge::SourceEntry> entriesOf(std::span<const knowledge::TemplateEntry> entries) {
    std::vector<knowledge::SourceEntry> out;
    std::int64_t id = 1;
    for (const auto &e : entries)
        out.push_back({id++, 0, std::string(e.category), std::string(e.question), std::string(e.answer)});
    return out;
}

} // namespace

std::string retrievalEvalPath() {
    return std::string(QVO_TEST_DATA_DIR) + "/retrieval_eval.tsv";
}

EvalFigures runRetrievalEval(const std::string &tsvPath) {
    // The entries are kept beside the indexes because a match carries only an entry id, which is
    // looked up by scanning sets.
    std::map<std::string, std::vector<knowledge::SourceEntry>> sets;
    sets["demo"] = entriesOf(knowledge::demoKnowledge());
    for (const auto &t : knowledge::builtinTemplates())
        sets[std::string(t.key)] = entriesOf(t.entries);
    std::map<std::string, std::unique_ptr<knowledge::KnowledgeIndex>> indexes;
    for (const auto &[name, entries] : sets)
        indexes[name] = std::make_unique<knowledge::KnowledgeIndex>(entries);

    std::ifstream in(tsvPath);
    if (!in)
        throw std::runtime_error("cannot read " + tsvPath);
    EvalFigures f;
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        std::istringstream cells(line);
        std::string set, expected, question;
        // The question takes the rest of the line, so it may contain tabs; missing cells stay
        // empty.
        std::getline(cells, set, '\t');
        std::getline(cells, expected, '\t');
        std::getline(cells, question);
        auto it = indexes.find(set);
        if (it == indexes.end())
            throw std::runtime_error("unknown knowledge set " + set);
        ++f.questions;
        // A label of "-" means no entry should answer.
        const bool missDue = expected == "-";
        ++(missDue ? f.shouldMiss : f.shouldAnswer);
        auto top = it->second->rank(question, {}, 1);
        // Score 0 stands for an empty ranking; rightEntry is filled in below.
        f.ranked.push_back({top.empty() ? 0.0 : top.front().score, false, missDue});
        std::optional<knowledge::Match> match;
        // Below missThreshold the top candidate counts as a miss and got stays "-".
        if (!top.empty() && top.front().score >= knowledge::knowledgeTuning().missThreshold)
            match = top.front();
        std::string got = "-";
        if (match) {
            for (const auto &e : sets[set])
                if (e.id == match->entryId)
                    got = firstLine(e.question);
        }
        // rightEntry is judged on the top candidate whatever its score, so the sweep can credit it
        // at lower thresholds.
        if (!top.empty()) {
            for (const auto &e : sets[set])
                if (e.id == top.front().entryId)
                    f.ranked.back().rightEntry = firstLine(e.question) == expected;
        }
        // A due miss that stays unmatched gives "-" == "-" and counts as correct; the same
        // question with a match above threshold counts as a wrong answer.
        if (got == expected) {
            ++f.correct;
        } else {
            if (match)
                ++f.wrongAnswers;
            else
                ++f.missedAnswers;
            f.failures.push_back(set + " | " + question + " → " + got + " (want " + expected + ")");
        }
    }
    return f;
}

} // namespace qvo::test

namespace qvo::test {
// Thresholds start at 0.20 and rise by 0.02 while below 0.66; at each one, a question above it is
// correct only on the right entry with no miss due, one below it is correct only if a miss was
// due, and an unanswered due question counts in neither figure.
std::string EvalFigures::sweep() const {
    std::string out;
    for (double t = 0.20; t < 0.66; t += 0.02) {
        int correct = 0, wrong = 0;
        for (const auto &r : ranked) {
            const bool answered = r.score >= t;
            if (answered ? (r.rightEntry && !r.missDue) : r.missDue)
                ++correct;
            else if (answered)
                ++wrong;
        }
        char line[128];
        std::snprintf(line, sizeof line, "  threshold %.2f: top-1 %.1f %%, wrong %.1f %%\n", t,
                      100.0 * correct / questions, 100.0 * wrong / questions);
        out += line;
    }
    return out;
}
} // namespace qvo::test

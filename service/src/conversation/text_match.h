#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvo::conversation {

// Splits UTF-8 text into normalised code points: ASCII letters lower-cased, blanks and
// punctuation (ASCII and the common full-width marks) dropped. Invalid bytes are skipped.
std::vector<char32_t> normaliseForMatch(std::string_view text);

// Similarity of a visitor's question to one stored phrasing, 0..1. Character bigrams
// (unigrams for one-character texts) so that Chinese text without word breaks still
// matches: half the Dice coefficient, half the share of the stored phrasing's bigrams
// that the question covers (a short stored phrasing inside a long question scores high).
double matchScore(std::string_view question, std::string_view phrasing);

// Best score over the phrasings of a stored question (one phrasing per line).
double bestLineScore(std::string_view question, std::string_view phrasings);

// True when the visitor plainly asks for a human agent ("人工", "转人工", "human"...).
bool asksForHuman(std::string_view text);

} // namespace qvo::conversation

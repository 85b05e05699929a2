#pragma once
// How a question is cut into features for retrieval. Chinese has no word breaks, so every CJK
// character is one token and a run of ASCII letters or digits is one token. Before cutting, the
// common ways of saying the same thing in customer service ("如何" / "怎样" / "咋" → "怎么",
// "多少钱" / "价钱" → "价格" …) are rewritten to one form and filler ("请问", "吗", "呢" …) is
// dropped, so that a paraphrase shares its features with the stored phrasing. Stored phrasings and
// visitor questions go through the same function.
#include <cstdint>
#include <string_view>
#include <vector>

namespace qvo::knowledge {

using Token = std::uint32_t;
using Feature = std::uint64_t;

std::vector<Token> matchTokens(std::string_view text);

// Single tokens and adjacent pairs of tokens, each once (a set, sorted).
std::vector<Feature> matchFeatures(const std::vector<Token> &tokens);

// How much a feature counts beside its inverse document frequency: features made of words that only
// shape a question ("我", "可以", "怎么") count less than those naming its topic.
double featureFactor(Feature feature);

} // namespace qvo::knowledge

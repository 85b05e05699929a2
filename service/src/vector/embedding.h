#pragma once
// Text to a 256-dimension vector the service computes itself: hashed character n-grams (single
// characters, pairs and triples of the normalised text, so Chinese without word breaks works),
// each feature hashed to a dimension with a sign, L2-normalised. Cosine similarity is the dot product.
#include <array>
#include <string>
#include <string_view>

namespace qvo::vector {

inline constexpr std::size_t kDimension = 256;
using Embedding = std::array<float, kDimension>;

Embedding embed(std::string_view text);
// Phrasings one per line (as knowledge questions are kept): the normalised sum of their vectors.
Embedding embedPhrasings(std::string_view lines);
float cosine(const Embedding& a, const Embedding& b);

// Compact text form for storage: the 256 floats little-endian, in Base64.
std::string encode(const Embedding& e);
bool decode(std::string_view text, Embedding& out);

} // namespace qvo::vector

/*
 * Turns text into a 256-float vector with no outside model. Each code point, adjacent pair and
 * adjacent triple of the normalised text is hashed into one dimension, with a sign and a weight,
 * and the vector is then scaled to unit length. embedPhrasings adds up such vectors, cosine relies
 * on that unit length, and encode/decode give the stored text form.
 */
#include "vector/embedding.h"

#include "conversation/text_match.h"
#include "util/base64.h"

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

namespace qvo::vector {

namespace {

std::uint64_t mix(std::uint64_t h, std::uint64_t v) {
    h ^= v + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
    h *= 0xff51afd7ed558ccdULL;
    return h ^ (h >> 33);
}

// The seed keeps a character's single, pair and triple features apart, so "a" alone and "a"
// starting a pair hash differently; bit 40 of the hash picks the sign, so unrelated features tend
// to cancel rather than pile up.
void addFeature(Embedding& e, std::uint64_t seed, const char32_t* cps, std::size_t n, float weight) {
    std::uint64_t h = seed;
    for (std::size_t i = 0; i < n; ++i) h = mix(h, cps[i]);
    const auto dim = static_cast<std::size_t>(h % kDimension);
    const float sign = (h >> 40) & 1 ? 1.0f : -1.0f;
    e[dim] += sign * weight;
}

void normalise(Embedding& e) {
    double sum = 0;
    for (float v : e) sum += static_cast<double>(v) * v;
    // An all-zero vector, from empty or fully stripped text, stays all zero and scores 0 against
    // everything.
    if (sum <= 0) return;
    const float inv = static_cast<float>(1.0 / std::sqrt(sum));
    for (float& v : e) v *= inv;
}

} // namespace

// Example: text normalised to two code points "ab" adds single "a" (0.5), pair "ab" (1.0) and
// single "b" (0.5), but no triple, before normalising.
Embedding embed(std::string_view text) {
    Embedding e{};
    const std::vector<char32_t> cps = conversation::normaliseForMatch(text);
    for (std::size_t i = 0; i < cps.size(); ++i) {
        addFeature(e, 1, &cps[i], 1, 0.5f);
        if (i + 1 < cps.size()) addFeature(e, 2, &cps[i], 2, 1.0f);
        if (i + 2 < cps.size()) addFeature(e, 3, &cps[i], 3, 0.7f);
    }
    normalise(e);
    return e;
}

Embedding embedPhrasings(std::string_view lines) {
    Embedding sum{};
    std::size_t start = 0;
    // An empty input or a trailing newline yields an empty line, whose embedding is all zero and
    // adds nothing to the sum.
    while (start <= lines.size()) {
        auto end = lines.find('\n', start);
        if (end == std::string_view::npos) end = lines.size();
        const Embedding one = embed(lines.substr(start, end - start));
        for (std::size_t i = 0; i < kDimension; ++i) sum[i] += one[i];
        start = end + 1;
    }
    normalise(sum);
    return sum;
}

float cosine(const Embedding& a, const Embedding& b) {
    float dot = 0;
    // Equals the cosine only because embed and embedPhrasings return unit-length or all-zero
    // vectors.
    for (std::size_t i = 0; i < kDimension; ++i) dot += a[i] * b[i];
    return dot;
}

std::string encode(const Embedding& e) {
    std::string bytes(kDimension * 4, '\0');
    for (std::size_t i = 0; i < kDimension; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, &e[i], 4);
        // Bytes are written least significant first whatever the host's byte order, so stored
        // vectors read back the same on any machine.
        for (int b = 0; b < 4; ++b) bytes[i * 4 + b] = static_cast<char>((bits >> (8 * b)) & 0xFF);
    }
    return util::toBase64(bytes);
}

bool decode(std::string_view text, Embedding& out) {
    auto bytes = util::fromBase64(text);
    // Invalid Base64 or a length other than 1024 bytes returns false before anything is written to
    // out.
    if (!bytes || bytes->size() != kDimension * 4) return false;
    for (std::size_t i = 0; i < kDimension; ++i) {
        std::uint32_t bits = 0;
        for (int b = 0; b < 4; ++b)
            bits |= static_cast<std::uint32_t>(static_cast<unsigned char>((*bytes)[i * 4 + b])) << (8 * b);
        std::memcpy(&out[i], &bits, 4);
    }
    return true;
}

} // namespace qvo::vector

#pragma once
// The built-in words that real-time inspection looks for in message text.

#include <span>
#include <string_view>

namespace qvo::quality {

enum class WordKind {
    emergency, // danger to someone's life or safety
    sensitive, // complaints, media, legal threats, abuse
    negative,  // dissatisfaction and anger
};

struct LexiconEntry {
    std::string_view word; // UTF-8; Latin letters in lower case
    WordKind kind;
};

// Every built-in word, grouped by kind.
std::span<const LexiconEntry> lexicon();

} // namespace qvo::quality

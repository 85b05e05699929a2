#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace qvo::conversation {

// Splits UTF-8 text into normalised code points: ASCII letters lower-cased, blanks and
// punctuation (ASCII and the common full-width marks) dropped. Invalid bytes are skipped.
std::vector<char32_t> normaliseForMatch(std::string_view text);

// True when the visitor plainly asks for a human agent ("人工", "转人工", "human"...).
bool asksForHuman(std::string_view text);

} // namespace qvo::conversation

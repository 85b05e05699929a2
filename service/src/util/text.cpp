/*
 * Copies a string without its leading and trailing ASCII white space.
 */
#include "util/text.h"

namespace qvo::util {

std::string trim(std::string_view text) {
    constexpr std::string_view blanks = " \t\r\n\v\f";
    const auto start = text.find_first_not_of(blanks);
    if (start == std::string_view::npos) return {};
    const auto end = text.find_last_not_of(blanks);
    // end is inclusive: "  ab " gives start 2 and end 3, so the length is 2.
    return std::string(text.substr(start, end - start + 1));
}

} // namespace qvo::util

#pragma once
// Small text helpers shared by the domains.
#include <string>
#include <string_view>

namespace qvo::util {

// Without leading and trailing ASCII white space.
std::string trim(std::string_view text);

} // namespace qvo::util

#pragma once
// Base64 (standard alphabet, with padding) for bytes kept in text columns and sent in JSON.
#include <optional>
#include <string>
#include <string_view>

namespace qvo::util {

std::string toBase64(std::string_view bytes);
// Nothing when the text is not valid Base64.
std::optional<std::string> fromBase64(std::string_view text);

} // namespace qvo::util

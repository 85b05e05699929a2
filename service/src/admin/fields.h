#pragma once
// Input rules shared by the admin calls: lengths in characters (not bytes) and the formats of the
// agent forms.
#include <cstddef>
#include <string>
#include <string_view>

namespace qvo::admin {

// Number of characters of UTF-8 text (continuation bytes are not counted).
std::size_t charCount(std::string_view text);
// Leading and trailing blanks (spaces, tabs, line breaks) removed.
std::string trimmed(std::string_view text);

// Mainland mobile number: "1", a digit 3–9, then 9 digits.
bool isMobile(std::string_view text);
// Identity card: 17 digits then a digit or X/x.
bool isIdCard(std::string_view text);
// user@example.com without blanks.
bool isEmail(std::string_view text);
// The identity card shown to administrators: first 3 and last 4 characters, the rest as "*".
std::string maskIdCard(std::string_view idCard);

// Throws 400 with "{label}不能超过 {max} 个字符" when the text is longer.
void checkLength(std::string_view text, std::size_t max, const std::string& label);

} // namespace qvo::admin

#include "admin/fields.h"

#include "http/error.h"

#include <cctype>
#include <regex>

namespace qvo::admin {

std::size_t charCount(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

std::string trimmed(std::string_view text) {
    auto blank = [](unsigned char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return std::string(text);
}

bool isMobile(std::string_view text) {
    if (text.size() != 11 || text[0] != '1' || text[1] < '3' || text[1] > '9') return false;
    for (char c : text)
        if (!std::isdigit(static_cast<unsigned char>(c))) return false;
    return true;
}

bool isIdCard(std::string_view text) {
    if (text.size() != 18) return false;
    for (std::size_t i = 0; i < 17; ++i)
        if (!std::isdigit(static_cast<unsigned char>(text[i]))) return false;
    char last = text[17];
    return std::isdigit(static_cast<unsigned char>(last)) || last == 'X' || last == 'x';
}

bool isEmail(std::string_view text) {
    static const std::regex pattern(R"(^[^\s@]+@[^\s@]+\.[^\s@]+$)");
    return text.size() <= 254 && std::regex_match(text.begin(), text.end(), pattern);
}

std::string maskIdCard(std::string_view idCard) {
    if (idCard.size() < 8) return std::string(idCard.size(), '*');
    std::string out(idCard.substr(0, 3));
    out.append(idCard.size() - 7, '*');
    out.append(idCard.substr(idCard.size() - 4));
    for (auto& c : out)
        if (c == 'x') c = 'X';
    return out;
}

void checkLength(std::string_view text, std::size_t max, const std::string& label) {
    if (charCount(text) > max) http::badRequest(label + "不能超过 " + std::to_string(max) + " 个字符");
}

} // namespace qvo::admin

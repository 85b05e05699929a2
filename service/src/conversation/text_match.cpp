/*
 * Normalises UTF-8 text into code points for matching and detects requests for a human agent.
 * decodeNext reads one character at a time, full-width letters and digits are folded to ASCII, and
 * isDropped removes blanks and punctuation. asksForHuman then compares the normalised text with
 * fixed phrases: short ones must be the whole text, longer ones may appear anywhere in it.
 */
#include "conversation/text_match.h"

#include <algorithm>

namespace qvo::conversation {
namespace {

// On failure it still advances i: by one byte for a bad lead byte, to the end for a truncated
// sequence, and up to the offending byte for a bad continuation byte, so the caller's loop always
// makes progress.
bool decodeNext(std::string_view s, size_t& i, char32_t& out) {
    auto c = static_cast<unsigned char>(s[i]);
    int extra = 0;
    if (c < 0x80) { out = c; i += 1; return true; }
    if ((c & 0xE0) == 0xC0) { out = c & 0x1F; extra = 1; }
    else if ((c & 0xF0) == 0xE0) { out = c & 0x0F; extra = 2; }
    else if ((c & 0xF8) == 0xF0) { out = c & 0x07; extra = 3; }
    else { i += 1; return false; }
    for (int k = 1; k <= extra; ++k) {
        if (i + k >= s.size()) { i = s.size(); return false; }
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xC0) != 0x80) { i += k; return false; }
        out = (out << 6) | (cc & 0x3F);
    }
    i += extra + 1;
    return true;
}

bool isDropped(char32_t c) {
    if (c < 0x80) {
        return !((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'));
    }
    // CJK symbols and punctuation, full-width forms' punctuation, general punctuation.
    if (c >= 0x3000 && c <= 0x303F) return true;
    if (c >= 0x2000 && c <= 0x206F) return true;
    if (c >= 0xFF01 && c <= 0xFF0F) return true;
    if (c >= 0xFF1A && c <= 0xFF20) return true;
    if (c >= 0xFF3B && c <= 0xFF40) return true;
    if (c >= 0xFF5B && c <= 0xFF65) return true;
    return false;
}

} // namespace

std::vector<char32_t> normaliseForMatch(std::string_view text) {
    std::vector<char32_t> out;
    size_t i = 0;
    while (i < text.size()) {
        char32_t c = 0;
        if (!decodeNext(text, i, c)) continue;
        // Folding happens before the drop test, so full-width "Ｈｕｍａｎ" becomes "human" and matches
        // like ASCII text.
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        if (c >= 0xFF21 && c <= 0xFF3A) c = c - 0xFF21 + 'a'; // full-width letters
        if (c >= 0xFF41 && c <= 0xFF5A) c = c - 0xFF41 + 'a';
        if (c >= 0xFF10 && c <= 0xFF19) c = c - 0xFF10 + '0';
        if (isDropped(c)) continue;
        out.push_back(c);
    }
    return out;
}

bool asksForHuman(std::string_view text) {
    auto cps = normaliseForMatch(text);
    std::u32string s(cps.begin(), cps.end());
    // These words count only as the whole message: "人工！" matches, while a longer sentence that
    // merely contains 客服 does not; "Talk to a human" normalises to talktoahuman and matches the
    // second list.
    static const std::u32string exact[] = {U"人工", U"客服", U"真人", U"human", U"agent"};
    for (const auto& e : exact) {
        if (s == e) return true;
    }
    static const std::u32string contained[] = {
        U"转人工", U"人工客服", U"人工服务", U"找人工", U"要人工", U"接人工", U"真人客服",
        U"人工坐席", U"转接人工", U"humanagent", U"realperson", U"talktoahuman", U"speaktoahuman",
        U"talktoanagent", U"speaktoanagent"};
    for (const auto& c : contained) {
        if (s.find(c) != std::u32string::npos) return true;
    }
    return false;
}

} // namespace qvo::conversation

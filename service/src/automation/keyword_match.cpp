/*
 * Matches keyword lists against visitor text and converts keyword lists between request, stored
 * and JSON forms. keywordHits normalises the text once and each keyword per call, then compares
 * them as code-point strings. keywordList reads a request field, splitting or trimming it.
 * keywordsText and parseKeywords write and read the JSON-array text kept in the database.
 */
#include "automation/keyword_match.h"

#include "conversation/text_match.h"
#include "http/error.h"

#include <algorithm>

namespace qvo::automation {
namespace json = boost::json;

namespace {

std::u32string normalised(std::string_view text) {
    auto cps = conversation::normaliseForMatch(text);
    // The code points are copied into a u32string, so find compares whole characters, not UTF-8
    // bytes.
    return {cps.begin(), cps.end()};
}

std::string trimmed(std::string_view s) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    return std::string(s);
}

void addPieces(std::string_view text, std::vector<std::string>& out) {
    // Split at ",", the full-width "，" (3 bytes) and line breaks.
    std::string piece;
    for (std::size_t i = 0; i < text.size();) {
        // A piece ends at each separator; e.g. "fire, 火灾，\n injured" yields "fire", "火灾" and
        // "injured", and the blank piece between "，" and the line break is dropped.
        if (text[i] == ',' || text[i] == '\n') {
            if (auto t = trimmed(piece); !t.empty()) out.push_back(t);
            piece.clear();
            ++i;
        } else if (text.compare(i, 3, "，") == 0) {
            if (auto t = trimmed(piece); !t.empty()) out.push_back(t);
            piece.clear();
            i += 3;
        } else {
            piece += text[i++];
        }
    }
    // The text after the last separator is kept as well.
    if (auto t = trimmed(piece); !t.empty()) out.push_back(t);
}

} // namespace

std::vector<std::string> keywordHits(std::string_view text, const std::vector<std::string>& keywords) {
    const auto haystack = normalised(text);
    std::vector<std::string> hits;
    for (const auto& k : keywords) {
        auto needle = normalised(k);
        // A keyword that normalises to nothing would be found in every text, so it is skipped.
        if (needle.empty() || haystack.find(needle) == std::u32string::npos) continue;
        // Duplicates are judged on the keyword as given, so "Fire" and "fire" both appear when
        // both are listed and both match.
        if (std::find(hits.begin(), hits.end(), k) == hits.end()) hits.push_back(k);
    }
    return hits;
}

std::vector<std::string> keywordList(const json::value* raw, std::string_view field) {
    std::vector<std::string> out;
    if (!raw || raw->is_null()) return out;
    if (raw->is_string()) {
        // A single text is split at separators; array items below are only trimmed, never split.
        addPieces(raw->as_string(), out);
        return out;
    }
    if (!raw->is_array()) http::badRequest(std::string(field) + " 必须是文本列表");
    for (const auto& v : raw->as_array()) {
        if (!v.is_string()) http::badRequest(std::string(field) + " 必须是文本列表");
        if (auto t = trimmed(v.as_string()); !t.empty()) out.push_back(t);
    }
    return out;
}

std::string keywordsText(const std::vector<std::string>& keywords) {
    return json::serialize(keywordsJson(keywords));
}

json::array keywordsJson(const std::vector<std::string>& keywords) {
    json::array a;
    for (const auto& k : keywords) a.emplace_back(k);
    return a;
}

std::vector<std::string> parseKeywords(std::string_view stored) {
    boost::system::error_code ec;
    auto v = json::parse(stored, ec);
    std::vector<std::string> out;
    // Text that does not parse, or is not an array, gives an empty list instead of an error; items
    // that are not strings are skipped.
    if (ec || !v.is_array()) return out;
    for (const auto& k : v.as_array())
        if (k.is_string()) out.emplace_back(k.as_string());
    return out;
}

} // namespace qvo::automation

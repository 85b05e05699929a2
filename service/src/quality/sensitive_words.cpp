/*
 * Finds sensitive words in a visitor message by plain substring search, after lowering the ASCII
 * letters of both the text and each word. blockedWord checks the tenant's block words in id order,
 * then the built-in list, and returns the first hit. flaggedWords returns every matching flag word
 * of the tenant. Each call reads the lists from the database again, so an edited list applies to
 * the next message.
 */
#include "quality/sensitive_words.h"

#include "store/database.h"

#include <algorithm>

namespace qvo::quality {

namespace {
// Only bytes below 0x80 go through tolower, so multibyte UTF-8 sequences such as Chinese
// characters pass through unchanged.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(),
                   [](unsigned char c) { return c < 0x80 ? static_cast<char>(std::tolower(c)) : static_cast<char>(c); });
    return out;
}

std::vector<std::string> tenantWords(store::Connection& db, std::int64_t tenantId, std::string_view action) {
    auto st = db.prepare("SELECT word FROM sensitive_words WHERE tenant_id = ? AND action = ? ORDER BY id");
    st.bindAll(tenantId, std::string(action));
    std::vector<std::string> words;
    while (st.step())
        words.push_back(st.text(0));
    return words;
}
} // namespace

const std::vector<std::string>& builtInBlockedWords() {
    // Offers of plainly illegal goods and services, which no tenant wants relayed to its agents.
    static const std::vector<std::string> words = {"代开发票", "办假证", "枪支出售", "出售枪支", "毒品交易",
                                                   "买卖毒品", "网络赌博", "赌博网站", "色情服务", "洗钱服务"};
    return words;
}

std::optional<std::string> blockedWord(store::Connection& db, std::int64_t tenantId, std::string_view text) {
    const std::string haystack = lowerAscii(text);
    auto found = [&](const std::string& word) {
        // Empty words are skipped because find on an empty string returns 0, which would match
        // every message.
        return !word.empty() && haystack.find(lowerAscii(word)) != std::string::npos;
    };
    // Tenant words are checked first, so a message that hits both lists reports the tenant's word.
    for (const auto& word : tenantWords(db, tenantId, "block"))
        if (found(word))
            return word;
    for (const auto& word : builtInBlockedWords())
        if (found(word))
            return word;
    return std::nullopt;
}

std::vector<std::string> flaggedWords(store::Connection& db, std::int64_t tenantId, std::string_view text) {
    const std::string haystack = lowerAscii(text);
    std::vector<std::string> hits;
    // Every hit is kept, not just the first; a word stored twice in the list is reported twice.
    for (const auto& word : tenantWords(db, tenantId, "flag"))
        if (!word.empty() && haystack.find(lowerAscii(word)) != std::string::npos)
            hits.push_back(word);
    return hits;
}

} // namespace qvo::quality

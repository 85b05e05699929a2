#include "quality/inspection.h"

#include "quality/lexicon.h"

#include <algorithm>

namespace qvo::quality {

namespace {

constexpr std::string_view kTagEmergency = "紧急安全";
constexpr std::string_view kTagSensitive = "敏感词";
constexpr std::string_view kTagNegative = "负面情绪";
constexpr std::string_view kTagHeated = "情绪激烈";

// Score bands per level; extra signals raise the score within the band, so a higher level always
// scores more than a lower one.
struct Band {
    int base;
    int cap;
};
constexpr Band kWatchBand{30, 50};
constexpr Band kFlagBand{60, 80};
constexpr Band kBlockBand{85, 100};

std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
}

// Byte length of a mark at `i` (1 for ! or ?, 3 for ！ or ？), 0 when there is none.
std::size_t markAt(std::string_view text, std::size_t i) {
    const char c = text[i];
    if (c == '!' || c == '?') return 1;
    // U+FF01 ！ is EF BC 81, U+FF1F ？ is EF BC 9F.
    if (static_cast<unsigned char>(c) == 0xEF && i + 2 < text.size() &&
        static_cast<unsigned char>(text[i + 1]) == 0xBC) {
        const auto last = static_cast<unsigned char>(text[i + 2]);
        if (last == 0x81 || last == 0x9F) return 3;
    }
    return 0;
}

struct Hit {
    std::size_t position;
    std::string_view word;
    WordKind kind;
};

int scoreIn(Band band, int extra) { return std::min(band.cap, band.base + extra); }

} // namespace

std::string_view levelName(Level level) {
    switch (level) {
    case Level::watch: return "watch";
    case Level::flag: return "flag";
    case Level::block: return "block";
    case Level::none: break;
    }
    return {};
}

int longestMarkRun(std::string_view text) {
    int best = 0;
    int run = 0;
    std::size_t i = 0;
    while (i < text.size()) {
        if (auto len = markAt(text, i)) {
            best = std::max(best, ++run);
            i += len;
        } else {
            run = 0;
            ++i;
        }
    }
    return best;
}

Verdict inspectText(std::string_view text, const Rules& rules) {
    Verdict v;
    if (text.empty()) return v;
    // UTF-8 is self-synchronising: a byte match of a whole UTF-8 word always starts and ends on
    // character boundaries, so plain substring search is exact for Chinese words.
    const std::string lowered = lowerAscii(text);
    std::vector<Hit> hits;
    bool emergency = false, sensitive = false, negative = false;
    for (const auto& entry : lexicon()) {
        if (entry.kind == WordKind::sensitive && !rules.sensitive) continue;
        auto pos = lowered.find(entry.word);
        if (pos == std::string::npos) continue;
        hits.push_back({pos, text.substr(pos, entry.word.size()), entry.kind}); // as written
        emergency |= entry.kind == WordKind::emergency;
        sensitive |= entry.kind == WordKind::sensitive;
        negative |= entry.kind == WordKind::negative;
    }
    const int threshold = std::clamp(rules.emotionExclam, kMinEmotionExclam, kMaxEmotionExclam);
    const int run = longestMarkRun(text);
    const bool heated = run >= threshold;

    if (emergency || (negative && rules.negativeBlock))
        v.level = Level::block;
    else if (sensitive || negative)
        v.level = Level::flag;
    else if (heated)
        v.level = Level::watch;
    else
        return v;

    if (emergency) v.tags.emplace_back(kTagEmergency);
    if (sensitive) v.tags.emplace_back(kTagSensitive);
    if (negative) v.tags.emplace_back(kTagNegative);
    if (heated) v.tags.emplace_back(kTagHeated);

    // Every signal beyond the first adds 5 points; a run far past the threshold adds a little more.
    const int signals = static_cast<int>(hits.size()) + (heated ? 1 : 0);
    const int extra = 5 * (signals - 1) + (heated ? std::min(run - threshold, 10) : 0);
    switch (v.level) {
    case Level::block: v.score = scoreIn(kBlockBand, extra); break;
    case Level::flag: v.score = scoreIn(kFlagBand, extra); break;
    default: v.score = scoreIn(kWatchBand, extra); break;
    }

    // Words in the order they appear in the text.
    std::stable_sort(hits.begin(), hits.end(), [](const Hit& a, const Hit& b) { return a.position < b.position; });
    if (!hits.empty()) {
        v.note = "命中：";
        for (std::size_t i = 0; i < hits.size(); ++i) {
            if (i) v.note += "、";
            v.note += hits[i].word;
        }
    }
    if (heated) {
        if (!v.note.empty()) v.note += "；";
        v.note += "连续 " + std::to_string(run) + " 个感叹/问号";
    }
    return v;
}

} // namespace qvo::quality

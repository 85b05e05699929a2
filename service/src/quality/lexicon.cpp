// The word table. Chinese has no word breaks, so each word is matched as a substring: keep words
// long enough (two characters or more) that they do not turn up inside harmless text, and keep
// Latin words to whole terms that rarely occur inside longer ones.
#include "quality/lexicon.h"

#include <array>

namespace qvo::quality {

namespace {

using enum WordKind;

constexpr std::array kWords = std::to_array<LexiconEntry>({
    // Life and safety: always the highest level.
    {"自杀", emergency},
    {"轻生", emergency},
    {"不想活", emergency},
    {"跳楼", emergency},
    {"救命", emergency},
    {"报警", emergency},
    {"火灾", emergency},
    {"着火", emergency},
    {"爆炸", emergency},
    {"受伤", emergency},
    {"流血", emergency},
    {"中毒", emergency},
    {"触电", emergency},
    {"急救", emergency},
    {"suicide", emergency},
    {"emergency", emergency},

    // Complaints, exposure, legal action, accusations and rude wording.
    {"投诉", sensitive},
    {"举报", sensitive},
    {"315", sensitive},
    {"曝光", sensitive},
    {"律师", sensitive},
    {"起诉", sensitive},
    {"法院", sensitive},
    {"消协", sensitive},
    {"工商局", sensitive},
    {"维权", sensitive},
    {"骗子", sensitive},
    {"诈骗", sensitive},
    {"欺诈", sensitive},
    {"退钱", sensitive},
    {"差评", sensitive},
    {"闭嘴", sensitive},
    {"滚蛋", sensitive},
    {"爱买不买", sensitive},
    {"scam", sensitive},
    {"fraud", sensitive},
    {"lawyer", sensitive},

    // Dissatisfaction and anger.
    {"垃圾", negative},
    {"太差", negative},
    {"失望", negative},
    {"生气", negative},
    {"恶心", negative},
    {"气死", negative},
    {"愤怒", negative},
    {"烦死", negative},
    {"无语", negative},
    {"糟糕", negative},
    {"离谱", negative},
    {"忍无可忍", negative},
    {"terrible", negative},
    {"disappointed", negative},
    {"angry", negative},
});

} // namespace

std::span<const LexiconEntry> lexicon() { return kWords; }

} // namespace qvo::quality

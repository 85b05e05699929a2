// Inspection of one message text: levels, the highest one winning, tags, notes, scores, the
// exclamation threshold with ASCII and full-width marks, and the rule switches.
#include "quality/inspection.h"

#include <gtest/gtest.h>

namespace qvo::quality {
namespace {

// Each helper changes one field of a default Rules, so the row that uses it shows the effect of
// that one switch.
Rules withThreshold(int n) {
    Rules r;
    r.emotionExclam = n;
    return r;
}
Rules negativeAsBlock() {
    Rules r;
    r.negativeBlock = true;
    return r;
}
Rules sensitiveOff() {
    Rules r;
    r.sensitive = false;
    return r;
}

// One table row: level is the expected levelName text, tags are expected in order and note must
// match exactly.
struct Case {
    const char* name;
    const char* text;
    Rules rules;
    const char* level; // "" for no hit
    std::vector<std::string> tags;
    const char* note;
};

// Besides level, tags and note, every row checks that hit() agrees with a non-empty expected level
// and that the score is 0 without a hit and 1..100 with one.
TEST(QualityInspection, LevelsTagsAndNotes) {
    const Case cases[] = {
        {"clean text", "你好，请问今天能发货吗？", {}, "", {}, ""},
        {"empty text", "", {}, "", {}, ""},
        {"sensitive word", "再不处理我就去投诉", {}, "flag", {"敏感词"}, "命中：投诉"},
        {"emergency word", "救命，厨房着火了", {}, "block", {"紧急安全"}, "命中：救命、着火"},
        {"negative emotion", "太差了，真让人失望", {}, "flag", {"负面情绪"}, "命中：太差、失望"},
        {"negative raised to block", "太差了", negativeAsBlock(), "block", {"负面情绪"}, "命中：太差"},
        {"heated, four full-width marks", "到底什么时候到？？？？", {}, "watch", {"情绪激烈"}, "连续 4 个感叹/问号"},
        {"three marks stay under the threshold", "到底什么时候到？？？", {}, "", {}, ""},
        {"mixed ASCII and full-width marks form one run",
         "人呢!?！？",
         {},
         "watch",
         {"情绪激烈"},
         "连续 4 个感叹/问号"},
        {"marks split by text are two runs", "啊!!好!!", {}, "", {}, ""},
        {"threshold 1", "好的!", withThreshold(1), "watch", {"情绪激烈"}, "连续 1 个感叹/问号"},
        {"threshold 20", "!!!!!!!!!!!!!!!!!!!", withThreshold(20), "", {}, ""},
        {"other full-width punctuation is no mark", "嗯，，，，。。。。", withThreshold(1), "", {}, ""},
        {"words named in text order, heated added",
         "退钱！骗子！！！！",
         {},
         "flag",
         {"敏感词", "情绪激烈"},
         "命中：退钱、骗子；连续 4 个感叹/问号"},
        {"emergency outranks sensitive",
         "我要投诉，再不管我就报警",
         {},
         "block",
         {"紧急安全", "敏感词"},
         "命中：投诉、报警"},
        {"sensitive switched off", "我要投诉", sensitiveOff(), "", {}, ""},
        {"sensitive off keeps the rest", "投诉！太失望了", sensitiveOff(), "flag", {"负面情绪"}, "命中：失望"},
        {"Latin words ignore case, note keeps the text", "This is a SCAM", {}, "flag", {"敏感词"}, "命中：SCAM"},
    };
    // SCOPED_TRACE adds the row name to any failure, so a failing row can be found without an
    // index.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto v = inspectText(c.text, c.rules);
        EXPECT_EQ(levelName(v.level), c.level);
        EXPECT_EQ(v.tags, c.tags);
        EXPECT_EQ(v.note, c.note);
        // *c.level != '\0' is true exactly when the expected level string is non-empty.
        EXPECT_EQ(v.hit(), *c.level != '\0');
        if (v.hit()) {
            EXPECT_GE(v.score, 1);
            EXPECT_LE(v.score, 100);
        } else {
            EXPECT_EQ(v.score, 0);
        }
    }
}

// The chain of EXPECT_LT calls requires scores ordered first by level (watch < flag < block) and
// then, within a level, by how much was hit, never above 100.
TEST(QualityInspection, ScoreGrowsWithSeverityAndHits) {
    const Rules rules;
    const int watch = inspectText("怎么回事？？？？", rules).score;
    // Twenty-eight full-width question marks against four in the watch text: a longer run scores
    // higher yet stays below a single sensitive word.
    const int heatedLong = inspectText("怎么回事？？？？？？？？？？？？？？？？？？？？？？？？？？？？", rules).score;
    const int flagOne = inspectText("我要投诉", rules).score;
    const int flagMany =
        inspectText("投诉举报曝光律师起诉法院骗子诈骗欺诈退钱差评垃圾太差失望生气恶心！！！！！！！！！！！！", rules)
            .score;
    const int blockOne = inspectText("救命", rules).score;
    const int blockMany = inspectText("救命！着火了，有人受伤流血，快报警叫急救", rules).score;

    EXPECT_LT(watch, heatedLong);
    EXPECT_LT(heatedLong, flagOne); // any flag outranks any watch
    EXPECT_LT(flagOne, flagMany);
    EXPECT_LT(flagMany, blockOne); // any block outranks any flag
    EXPECT_LT(blockOne, blockMany);
    EXPECT_LE(blockMany, 100);
}

// A run counts consecutive ASCII or full-width ! and ?. In "?!！？x!!" the first four marks form a
// run of 4, the x breaks it, and the final "!!" is a run of 2, so the result is 4.
TEST(QualityInspection, LongestMarkRun) {
    EXPECT_EQ(longestMarkRun(""), 0);
    EXPECT_EQ(longestMarkRun("没有标点"), 0);
    EXPECT_EQ(longestMarkRun("?!！？x!!"), 4);
    EXPECT_EQ(longestMarkRun("！"), 1);
    // A truncated full-width mark at the end of the text is not a mark and reads nothing past the end.
    EXPECT_EQ(longestMarkRun(std::string_view("!!\xEF\xBC", 4)), 2);
}

} // namespace
} // namespace qvo::quality

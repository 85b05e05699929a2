// The retrieval stage: the labelled evaluation set with a floor under the measured figures, the
// scope of a routed bot, and an index that follows writes to the knowledge.
#include "knowledge/retrieval_eval.h"

#include "knowledge/entries.h"
#include "knowledge/retrieval.h"

#include <gtest/gtest.h>

#include <iostream>

namespace qvo::test {

TEST(KnowledgeRetrieval, LabelledParaphrasesFindTheirEntry) {
    const auto f = runRetrievalEval(retrievalEvalPath());
    std::cout << "questions " << f.questions << " (" << f.shouldAnswer << " answerable, " << f.shouldMiss
              << " must miss); top-1 accuracy " << f.accuracy() * 100 << " %; wrong answers "
              << f.wrongRate() * 100 << " %; missed answers " << f.missedAnswers << "\n";
    std::cout << f.sweep();
    for (const auto &failure : f.failures)
        std::cout << "  " << failure << "\n";
    EXPECT_GE(f.questions, 200);
    EXPECT_GE(f.accuracy(), 0.90);
    EXPECT_LE(f.wrongRate(), 0.05);
}

TEST(KnowledgeRetrieval, RoutedBotSeesItsOwnAndSharedEntriesOnly) {
    const std::vector<knowledge::SourceEntry> entries = {
        {1, 0, "默认", "营业时间\n几点开门", "共享：9 点开门"},
        {4, 0, "默认", "business hours", "9 to 5"},
        {2, 7, "默认", "退货政策\n可以退货吗", "机器人 7：七天无理由"},
        {3, 8, "售后", "退货政策\n可以退货吗", "机器人 8：十五天无理由"},
    };
    knowledge::KnowledgeIndex index(entries);
    EXPECT_EQ(index.best("我想退货可以吗", {7, {}})->entryId, 2);
    EXPECT_EQ(index.best("我想退货可以吗", {8, {}})->entryId, 3);
    EXPECT_FALSE(index.best("我想退货可以吗", {9, {}}));
    EXPECT_EQ(index.best("你们几点开门", {9, {}})->entryId, 1);
    // A channel bound to categories answers only from them.
    EXPECT_FALSE(index.best("我想退货可以吗", {8, {"默认"}}));
    EXPECT_EQ(index.best("我想退货可以吗", {8, {"售后"}})->entryId, 3);
    EXPECT_FALSE(index.best("", {0, {}}));
    EXPECT_FALSE(index.best("退货要运费吗", {9, {}}));
    EXPECT_EQ(index.best("请问你们的营业时间是几点？", {0, {}})->entryId, 1);
    EXPECT_FALSE(index.best("？？！", {0, {}}));
    EXPECT_EQ(index.best("BUSINESS hours?", {0, {}})->entryId, 4);
}

} // namespace qvo::test

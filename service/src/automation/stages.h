#pragma once
// The answer pipeline's automation stages: transfer rules (hand over) and bot choice (sets the bot
// and its persona for the stages after it; never answers).
#include "conversation/answer_pipeline.h"

namespace qvo::automation {

class TransferRuleStage final : public conversation::AnswerStage {
public:
    std::string_view name() const override { return "transfer_rules"; }
    std::optional<conversation::Answer> run(conversation::AnswerContext& ctx) override;
};

class BotChoiceStage final : public conversation::AnswerStage {
public:
    std::string_view name() const override { return "bot"; }
    std::optional<conversation::Answer> run(conversation::AnswerContext& ctx) override;
};

} // namespace qvo::automation

/*
 * Two answer-pipeline stages. The transfer stage answers with a hand-over when a rule fires, and
 * built-in rules the tenant has not stored yet take part too. The bot stage picks a bot, writes
 * its id and persona into the context, and lets the pipeline go on.
 */
#include "automation/stages.h"

#include "automation/bots.h"
#include "automation/transfer_rules.h"

namespace qvo::automation {

std::optional<conversation::Answer> TransferRuleStage::run(conversation::AnswerContext& ctx) {
    auto hit = firstHit(effectiveRules(ctx.db, ctx.tenantId), ctx.text);
    if (!hit) return std::nullopt;
    conversation::Answer a;
    a.kind = conversation::Answer::Kind::Transfer;
    a.trigger = hit->rule.ruleType;
    a.triggerDetail = hitDetail(*hit);
    return a;
}

std::optional<conversation::Answer> BotChoiceStage::run(conversation::AnswerContext& ctx) {
    auto choice = chooseBot(loadBots(ctx.db, ctx.tenantId), ctx.botId, ctx.channelKind, ctx.text, ctx.routing.botIds);
    // When no bot is chosen, id 0 and an empty persona overwrite any earlier values.
    ctx.botId = choice.bot ? choice.bot->id : 0;
    ctx.persona = choice.bot ? choice.bot->description : std::string();
    return std::nullopt;
}

} // namespace qvo::automation

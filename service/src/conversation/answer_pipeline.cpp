/*
 * Builds and runs the standard answer pipeline and its built-in stages. run asks each stage in
 * order and returns the first answer, stamped with that stage's name; a stage declines by
 * returning nullopt. localisedSetting and fallbackText supply the tenant's texts, with built-in
 * Chinese and English defaults.
 */
#include "conversation/answer_pipeline.h"

#include "automation/stages.h"
#include "conversation/engine.h"
#include "conversation/text_match.h"
#include "knowledge/misses.h"
#include "knowledge/retrieval.h"
#include "store/database.h"

#include <algorithm>

namespace qvo::conversation {

// Looks up key + "_en" only when lang is exactly "en"; any other value, empty included, looks up
// "_zh". For example, "fallback" with "en" reads "fallback_en". A missing, non-string or empty
// setting gives the default.
std::string localisedSetting(const boost::json::object& settings, std::string_view key, std::string_view lang,
                             std::string_view fallbackZh, std::string_view fallbackEn) {
    std::string full(key);
    full += lang == "en" ? "_en" : "_zh";
    if (auto* v = settings.if_contains(full); v && v->is_string() && !v->as_string().empty()) {
        return std::string(v->as_string());
    }
    return std::string(lang == "en" ? fallbackEn : fallbackZh);
}

std::string fallbackText(const boost::json::object& settings, std::string_view lang) {
    return localisedSetting(settings, "fallback", lang, "抱歉，我暂时无法准确回答这个问题，您可以点击「转人工」联系人工客服。",
                            "Sorry, I cannot answer this accurately at the moment. Please contact a human agent.");
}

AnswerPipeline AnswerPipeline::standard() {
    AnswerPipeline p;
    p.append(std::make_unique<AiSwitchStage>());
    p.append(std::make_unique<automation::TransferRuleStage>());
    p.append(std::make_unique<automation::BotChoiceStage>());
    p.append(std::make_unique<KnowledgeStage>());
    p.append(std::make_unique<FallbackStage>());
    return p;
}

void AnswerPipeline::append(std::unique_ptr<AnswerStage> stage) { m_stages.push_back(std::move(stage)); }

void AnswerPipeline::insertBefore(std::string_view name, std::unique_ptr<AnswerStage> stage) {
    // With no match, find_if returns end, so the stage is appended; when names repeat, it goes
    // before the first one.
    auto it = std::find_if(m_stages.begin(), m_stages.end(), [&](const auto& s) { return s->name() == name; });
    m_stages.insert(it, std::move(stage));
}

std::vector<std::string> AnswerPipeline::stageNames() const {
    std::vector<std::string> names;
    for (const auto& s : m_stages) names.emplace_back(s->name());
    return names;
}

Answer AnswerPipeline::run(AnswerContext& ctx) const {
    for (const auto& stage : m_stages) {
        if (auto answer = stage->run(ctx)) {
            answer->stage = std::string(stage->name());
            return *answer;
        }
    }
    // Reached only when every stage declined; the answer's stage name then stays empty.
    Answer none;
    none.text = fallbackText(ctx.settings, ctx.lang);
    return none;
}

std::optional<Answer> AiSwitchStage::run(AnswerContext& ctx) {
    // Declines while ai_enabled is on, so the later stages run; otherwise it hands over with
    // trigger "ai_disabled".
    if (settingOn(ctx.settings, "ai_enabled")) return std::nullopt;
    Answer a;
    a.kind = Answer::Kind::Transfer;
    a.trigger = "ai_disabled";
    a.triggerDetail = R"({"detail":"自动应答已关闭"})";
    return a;
}

std::optional<Answer> KnowledgeStage::run(AnswerContext& ctx) {
    // A channel bound to knowledge categories answers only from them.
    auto match = knowledge::answerFromKnowledge(ctx.db, ctx.tenantId, ctx.text, knowledgeScope(ctx.botId, ctx.routing));
    if (!match) return std::nullopt;
    Answer a;
    a.text = match->answer;
    a.knowledgeId = match->entryId;
    return a;
}

// Never declines. The question is recorded as a miss before the fallback text is returned.
std::optional<Answer> FallbackStage::run(AnswerContext& ctx) {
    knowledge::recordMiss(ctx.db, ctx.tenantId, ctx.conversationId, ctx.text);
    Answer a;
    a.text = fallbackText(ctx.settings, ctx.lang);
    return a;
}

} // namespace qvo::conversation

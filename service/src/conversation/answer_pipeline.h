#pragma once
// Automatic answering: a visitor's text runs through an ordered list of stages; the first
// stage that has an answer wins (a stage may also only set context for the ones after it). The
// standard list is: AI switch → transfer rules → bot choice → knowledge → fallback; the service adds
// the language model (or hand-over on a miss) before the fallback. Published flows plug in before
// "knowledge" with insertBefore().

#include "conversation/channel_routing.h"
#include <boost/json.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvo::store {
class Connection;
}

namespace qvo::conversation {

struct AnswerContext {
    store::Connection& db;
    std::int64_t tenantId = 0;
    std::string conversationId;
    std::int64_t botId = 0;     // the bot named in the chat address; the bot stage sets the routed one
    std::string channelKind = "web";
    std::string persona;        // the routed bot's persona: the language model's system prompt
    std::string lang; // "zh" or "en"
    std::string text; // the visitor's message
    const boost::json::object& settings; // the tenant's settings
    std::function<bool()> agentOnline = [] { return false; }; // an agent of the tenant is online now
    ChannelRouting routing;     // the conversation's channel's bots, flows and categories (empty: no limit)
};

struct Answer {
    // Later: the answer comes after the change commits (a language model); `later` starts it.
    enum class Kind { Reply, Transfer, Later };
    Kind kind = Kind::Reply;
    std::function<void()> later;
    std::string text;                      // reply text (Reply)
    std::optional<std::int64_t> knowledgeId; // entry that answered, if any
    std::string stage;                     // name of the stage that answered
    std::string trigger;                   // Transfer: what handed over (the stage name when empty)
    std::string triggerDetail;             // Transfer: JSON text {"detail": …, "keywords": […]}
};

class AnswerStage {
public:
    virtual ~AnswerStage() = default;
    virtual std::string_view name() const = 0;
    virtual std::optional<Answer> run(AnswerContext& ctx) = 0;
};

class AnswerPipeline {
public:
    // ai_switch → transfer_rules → bot → knowledge → fallback.
    static AnswerPipeline standard();

    void append(std::unique_ptr<AnswerStage> stage);
    // Inserts before the stage with that name (at the end when there is none).
    void insertBefore(std::string_view name, std::unique_ptr<AnswerStage> stage);
    std::vector<std::string> stageNames() const;

    // Always answers: the last stage of the standard list never declines.
    Answer run(AnswerContext& ctx) const;

private:
    std::vector<std::shared_ptr<AnswerStage>> m_stages;
};

// The knowledge entry that answers the question (knowledge/retrieval.h): the routed bot's entries and
// the shared ones, within the channel's bound categories when it has any; the hit is counted.
class KnowledgeStage final : public AnswerStage {
public:
    std::string_view name() const override { return "knowledge"; }
    std::optional<Answer> run(AnswerContext& ctx) override;
};

// With automatic answering switched off (`ai_enabled`), every inquiry goes to the queue.
class AiSwitchStage final : public AnswerStage {
public:
    std::string_view name() const override { return "ai_switch"; }
    std::optional<Answer> run(AnswerContext& ctx) override;
};

// The tenant's fallback text; records the question as a knowledge miss.
class FallbackStage final : public AnswerStage {
public:
    std::string_view name() const override { return "fallback"; }
    std::optional<Answer> run(AnswerContext& ctx) override;
};

// Text setting of the tenant for a language ("welcome" → welcome_zh / welcome_en), or
// the given default when the tenant has not set it.
std::string localisedSetting(const boost::json::object& settings, std::string_view key, std::string_view lang,
                             std::string_view fallbackZh, std::string_view fallbackEn);

// The tenant's fallback answer in the conversation's language.
std::string fallbackText(const boost::json::object& settings, std::string_view lang);

} // namespace qvo::conversation

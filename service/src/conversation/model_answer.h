#pragma once
// Answers from a language model on a knowledge miss. The stage decides (hand over when the tenant
// prefers a human and one is online; else the model when one is configured; else the fallback stage
// answers); the model is asked after the visitor's message has been committed, on threads of its own,
// within the configured time. A failure or time-out answers the tenant's fallback text, so a visitor
// always gets an answer.
#include "conversation/answer_pipeline.h"

#include "core/background_pool.h"

#include <chrono>
#include <memory>

namespace qvo {
struct Services;
}

namespace qvo::conversation {

struct ModelQuestion {
    std::int64_t tenantId = 0;
    std::string conversationId;
    std::string lang;
    std::string question;
    std::string fallbackText;
    std::string persona; // the routed bot's persona, the system prompt when not empty
    // Set when queued: time spent waiting for a free thread counts against the model's time cap.
    std::chrono::steady_clock::time_point deadline{};
};

class ModelAnswerer : public std::enable_shared_from_this<ModelAnswerer> {
public:
    void start(Services& services);
    void stop();
    // Whether the tenant has a model (its own or the platform's); false before start.
    bool available(store::Connection& db, std::int64_t tenantId) const;
    void answerLater(ModelQuestion question);

private:
    void answer(const ModelQuestion& question);

    core::BackgroundPool m_pool{8};
};

class ModelStage final : public AnswerStage {
public:
    explicit ModelStage(std::shared_ptr<ModelAnswerer> answerer) : m_answerer(std::move(answerer)) {}
    std::string_view name() const override { return "model"; }
    std::optional<Answer> run(AnswerContext& ctx) override;

private:
    std::shared_ptr<ModelAnswerer> m_answerer;
};

} // namespace qvo::conversation

/*
 * Lets the answer pipeline hand a knowledge miss to a language model. ModelStage either transfers
 * to a human, declines when no model is configured, or returns a Later answer whose work queues
 * the question on ModelAnswerer's pool. answer then asks the model within the remaining time cap.
 * In a fresh change it records the miss, publishes it and replies as the AI, using the fallback
 * text when the model is skipped or fails.
 */
#include "conversation/model_answer.h"

#include "conversation/domain.h"
#include "conversation/engine.h"
#include "knowledge/misses.h"
#include "providers/language_model.h"
#include "services.h"
#include "store/database.h"

#include <algorithm>
#include <iostream>

namespace qvo::conversation {

namespace {
constexpr int kHistoryMessages = 12;

// The system line and the conversation's latest text messages, oldest first, ending with the question.
std::vector<providers::ChatMessage> promptFor(store::Connection& db, const ModelQuestion& q) {
    // A bot persona replaces the default system line. Otherwise "en" gets the English line and any
    // other language gets the Chinese one.
    std::string system = !q.persona.empty() ? q.persona
                         : q.lang == "en"
                             ? "You are the customer service assistant of this company. Answer the customer's "
                               "question briefly and politely in English. If you do not know, say so."
                             : "你是本企业的智能客服。请用简体中文简洁、礼貌地回答客户的问题；不知道时如实说明。";
    std::vector<providers::ChatMessage> history;
    auto st = db.prepare("SELECT sender, content FROM messages WHERE conversation_id = ? AND tenant_id = ? "
                         "AND sender IN ('customer', 'ai', 'agent') AND content <> '' ORDER BY id DESC LIMIT ?");
    st.bindAll(q.conversationId, q.tenantId, kHistoryMessages);
    while (st.step())
        history.push_back({st.text(0) == "customer" ? "user" : "assistant", st.text(1)});
    // Rows come newest first under the LIMIT, so reversing them gives up to 12 messages oldest
    // first. The question is appended only when the last message is not already that same customer
    // text, so an already stored visitor message is not sent twice.
    std::reverse(history.begin(), history.end());
    if (history.empty() || history.back().role != "user" || history.back().content != q.question)
        history.push_back({"user", q.question});
    // The system line goes first, so a full history ending with the question makes 13 messages.
    history.insert(history.begin(), {"system", system});
    return history;
}
} // namespace

void ModelAnswerer::start(Services& services) { m_pool.start(services); }

void ModelAnswerer::stop() { m_pool.stop(); }

bool ModelAnswerer::available(store::Connection& db, std::int64_t tenantId) const {
    auto* services = m_pool.services();
    return services && providers::modelEndpointFor(db, *services, tenantId).has_value();
}

void ModelAnswerer::answerLater(ModelQuestion question) {
    auto* services = m_pool.services();
    if (!services)
        return;
    question.deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(services->config.llmTimeoutMs);
    // shared_from_this keeps the answerer alive until the queued task runs, and it requires the
    // answerer to be owned by a shared_ptr.
    m_pool.post([self = shared_from_this(), q = std::move(question)] { self->answer(q); });
}

void ModelAnswerer::answer(const ModelQuestion& q) {
    Services* services = m_pool.services();
    if (!services)
        return;
    auto db = services->db.acquire();
    std::string text = q.fallbackText;
    std::string modelAnswer; // kept with the missed question as the reference answer
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(q.deadline - std::chrono::steady_clock::now());
    auto endpoint = providers::modelEndpointFor(*db, *services, q.tenantId);
    // Under 100 ms left, the call is skipped and the fallback text stands. Example: an 8000 ms cap
    // with 7950 ms spent queued leaves 50 ms. Without an endpoint the fallback is used without a
    // log line.
    if (endpoint && left < std::chrono::milliseconds(100)) {
        std::cerr << "language model of tenant " << q.tenantId << " skipped: the question waited its whole time"
                  << std::endl;
    } else if (endpoint) {
        providers::OpenAiCompatibleModel model(services->outbound, *endpoint);
        auto reply = model.complete(promptFor(*db, q), left);
        if (reply.ok) {
            text = reply.text;
            modelAnswer = reply.text;
        }
        else
            std::cerr << "language model (" << endpoint->source << ") of tenant " << q.tenantId
                      << " failed: " << reply.error << std::endl;
    }
    runChange(*db, *services, [&](store::Connection& c, Outbox& out) {
        auto conv = findConversation(c, q.tenantId, q.conversationId);
        // A human took over (or the visitor left) while the model was thinking: its answer is dropped.
        if (!conv || conv->status != "ai")
            return;
        // The miss is recorded even when the model failed, with an empty reference answer, and the
        // reply sent is then the fallback.
        knowledge::recordMiss(c, q.tenantId, q.conversationId, q.question, modelAnswer);
        out.event(events::make(q.tenantId, "knowledge.missed",
                               {{"session_id", q.conversationId}, {"channel", conv->source},
                                {"question", q.question}, {"llm_answer", modelAnswer}}));
        Engine(c, services->hub, out).aiReply(*conv, text);
    });
}

std::optional<Answer> ModelStage::run(AnswerContext& ctx) {
    // The hand-over beats the model only when the tenant turned kb_miss_handoff on and an agent is
    // online.
    if (settingOn(ctx.settings, "kb_miss_handoff") && ctx.agentOnline()) {
        Answer a;
        a.kind = Answer::Kind::Transfer;
        a.trigger = "knowledge_miss";
        a.triggerDetail = R"({"detail":"知识库未命中，转人工"})";
        return a;
    }
    // No model means no answer from this stage, which leaves the question to later stages.
    if (!m_answerer->available(ctx.db, ctx.tenantId))
        return std::nullopt;
    ModelQuestion question{ctx.tenantId, ctx.conversationId, ctx.lang, ctx.text,
                           fallbackText(ctx.settings, ctx.lang), ctx.persona};
    Answer a;
    a.kind = Answer::Kind::Later;
    // The lambda holds its own shared_ptr to the answerer, so the stage may go away before the
    // deferred work runs.
    a.later = [answerer = m_answerer, question = std::move(question)]() mutable {
        answerer->answerLater(std::move(question));
    };
    return a;
}

} // namespace qvo::conversation

#include "conversation/model_answer.h"

#include "conversation/domain.h"
#include "conversation/engine.h"
#include "providers/language_model.h"
#include "services.h"

#include <iostream>

namespace qvo::conversation {

namespace {
constexpr unsigned kModelThreads = 4;

std::vector<providers::ChatMessage> promptFor(const ModelQuestion& q) {
    std::string system = q.lang == "en"
                             ? "You are the customer service assistant of this company. Answer the customer's "
                               "question briefly and politely in English. If you do not know, say so."
                             : "你是本企业的智能客服。请用简体中文简洁、礼貌地回答客户的问题；不知道时如实说明。";
    return {{"system", system}, {"user", q.question}};
}
} // namespace

void ModelAnswerer::start(Services& services) {
    std::lock_guard lock(m_mutex);
    m_services = &services;
    m_pool = std::make_unique<boost::asio::thread_pool>(kModelThreads);
}

void ModelAnswerer::stop() {
    std::unique_ptr<boost::asio::thread_pool> pool;
    {
        std::lock_guard lock(m_mutex);
        pool = std::move(m_pool);
    }
    if (pool) {
        pool->stop();
        pool->join();
    }
    std::lock_guard lock(m_mutex);
    m_services = nullptr;
}

bool ModelAnswerer::available(store::Connection& db, std::int64_t tenantId) const {
    std::lock_guard lock(m_mutex);
    return m_services && providers::modelEndpointFor(db, *m_services, tenantId).has_value();
}

void ModelAnswerer::answerLater(ModelQuestion question) {
    std::lock_guard lock(m_mutex);
    if (!m_pool)
        return;
    boost::asio::post(*m_pool, [self = shared_from_this(), q = std::move(question)] { self->answer(q); });
}

void ModelAnswerer::answer(const ModelQuestion& q) {
    Services* services = m_services;
    if (!services)
        return;
    auto db = services->db.acquire();
    std::string text = q.fallbackText;
    if (auto endpoint = providers::modelEndpointFor(*db, *services, q.tenantId)) {
        providers::OpenAiCompatibleModel model(services->outbound, *endpoint);
        auto reply = model.complete(promptFor(q), std::chrono::milliseconds(services->config.llmTimeoutMs));
        if (reply.ok)
            text = reply.text;
        else
            std::cerr << "language model (" << endpoint->source << ") of tenant " << q.tenantId
                      << " failed: " << reply.error << std::endl;
    }
    runChange(*db, services->hub, [&](store::Connection& c, Outbox& out) {
        auto conv = findConversation(c, q.tenantId, q.conversationId);
        // A human took over (or the visitor left) while the model was thinking: its answer is dropped.
        if (!conv || conv->status != "ai")
            return;
        c.exec("INSERT INTO knowledge_misses (tenant_id, conversation_id, question, created_at) "
               "VALUES (?, ?, ?, strftime('%Y-%m-%dT%H:%M:%S', 'now'))",
               q.tenantId, q.conversationId, q.question);
        Engine(c, services->hub, out).aiReply(*conv, text);
    });
}

std::optional<Answer> ModelStage::run(AnswerContext& ctx) {
    if (settingOn(ctx.settings, "kb_miss_handoff") && ctx.agentOnline()) {
        Answer a;
        a.kind = Answer::Kind::Transfer;
        return a;
    }
    if (!m_answerer->available(ctx.db, ctx.tenantId))
        return std::nullopt;
    ModelQuestion question{ctx.tenantId, ctx.conversationId, ctx.lang, ctx.text,
                           fallbackText(ctx.settings, ctx.lang)};
    Answer a;
    a.kind = Answer::Kind::Later;
    a.later = [answerer = m_answerer, question = std::move(question)]() mutable {
        answerer->answerLater(std::move(question));
    };
    return a;
}

} // namespace qvo::conversation

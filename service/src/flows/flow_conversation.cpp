/*
 * Connects the conversation answer pipeline to published flows. FlowStage::run only checks that
 * the tenant has an active flow, then returns a deferred answer whose callback queues a Job on
 * FlowRunner's background pool. runNow runs the flow on its own database connection and hands the
 * outcome to recordAndDeliver, which records the run and delivers the reply or the fallback while
 * the conversation is still with the AI. decideApproval claims a run that is waiting for approval,
 * resumes it from its stored state and graph, then stores and delivers the result in the same way.
 */
#include "flows/flow_conversation.h"

#include "conversation/domain.h"
#include "conversation/engine.h"
#include "events/event_bus.h"
#include "flows/flow_effects.h"
#include "flows/flow_store.h"
#include "http/error.h"
#include "services.h"

#include <iostream>

namespace qvo::flows {
namespace json = boost::json;

namespace {
// An empty reply sends no AI message, but a transfer still happens. The hand-over carries the run
// id so that it can be traced back to this run.
void deliver(conversation::Engine& engine, conversation::Conversation& conv, const std::string& reply,
             bool transferred, std::int64_t runId) {
    if (!reply.empty()) engine.aiReply(conv, reply);
    if (transferred)
        engine.transfer(conv, automation::HandOver{"flow", json::serialize(json::object{
                                                               {"detail", "流程转人工"}, {"run_id", runId}})});
}
} // namespace

void FlowRunner::start(Services& services) { m_pool.start(services); }

void FlowRunner::stop() { m_pool.stop(); }

void FlowRunner::runLater(Job job) {
    // The lambda holds a shared_ptr to the runner, which keeps the runner alive while jobs are
    // queued. An exception from the run is logged here rather than escaping into the pool thread.
    m_pool.post([self = shared_from_this(), job = std::move(job)] {
        try {
            self->runNow(job);
        } catch (const std::exception& e) {
            std::cerr << "flow run for conversation " << job.conversationId << " failed: " << e.what() << std::endl;
        }
    });
}

void FlowRunner::runNow(const Job& job) {
    Services* services = m_pool.services();
    // When the pool reports no Services, the job is dropped without recording or sending anything.
    if (!services) return;
    auto db = services->db.acquire();
    // The active flow is looked up again on the worker. If no flow is active by now, nothing is
    // recorded and nothing is sent, not even the fallback.
    auto flow = activeFlow(*db, job.tenantId, job.routing.flowIds);
    if (!flow) return;
    // The final true turns on knowledge hit counting, as for a live run.
    ServiceEffects effects(*services, *db, job.tenantId, conversation::knowledgeScope(job.botId, job.routing), true);
    FlowOutcome outcome;
    try {
        outcome = runFlow(*flow->publishedGraph, job.text, job.persona, effects);
    } catch (const std::exception& e) {
        // The visitor still gets the fallback answer; the run is recorded as failed.
        outcome = {};
        outcome.status = "failed";
        outcome.msg = e.what();
        std::cerr << "flow " << flow->id << " failed for conversation " << job.conversationId << ": " << e.what()
                  << std::endl;
    }
    recordAndDeliver(*services, job.tenantId, flow->id, job.conversationId, job.text, outcome, *flow->publishedGraph,
                     job.fallbackText);
}

std::optional<conversation::Answer> FlowStage::run(conversation::AnswerContext& ctx) {
    // Only this presence check runs in the pipeline; when no flow is active, the stage returns
    // nullopt, and the flow itself runs later on the pool.
    if (!activeFlow(ctx.db, ctx.tenantId, ctx.routing.flowIds)) return std::nullopt;
    // The fallback text is worked out now from the settings and language the pipeline already
    // holds, so the worker does not need them.
    FlowRunner::Job job{ctx.tenantId, ctx.conversationId, ctx.botId, ctx.persona, ctx.text,
                        conversation::fallbackText(ctx.settings, ctx.lang), ctx.routing};
    conversation::Answer a;
    a.kind = conversation::Answer::Kind::Later;
    // The job is moved into the callback; nothing is queued until the pipeline invokes it.
    a.later = [runner = m_runner, job = std::move(job)]() mutable { runner->runLater(std::move(job)); };
    return a;
}

std::int64_t recordAndDeliver(Services& services, std::int64_t tenantId, std::int64_t flowId,
                              const std::string& conversationId, const std::string& triggerText,
                              const FlowOutcome& outcome, const FlowGraph& graph, const std::string& fallbackText) {
    auto db = services.db.acquire();
    return conversation::runChange(*db, services, [&](store::Connection& c, conversation::Outbox& out) {
        // The run row is inserted before any check on the conversation, so a run that is never
        // delivered is still recorded.
        auto runId = insertRun(c, tenantId, flowId, conversationId, triggerText, outcome, graph);
        // A run without a conversation id is only recorded.
        if (conversationId.empty()) return runId;
        auto conv = conversation::findConversation(c, tenantId, conversationId);
        // A person took over (or the visitor left) while the flow ran: the run is recorded, not sent.
        if (!conv || conv->status != "ai") return runId;
        conversation::Engine engine(c, services.hub, out);
        // Example: a run with an empty reply and any status other than "transferred" is silent and
        // sends fallbackText. A "transferred" run with an empty reply sends no message and only
        // transfers.
        const bool silent = outcome.reply.empty() && outcome.status != "transferred";
        deliver(engine, *conv, silent ? fallbackText : outcome.reply, outcome.status == "transferred", runId);
        // The event goes on the change's outbox and carries the run and flow ids that a decision
        // needs.
        if (outcome.status == "pending_approval")
            out.event(events::make(tenantId, "flow.approval.pending",
                                   {{"session_id", conv->id}, {"channel", conv->source}, {"run_id", runId},
                                    {"flow_id", flowId}, {"trigger_text", triggerText}}));
        return runId;
    });
}

ApprovalResult decideApproval(Services& services, std::int64_t tenantId, std::int64_t runId, bool approved,
                              const std::string& note) {
    auto db = services.db.acquire();
    auto run = findRun(*db, tenantId, runId);
    if (!run) http::notFound("运行记录不存在");
    // Claimed first, so two agents deciding at once resume the run only once.
    if (db->exec("UPDATE flow_runs SET status = 'deciding', updated_at = strftime('%Y-%m-%dT%H:%M:%S', 'now') "
                 "WHERE id = ? AND tenant_id = ? AND status = 'pending_approval'",
                 runId, tenantId) == 0)
        http::conflict("该运行不在待审批状态");
    FlowOutcome outcome;
    try {
        FlowGraph graph;
        // A missing or non-object graph leaves the graph empty, and missing nodes or edges are
        // read as empty arrays.
        if (const auto* g = run->state.if_contains("graph"); g && g->is_object()) {
            static const json::value empty = json::array();
            const auto& o = g->as_object();
            graph = graphFromJson(o.contains("nodes") ? o.at("nodes") : empty,
                                  o.contains("edges") ? o.at("edges") : empty);
        }
        // The knowledge nodes after the approval answer within the conversation's channel's categories.
        std::int64_t channelId = 0;
        // A run without a session keeps channelId 0, and its knowledge scope is then loaded for
        // channel 0.
        if (!run->sessionId.empty())
            channelId = db->scalarInt("SELECT channel_id FROM conversations WHERE id = ? AND tenant_id = ?",
                                      run->sessionId, tenantId)
                            .value_or(0);
        ServiceEffects effects(services, *db, tenantId,
                               conversation::knowledgeScope(0, conversation::loadChannelRouting(*db, tenantId, channelId)),
                               true);
        outcome = resumeFlow(graph, FlowRunState::fromJson(run->state), approved, "", effects);
    } catch (...) {
        // Any failure while parsing or resuming puts the row back to pending_approval before
        // rethrowing, so the run can be decided again.
        db->exec("UPDATE flow_runs SET status = 'pending_approval' WHERE id = ? AND tenant_id = ?", runId, tenantId);
        throw;
    }
    conversation::runChange(*db, services, [&](store::Connection& c, conversation::Outbox& out) {
        auto state = run->state;
        // The graph is kept only while the run still waits, because resuming needs it; a run that
        // moves on drops it from the stored state.
        if (outcome.status == "pending_approval") {
            // Another approval further on: the run waits again, with what it knows now.
            auto graph = state["graph"];
            state = outcome.state.toJson();
            state["graph"] = graph;
        } else {
            state.erase("graph");
        }
        // The decision, its note and the resumed steps are stored whatever the outcome.
        state["decision"] = json::object{{"approved", approved}, {"note", note}, {"steps", outcome.stepsJson()}};
        c.exec("UPDATE flow_runs SET status = ?, reply = ?, state = ?, "
               "updated_at = strftime('%Y-%m-%dT%H:%M:%S', 'now') WHERE id = ? AND tenant_id = ?",
               outcome.status, outcome.reply, json::serialize(state), runId, tenantId);
        std::string channel;
        if (!run->sessionId.empty()) {
            auto conv = conversation::findConversation(c, tenantId, run->sessionId);
            // Unlike recordAndDeliver, this only requires that the conversation is not closed, so
            // the outcome still reaches a conversation an agent has taken over.
            if (conv && conv->status != "closed") {
                conversation::Engine engine(c, services.hub, out);
                deliver(engine, *conv, outcome.reply, outcome.status == "transferred", runId);
            }
            // The channel is filled in even for a closed conversation, so flow.approval.done names
            // it.
            if (conv) channel = conv->source;
        }
        out.event(events::make(tenantId, "flow.approval.done",
                               {{"session_id", run->sessionId}, {"channel", channel}, {"run_id", runId},
                                {"flow_id", run->flowId}, {"approved", approved}, {"status", outcome.status}}));
    });
    return {outcome.reply, outcome.status};
}

} // namespace qvo::flows

#pragma once
// Published flows in conversations: the answer stage that hands a visitor's message to the tenant's
// active flow, the threads that run it (outside calls and the model must not hold the conversation's
// transaction), and the delivery of a run's outcome (reply, hand-over, approval events) to the
// conversation. Approvals resume a paused run the same way.
#include "conversation/answer_pipeline.h"
#include "flows/flow_runtime.h"

#include "core/background_pool.h"

#include <memory>

namespace qvo {
struct Services;
}

namespace qvo::flows {

class FlowRunner : public std::enable_shared_from_this<FlowRunner> {
public:
    void start(Services& services);
    void stop();

    struct Job {
        std::int64_t tenantId = 0;
        std::string conversationId;
        std::int64_t botId = 0;
        std::string persona;
        std::string text;
        std::string fallbackText;
        // The channel's flows in priority order (empty: tenant-wide) and its knowledge categories.
        conversation::ChannelRouting routing;
    };
    void runLater(Job job);
    // The same run on the calling thread (used by the pool and by tests).
    void runNow(const Job& job);

private:
    core::BackgroundPool m_pool{4};
};

class FlowStage final : public conversation::AnswerStage {
public:
    explicit FlowStage(std::shared_ptr<FlowRunner> runner) : m_runner(std::move(runner)) {}
    std::string_view name() const override { return "flow"; }
    std::optional<conversation::Answer> run(conversation::AnswerContext& ctx) override;

private:
    std::shared_ptr<FlowRunner> m_runner;
};

// Records the run and delivers its outcome to the conversation (when it is still open): the merged
// reply (or `fallbackText` when a finished run said nothing), the hand-over, flow.approval.pending.
// Answers the run id.
std::int64_t recordAndDeliver(Services& services, std::int64_t tenantId, std::int64_t flowId,
                              const std::string& conversationId, const std::string& triggerText,
                              const FlowOutcome& outcome, const FlowGraph& graph, const std::string& fallbackText);

struct ApprovalResult {
    std::string reply;
    std::string status;
};
// Resumes a run waiting at an approval node of the caller's tenant; 404 for another tenant's run, 409
// when it no longer waits. Publishes flow.approval.done.
ApprovalResult decideApproval(Services& services, std::int64_t tenantId, std::int64_t runId, bool approved,
                              const std::string& note);

} // namespace qvo::flows

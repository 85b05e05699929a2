#pragma once
// The conversation engine: the state changes of a conversation (bot → queue → agent → closed)
// shared by the visitor side and the workbench. Each operation runs inside the caller's
// transaction and records the socket events it causes in an Outbox, which the caller flushes
// after committing.

#include "auth/login_limiter.h"
#include "automation/handover.h"
#include "conversation/answer_pipeline.h"
#include "conversation/outbox.h"
#include "conversation/records.h"
#include "providers/sms.h"
#include "providers/speech.h"

#include <boost/json.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace qvo {
struct Services;
}
namespace qvo::http {
class Hub;
struct Identity;
} // namespace qvo::http

namespace qvo::conversation {

// Agent status values in the order the workbench offers them.
inline const std::vector<std::string> kAgentStatuses = {"online", "busy", "break", "summary", "offline"};
std::string agentStatusLabel(std::string_view status);

// Long-lived parts of the engine, one per service instance.
struct EngineState {
    AnswerPipeline pipeline = AnswerPipeline::standard();
    std::unique_ptr<providers::SpeechSynthesizer> synthesizer;
    std::unique_ptr<providers::SpeechRecognizer> recognizer;
    std::unique_ptr<providers::SmsProvider> sms;
    bool sandboxOutboxRoute = false;
    std::array<unsigned char, 32> codeKey{}; // keys the stored hashes of SMS codes
    // SMS code sends per client address: at most 20 an hour (a sliding-window counter).
    auth::LoginLimiter smsPerAddress{20, 3600};
};

// Most active conversations the sole online agent is given from the queue when coming online.
inline constexpr int kBacklogActiveLimit = 20;
// Queued conversations (oldest first) looked at for that hand-out.
inline constexpr int kBacklogScan = 500;

// Settings of a tenant (the tenants.settings JSON object; empty when unset or unreadable).
boost::json::object tenantSettings(store::Connection& db, std::int64_t tenantId);
// A switch that is on unless the tenant saved "false" or "0".
bool settingOn(const boost::json::object& settings, std::string_view key);
std::int64_t maxColleagues(const boost::json::object& settings);

std::string agentStatus(store::Connection& db, std::int64_t userId);
// Agents of the tenant with an open workbench socket.
std::vector<std::int64_t> connectedAgents(store::Connection& db, http::Hub& hub, std::int64_t tenantId);
// Of those, the ones whose status is online.
std::vector<std::int64_t> onlineAgents(store::Connection& db, http::Hub& hub, std::int64_t tenantId);
std::string userName(store::Connection& db, std::int64_t tenantId, std::int64_t userId);

class Engine {
public:
    Engine(store::Connection& db, http::Hub& hub, Outbox& out) : m_db(db), m_hub(hub), m_out(out) {}

    // A visitor's message: stored, echoed to the visitor, passed to the seated agents (or the
    // whole tenant while queued), and answered automatically while the bot has the conversation.
    void visitorMessage(Conversation& conv, const NewMessage& msg, const AnswerPipeline& pipeline);
    // The bot's answer: stored and sent to the visitor.
    void aiReply(const Conversation& conv, const std::string& text, std::optional<std::int64_t> knowledgeId = {});
    // When the tenant auto-accepts, hands each queued conversation (oldest first) that exactly one online
    // agent is offered (its channel's groups decide) to that agent, up to `limit` active conversations
    // each. Answers how many were handed.
    int acceptBacklog(std::int64_t tenantId, int limit);
    // Visitor asks for a human: queue (deciding its groups and skill labels), and assign at once when
    // exactly one online agent is offered it.
    // Puts the conversation in the queue; a conversation leaving automatic answering gets a hand-over record.
    void transfer(Conversation& conv, const automation::HandOver& why = {});
    void visitorEnd(Conversation& conv);
    // Closes a conversation that waited or idled too long; `at` is the closing time (UTC text).
    // False when it changed state meanwhile.
    bool idleClose(Conversation& conv, const std::string& at);
    // Returns false with a detail when the rating is refused.
    bool rate(Conversation& conv, std::int64_t star, const std::string& note, std::string& detail);
    void visitorTyping(const Conversation& conv, bool typing);
    void visitorRead(const Conversation& conv);

    // Seats the agent as the owner; publishes agent.joined (the visitor's notice text message hears it).
    void accept(Conversation& conv, const http::Identity& agent, bool automatic);
    void takeover(Conversation& conv, const http::Identity& admin);
    void close(Conversation& conv, const http::Identity& agent, const std::string& summary);
    void agentMessage(Conversation& conv, const http::Identity& agent, const NewMessage& msg);
    void agentRead(const Conversation& conv, std::int64_t userId);

    // Sends `party_changed` to every seated agent except `exceptUser`.
    void partyChanged(const Conversation& conv, std::int64_t exceptUser);

private:
    // Records a domain event about the conversation, published after the commit.
    void domainEvent(const Conversation& conv, std::string type, boost::json::object data);
    void systemLine(const Conversation& conv, const std::string& text);
    void messageToAgents(const Conversation& conv, const boost::json::object& event, std::int64_t exceptUser);
    // An event about a queued conversation: to the agents it is offered to and the administrators.
    void toQueueAudience(const Conversation& conv, const boost::json::object& event);

    store::Connection& m_db;
    http::Hub& m_hub;
    Outbox& m_out;
};

} // namespace qvo::conversation

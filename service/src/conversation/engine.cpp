/*
 * Carries out the state changes of a conversation (bot answering, queueing, acceptance, takeover,
 * closing, rating) on the caller's connection, and records what each change must announce in the
 * caller's Outbox instead of sending it. A typical Engine method writes rows, appends a system or
 * chat line, records a domain event and addresses socket frames to the visitor and to agents. Who
 * hears a frame depends on status: queued conversations go to their queue audience, the others to
 * their seated agents. Engine holds only references, so tenant settings, online agents and queue
 * routes are read afresh on each call. Helpers at the top parse tenant settings and list connected
 * or online agents.
 */
#include "conversation/engine.h"

#include "conversation/queue_routing.h"
#include "http/hub.h"
#include "http/request_context.h"
#include "knowledge/misses.h"
#include "providers/speech.h"
#include "quality/inspect_message.h"
#include "store/database.h"

#include <algorithm>

namespace qvo::conversation {
namespace json = boost::json;

// Maps each status of kAgentStatuses to its display label; an unknown status comes back unchanged.
std::string agentStatusLabel(std::string_view status) {
    if (status == "online") return "在线";
    if (status == "busy") return "忙碌";
    if (status == "break") return "小休";
    if (status == "summary") return "小结中";
    if (status == "offline") return "离线";
    return std::string(status);
}

// Any problem reading the settings (no row, empty text, bad JSON, or JSON that is not an object)
// yields an empty object, so every setting then takes its default.
json::object tenantSettings(store::Connection& db, std::int64_t tenantId) {
    auto text = db.scalarText("SELECT settings FROM tenants WHERE id = ?", tenantId);
    if (!text || text->empty()) return {};
    boost::system::error_code ec;
    auto value = json::parse(*text, ec);
    if (ec || !value.is_object()) return {};
    return value.as_object();
}

// Missing keys and values of unchecked JSON types count as on. A string is off only when it is
// exactly "false" or "0", so "no" or "False" stay on. For example, {"x": 0} is off, but {"x": 0.0}
// is on because a double is none of the checked kinds.
bool settingOn(const json::object& settings, std::string_view key) {
    auto* v = settings.if_contains(key);
    if (!v) return true;
    if (v->is_bool()) return v->as_bool();
    if (v->is_string()) return v->as_string() != "false" && v->as_string() != "0";
    if (v->is_int64()) return v->as_int64() != 0;
    return true;
}

// Defaults to 3. A string such as "7" is parsed, and a string that stoll rejects keeps the
// default. The result is clamped to 0..20, so 50 gives 20 and -1 gives 0.
std::int64_t maxColleagues(const json::object& settings) {
    auto* v = settings.if_contains("max_colleagues");
    std::int64_t n = 3;
    if (v && v->is_int64()) n = v->as_int64();
    if (v && v->is_string()) {
        try {
            n = std::stoll(std::string(v->as_string()));
        } catch (...) {
        }
    }
    return std::clamp<std::int64_t>(n, 0, 20);
}

std::string agentStatus(store::Connection& db, std::int64_t userId) {
    // An agent without an agent_status row counts as online.
    return db.scalarText("SELECT status FROM agent_status WHERE user_id = ?", userId).value_or("online");
}

// An agent is listed only while at least one hub member is on its agent topic, so a user with no
// open workbench socket is skipped whatever its stored status. Ids come in ascending order.
std::vector<std::int64_t> connectedAgents(store::Connection& db, http::Hub& hub, std::int64_t tenantId) {
    auto st = db.prepare("SELECT id FROM users WHERE tenant_id = ? AND role IN ('agent', 'admin') AND enabled = 1 "
                         "ORDER BY id");
    st.bindAll(tenantId);
    std::vector<std::int64_t> out;
    while (st.step()) {
        auto id = st.int64(0);
        if (hub.memberCount(agentTopic(tenantId, id)) > 0) out.push_back(id);
    }
    return out;
}

// Keeps the ascending order of connectedAgents, at the cost of one status query per connected
// agent.
std::vector<std::int64_t> onlineAgents(store::Connection& db, http::Hub& hub, std::int64_t tenantId) {
    auto all = connectedAgents(db, hub, tenantId);
    std::vector<std::int64_t> out;
    for (auto id : all) {
        if (agentStatus(db, id) == "online") out.push_back(id);
    }
    return out;
}

std::string userName(store::Connection& db, std::int64_t tenantId, std::int64_t userId) {
    // Uses the nickname when it is not empty, else the username; a user outside the tenant gets
    // the generic agent label.
    return db.scalarText("SELECT COALESCE(NULLIF(nickname, ''), username) FROM users WHERE id = ? AND tenant_id = ?",
                         userId, tenantId)
        .value_or("坐席");
}

namespace {

// echo marks the visitor's own message coming back to it. A card that does not parse, or is not a
// JSON object, is dropped silently instead of being sent as text.
json::object visitorMessageFrame(const NewMessage& msg, bool echo) {
    json::object f;
    f["type"] = "message";
    f["sender"] = msg.sender;
    f["content"] = msg.content;
    f["media_type"] = msg.mediaType;
    f["media_url"] = msg.mediaUrl;
    f["file_name"] = msg.fileName;
    if (!msg.agentName.empty()) f["agent_name"] = msg.agentName;
    if (!msg.card.empty()) {
        boost::system::error_code ec;
        if (auto card = json::parse(msg.card, ec); !ec && card.is_object()) f["card"] = card;
    }
    f["echo"] = echo;
    return f;
}

// Scoped by tenant, so an id from another tenant gives nullopt rather than a foreign identity.
std::optional<http::Identity> loadIdentity(store::Connection& db, std::int64_t tenantId, std::int64_t userId) {
    auto st = db.prepare("SELECT id, tenant_id, role, COALESCE(NULLIF(nickname, ''), username), username FROM users "
                         "WHERE id = ? AND tenant_id = ?");
    st.bindAll(userId, tenantId);
    if (!st.step()) return std::nullopt;
    http::Identity who;
    who.userId = st.int64(0);
    who.tenantId = st.int64(1);
    who.role = st.text(2);
    who.nickname = st.text(3);
    who.username = st.text(4);
    return who;
}

std::string displayName(const Conversation& conv) {
    return conv.customerName.empty() ? defaultCustomerName(conv.id) : conv.customerName;
}

} // namespace

void Engine::domainEvent(const Conversation& conv, std::string type, json::object data) {
    // session_id always overrides any value the caller put there, while a caller-supplied channel
    // is kept and is filled from conv.source only when absent.
    data["session_id"] = conv.id;
    if (!data.contains("channel")) data["channel"] = conv.source;
    m_out.event(events::make(conv.tenantId, std::move(type), std::move(data)));
}

void Engine::systemLine(const Conversation& conv, const std::string& text) {
    NewMessage m;
    m.sender = "system";
    m.content = text;
    // Stored in the conversation's history through appendMessage like any chat line; no socket
    // frame is sent for it here.
    appendMessage(m_db, conv, m);
}

void Engine::toQueueAudience(const Conversation& conv, const json::object& event) {
    // A restricted route sends only to the computed queue audience; an unrestricted one sends to
    // every agent of the tenant.
    auto route = loadQueueRoute(m_db, conv.tenantId, conv.id);
    if (route.restricted()) m_out.toAgents(conv.tenantId, queueAudience(m_db, conv.tenantId, route), event);
    else m_out.toAllAgents(conv.tenantId, event);
}

void Engine::messageToAgents(const Conversation& conv, const json::object& event, std::int64_t exceptUser) {
    // While the conversation waits, the event goes to the queue audience and exceptUser is
    // ignored; otherwise it goes to the seated agents other than exceptUser.
    if (conv.status == "waiting") {
        toQueueAudience(conv, event);
    } else {
        m_out.toAgents(conv.tenantId, seatedUserIds(m_db, conv.tenantId, conv.id), event, exceptUser);
    }
}

void Engine::partyChanged(const Conversation& conv, std::int64_t exceptUser) {
    json::object e{{"type", "party_changed"}, {"session_id", conv.id}};
    m_out.toAgents(conv.tenantId, seatedUserIds(m_db, conv.tenantId, conv.id), e, exceptUser);
}

void Engine::visitorMessage(Conversation& conv, const NewMessage& msg, const AnswerPipeline& pipeline) {
    const auto messageId = appendMessage(m_db, conv, msg);
    quality::inspectMessage(m_db, m_out, conv, messageId, msg);
    // The visitor gets its own message back with echo set to true, after it has been stored and
    // quality-checked.
    m_out.toVisitor(conv.id, visitorMessageFrame(msg, true));
    domainEvent(conv, "message.received",
                {{"message_id", messageId}, {"content", msg.content}, {"media_type", msg.mediaType},
                 {"customer_name", displayName(conv)}});

    if (conv.status == "waiting") noteQueuedText(m_db, conv, msg.content);
    // Whenever the bot does not hold the conversation, agents see the message and no automatic
    // answer is tried. An attachment with empty content is shown to agents by its file name.
    if (conv.status != "ai") {
        json::object e{{"type", "new_message"},
                       {"session_id", conv.id},
                       {"sender", "customer"},
                       {"content", msg.content.empty() ? msg.fileName : msg.content},
                       {"media_type", msg.mediaType},
                       {"customer_name", displayName(conv)}};
        messageToAgents(conv, e, 0);
        return;
    }
    // A picture or a file gets no automatic answer: its text is only the file name, not a question.
    if (msg.content.empty() || !msg.mediaUrl.empty()) return;

    auto settings = tenantSettings(m_db, conv.tenantId);
    // The context carries the tenant settings read once here and the channel's routing. Agent
    // availability is a lambda, so the online-agents query runs only if a stage asks for it.
    AnswerContext ctx{m_db, conv.tenantId, conv.id, conv.botId, conv.source, "", conv.lang, msg.content, settings};
    ctx.agentOnline = [&] { return !onlineAgents(m_db, m_hub, conv.tenantId).empty(); };
    ctx.routing = loadChannelRouting(m_db, conv.tenantId, conv.channelId);
    Answer answer = pipeline.run(ctx);
    // The hand-over records the trigger the pipeline reported or, when that is empty, the name of
    // the stage that decided it.
    if (answer.kind == Answer::Kind::Transfer) {
        transfer(conv, automation::HandOver{answer.trigger.empty() ? answer.stage : answer.trigger,
                                            answer.triggerDetail});
        return;
    }
    // Only a fallback answer counts as a knowledge miss. The typing frame is sent either way,
    // before any reply.
    if (answer.stage == "fallback") domainEvent(conv, "knowledge.missed", {{"question", msg.content}});
    m_out.toVisitor(conv.id, json::object{{"type", "typing"}});
    // A deferred answer hands its work to the outbox to run after commit and sends no reply now;
    // in this transaction the visitor gets only the typing indicator.
    if (answer.kind == Answer::Kind::Later) {
        m_out.afterCommit(std::move(answer.later));
        return;
    }
    aiReply(conv, answer.text, answer.knowledgeId);
}

void Engine::aiReply(const Conversation& conv, const std::string& text, std::optional<std::int64_t> knowledgeId) {
    NewMessage reply;
    reply.sender = "ai";
    reply.content = text;
    reply.knowledgeId = knowledgeId;
    // Stored with sender "ai" and, when known, the knowledge entry the text came from. echo is
    // false because the visitor did not send it.
    const auto messageId = appendMessage(m_db, conv, reply);
    m_out.toVisitor(conv.id, visitorMessageFrame(reply, false));
    domainEvent(conv, "ai.replied", {{"message_id", messageId}, {"content", text}});
}

void Engine::transfer(Conversation& conv, const automation::HandOver& why) {
    // A closed conversation ignores the request. An active one only tells the visitor it already
    // has an agent, and nothing changes.
    if (conv.status == "closed") return;
    if (conv.status == "active") {
        m_out.toVisitor(conv.id, json::object{{"type", "transfer_result"}, {"status", "active"}});
        return;
    }
    // A repeated transfer of a queued conversation skips the hand-over record, the status update,
    // the route decision, the system line and the event. It still retries the single-agent
    // assignment below.
    const bool wasQueued = conv.status == "waiting";
    if (!wasQueued) {
        automation::recordHandOver(m_db, conv.tenantId, conv.id, why);
        m_db.exec("UPDATE conversations SET status = 'waiting', transferred = 1, "
                  "queued_at = strftime('%Y-%m-%dT%H:%M:%S', 'now') WHERE id = ? AND tenant_id = ?",
                  conv.id, conv.tenantId);
        // Updated in memory as well, so the route decision and the steps below see the waiting
        // status.
        conv.status = "waiting";
        // The one routing decision of this stay in the queue: its groups and its skill labels.
        storeQueueRoute(m_db, conv, decideQueueRoute(m_db, conv, why.detail));
        systemLine(conv, "客户请求转人工，已进入排队");
        domainEvent(conv, "transfer.created", {{"trigger_type", why.trigger}, {"customer_name", displayName(conv)}});
    }
    // Handed at once when exactly one online agent is offered the conversation.
    auto settings = tenantSettings(m_db, conv.tenantId);
    if (settingOn(settings, "auto_accept_single_agent")) {
        auto route = loadQueueRoute(m_db, conv.tenantId, conv.id);
        auto online = onlineAgents(m_db, m_hub, conv.tenantId);
        auto groups = groupsOf(m_db, conv.tenantId, online);
        std::vector<std::int64_t> candidates;
        // The loop reads groups[i] as the groups of online[i].
        for (std::size_t i = 0; i < online.size(); ++i)
            if (offered(route, groups[i])) candidates.push_back(online[i]);
        // Assigns only when there is exactly one candidate: with none the conversation stays
        // queued, and with two or more the choice is left to the agents. If that agent's identity
        // no longer loads, it also stays queued.
        if (candidates.size() == 1) {
            if (auto agent = loadIdentity(m_db, conv.tenantId, candidates.front())) {
                accept(conv, *agent, true);
                return;
            }
        }
    }
    // Reached only when no automatic assignment happened. The queue audience hears of the new
    // session only on the first transfer, not on a repeated one.
    m_out.toVisitor(conv.id, json::object{{"type", "transfer_result"}, {"status", "waiting"}});
    if (!wasQueued) {
        toQueueAudience(conv,
                        json::object{{"type", "new_session"}, {"session_id", conv.id}, {"customer_name", displayName(conv)}});
    }
}

void Engine::accept(Conversation& conv, const http::Identity& agent, bool automatic) {
    // Nothing here checks the current status; it becomes active whatever it was. The participant
    // upsert turns an existing seat of this agent into the owner seat instead of adding a second
    // one.
    m_db.exec("UPDATE conversations SET status = 'active', owner_id = ?, "
              "accepted_at = strftime('%Y-%m-%dT%H:%M:%S', 'now') WHERE id = ? AND tenant_id = ?",
              agent.userId, conv.id, conv.tenantId);
    m_db.exec("INSERT INTO participants (conversation_id, tenant_id, user_id, role, joined_at) "
              "VALUES (?, ?, ?, 'owner', strftime('%Y-%m-%dT%H:%M:%S', 'now')) "
              "ON CONFLICT(conversation_id, user_id) DO UPDATE SET role = 'owner'",
              conv.id, conv.tenantId, agent.userId);
    conv.status = "active";
    conv.ownerId = agent.userId;
    systemLine(conv, "坐席 " + agent.nickname + " 已接入会话");
    domainEvent(conv, "agent.joined",
                {{"agent_id", agent.userId}, {"agent_name", agent.nickname}, {"automatic", automatic}});
    // Only an automatic hand-out tells the visitor the transfer result and tells the agent the
    // session was assigned.
    if (automatic) m_out.toVisitor(conv.id, json::object{{"type", "transfer_result"}, {"status", "active"}});
    m_out.toVisitor(conv.id, json::object{{"type", "agent_joined"}, {"agent", agent.nickname}});
    if (automatic) {
        m_out.toAgent(conv.tenantId, agent.userId,
                      json::object{{"type", "session_assigned"}, {"session_id", conv.id}, {"auto", true}});
    }
}

void Engine::takeover(Conversation& conv, const http::Identity& admin) {
    // The previous owner's seat is deleted rather than demoted, and the admin's seat is upserted
    // to owner.
    const auto previous = conv.ownerId;
    m_db.exec("UPDATE conversations SET owner_id = ? WHERE id = ? AND tenant_id = ?", admin.userId, conv.id,
              conv.tenantId);
    if (previous) {
        m_db.exec("DELETE FROM participants WHERE conversation_id = ? AND user_id = ?", conv.id, *previous);
    }
    m_db.exec("INSERT INTO participants (conversation_id, tenant_id, user_id, role, joined_at) "
              "VALUES (?, ?, ?, 'owner', strftime('%Y-%m-%dT%H:%M:%S', 'now')) "
              "ON CONFLICT(conversation_id, user_id) DO UPDATE SET role = 'owner'",
              conv.id, conv.tenantId, admin.userId);
    conv.ownerId = admin.userId;
    systemLine(conv, "管理员 " + admin.nickname + " 接管了会话");
    if (previous) {
        m_out.toAgent(conv.tenantId, *previous,
                      json::object{{"type", "session_taken"}, {"session_id", conv.id}, {"by", admin.nickname}});
    }
    // The admin is left out of party_changed. The removed owner, no longer seated, gets
    // session_taken instead.
    partyChanged(conv, admin.userId);
    m_out.toVisitor(conv.id, json::object{{"type", "agent_joined"}, {"agent", admin.nickname}});
}

namespace {
// Each seat keeps its conversation's end time: the workbench reads an agent's closed conversations
// from its own seats, newest end first.
void endSeats(store::Connection& db, const Conversation& conv) {
    // Copies ended_at from the conversation row, so it must run after the update that sets that
    // column.
    db.exec("UPDATE participants SET ended_at = (SELECT c.ended_at FROM conversations c "
            "WHERE c.id = participants.conversation_id) WHERE conversation_id = ? AND tenant_id = ?",
            conv.id, conv.tenantId);
}
} // namespace

void Engine::close(Conversation& conv, const http::Identity& agent, const std::string& summary) {
    // The status before closing chooses the audience: for a queued conversation the queue audience
    // is told, otherwise the seated agents except the one closing it.
    const std::string before = conv.status;
    m_db.exec("UPDATE conversations SET status = 'closed', ended_at = strftime('%Y-%m-%dT%H:%M:%S', 'now'), "
              "closed_by = ?, summary = ? WHERE id = ? AND tenant_id = ?",
              agent.nickname, summary, conv.id, conv.tenantId);
    endSeats(m_db, conv);
    systemLine(conv, "坐席 " + agent.nickname + " 结束了会话");
    domainEvent(conv, "session.closed", {{"closed_by", "agent"}, {"agent_name", agent.nickname}, {"summary", summary}});
    json::object e{{"type", "session_closed"}, {"session_id", conv.id}, {"by", agent.nickname}};
    if (before == "waiting") {
        toQueueAudience(conv, e);
    } else {
        m_out.toAgents(conv.tenantId, seatedUserIds(m_db, conv.tenantId, conv.id), e, agent.userId);
    }
    conv.status = "closed";
    m_out.toVisitor(conv.id, json::object{{"type", "agent_ended"}});
}

void Engine::visitorEnd(Conversation& conv) {
    // Ending an already closed conversation writes nothing and only repeats the closed notice to
    // the visitor.
    if (conv.status == "closed") {
        m_out.toVisitor(conv.id, json::object{{"type", "session_closed"}});
        return;
    }
    const std::string before = conv.status;
    m_db.exec("UPDATE conversations SET status = 'closed', ended_at = strftime('%Y-%m-%dT%H:%M:%S', 'now'), "
              "closed_by = 'customer' WHERE id = ? AND tenant_id = ?",
              conv.id, conv.tenantId);
    endSeats(m_db, conv);
    systemLine(conv, "客户结束了会话");
    domainEvent(conv, "session.closed", {{"closed_by", "customer"}});
    json::object e{{"type", "session_closed"}, {"session_id", conv.id}, {"by", displayName(conv)}};
    // Agents are notified only for waiting or active conversations, so a visitor ending while the
    // bot answers tells no agent.
    if (before == "waiting") toQueueAudience(conv, e);
    if (before == "active") m_out.toAgents(conv.tenantId, seatedUserIds(m_db, conv.tenantId, conv.id), e);
    conv.status = "closed";
    m_out.toVisitor(conv.id, json::object{{"type", "session_closed"}});
}

bool Engine::idleClose(Conversation& conv, const std::string& at) {
    const std::string before = conv.status;
    if (before != "waiting" && before != "active") return false;
    // The status guard makes this a compare-and-set: if another writer changed the status after it
    // was loaded, no row changes and nothing is announced. For example, a conversation loaded as
    // waiting but accepted meanwhile matches no row, and false is returned.
    if (m_db.exec("UPDATE conversations SET status = 'closed', ended_at = ?, closed_by = 'system' "
                  "WHERE id = ? AND tenant_id = ? AND status = ?",
                  at, conv.id, conv.tenantId, before) == 0)
        return false;
    endSeats(m_db, conv);
    systemLine(conv, "会话长时间无新消息，已自动结束");
    domainEvent(conv, "session.closed", {{"closed_by", "system"}});
    json::object e{{"type", "session_closed"}, {"session_id", conv.id}, {"by", "system"}};
    if (before == "waiting") toQueueAudience(conv, e);
    else m_out.toAgents(conv.tenantId, seatedUserIds(m_db, conv.tenantId, conv.id), e);
    conv.status = "closed";
    m_out.toVisitor(conv.id, json::object{{"type", "session_closed"}});
    return true;
}

int Engine::acceptBacklog(std::int64_t tenantId, int limit) {
    auto settings = tenantSettings(m_db, tenantId);
    if (!settingOn(settings, "auto_accept_single_agent")) return 0;
    auto online = onlineAgents(m_db, m_hub, tenantId);
    if (online.empty()) return 0;
    auto groups = groupsOf(m_db, tenantId, online);
    // Each queued conversation (oldest first) whose only online candidate is one agent goes to that
    // agent, up to `limit` active conversations each.
    std::vector<std::string> queued;
    // The queue ids, at most kBacklogScan of them, are read in full before the loop below changes
    // any row.
    auto st = m_db.prepare("SELECT id FROM conversations WHERE tenant_id = ? AND status = 'waiting' "
                           "ORDER BY queued_at, id LIMIT ?");
    st.bindAll(tenantId, kBacklogScan);
    while (st.step()) queued.push_back(st.text(0));
    // Filled per online agent the first time that agent is the sole candidate, then kept for the
    // rest of the call. The active count rises with each hand-out, so the limit holds within this
    // call.
    std::vector<std::optional<std::int64_t>> active(online.size());
    std::vector<std::optional<http::Identity>> identities(online.size());
    int handed = 0;
    for (const auto& id : queued) {
        auto route = loadQueueRoute(m_db, tenantId, id);
        std::optional<std::size_t> only;
        bool several = false;
        // Stops at the second offered agent: several becomes true when a match is found while only
        // is already set. For example, with agents A and C offered, only becomes A, then at C
        // several becomes true and the conversation is skipped.
        for (std::size_t i = 0; i < online.size() && !several; ++i) {
            if (!offered(route, groups[i])) continue;
            several = only.has_value();
            only = i;
        }
        if (!only || several) continue;
        const auto at = *only;
        if (!active[at]) {
            active[at] = m_db.scalarInt("SELECT COUNT(*) FROM conversations WHERE tenant_id = ? AND status = 'active' "
                                        "AND owner_id = ?",
                                        tenantId, online[at])
                             .value_or(0);
            identities[at] = loadIdentity(m_db, tenantId, online[at]);
        }
        // An agent whose identity did not load, or who already holds limit active conversations
        // (say 20 of 20), is skipped, and the next queued conversation is tried.
        if (!identities[at] || *active[at] >= limit) continue;
        auto conv = findConversation(m_db, tenantId, id);
        // Reloaded because the id list may be stale; a conversation no longer waiting is left
        // alone.
        if (!conv || conv->status != "waiting") continue;
        accept(*conv, *identities[at], true);
        *active[at] += 1;
        ++handed;
    }
    return handed;
}

bool Engine::rate(Conversation& conv, std::int64_t star, const std::string& note, std::string& detail) {
    // Both checks run before any write. The note's 120-character limit counts UTF-8 characters,
    // not bytes.
    if (star < 1 || star > 5) {
        detail = "评分须为 1 到 5 星";
        return false;
    }
    if (providers::utf8Length(note) > 120) {
        detail = "评价内容最多 120 字";
        return false;
    }
    // One rating per conversation: the condition makes a second one change nothing.
    int changed = m_db.exec("UPDATE conversations SET rating = ?, rating_note = ? "
                            "WHERE id = ? AND tenant_id = ? AND rating IS NULL",
                            star, note, conv.id, conv.tenantId);
    if (changed == 0) {
        detail = "您已评价过本次会话";
        return false;
    }
    conv.rating = star;
    domainEvent(conv, "csat.submitted", {{"star", star}, {"note", note}});
    // Seated agents get only a message_update signal, not the rating itself.
    m_out.toVisitor(conv.id, json::object{{"type", "rate_ok"}, {"star", star}});
    json::object e{{"type", "message_update"}, {"session_id", conv.id}};
    m_out.toAgents(conv.tenantId, seatedUserIds(m_db, conv.tenantId, conv.id), e);
    return true;
}

void Engine::visitorTyping(const Conversation& conv, bool typing) {
    // Typing and read notices reach agents only while the conversation is active; queued or bot
    // conversations drop them.
    if (conv.status != "active") return;
    json::object e{{"type", "typing"}, {"session_id", conv.id}, {"typing", typing}};
    m_out.toAgents(conv.tenantId, seatedUserIds(m_db, conv.tenantId, conv.id), e);
}

void Engine::visitorRead(const Conversation& conv) {
    if (conv.status != "active") return;
    json::object e{{"type", "read"}, {"session_id", conv.id}};
    m_out.toAgents(conv.tenantId, seatedUserIds(m_db, conv.tenantId, conv.id), e);
}

void Engine::agentMessage(Conversation& conv, const http::Identity& agent, const NewMessage& msg) {
    // Stored and quality-inspected like a visitor message; then the sending agent's own unread
    // marks are cleared.
    const auto messageId = appendMessage(m_db, conv, msg);
    quality::inspectMessage(m_db, m_out, conv, messageId, msg);
    domainEvent(conv, "agent.replied",
                {{"message_id", messageId}, {"content", msg.content}, {"media_type", msg.mediaType},
                 {"agent_id", agent.userId}, {"agent_name", agent.nickname}});
    markReadByAgent(m_db, conv.id, agent.userId);
    // Only text replies are noted as agent answers; attachments are skipped.
    if (msg.mediaUrl.empty()) knowledge::noteAgentAnswer(m_db, conv.tenantId, conv.id, msg.content);
    m_out.toVisitor(conv.id, visitorMessageFrame(msg, false));
    json::object e{{"type", "message"},
                   {"session_id", conv.id},
                   {"sender", msg.sender},
                   {"content", msg.content},
                   {"agent_name", agent.nickname}};
    // No exceptUser is passed here, so the sending agent is among the addressees.
    m_out.toAgents(conv.tenantId, seatedUserIds(m_db, conv.tenantId, conv.id), e);
}

void Engine::agentRead(const Conversation& conv, std::int64_t userId) {
    // The visitor hears of a read only when something was unread, the conversation is active and
    // the reader holds a seat. Otherwise the reader's marks are cleared without a notice.
    bool hadUnread = markReadByAgent(m_db, conv.id, userId);
    if (!hadUnread || conv.status != "active") return;
    auto seated = seatedUserIds(m_db, conv.tenantId, conv.id);
    if (std::find(seated.begin(), seated.end(), userId) != seated.end()) {
        m_out.toVisitor(conv.id, json::object{{"type", "read"}});
    }
}

} // namespace qvo::conversation

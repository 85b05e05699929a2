// Workbench calls: the conversation list and its badges, history, accept, take over, proactive
// invitation, close, recommendation, the agent's status, and sending messages.
#include "agent/access.h"
#include "commerce/products.h"
#include "crm/customers.h"
#include "crm/translation.h"
#include "agent/list_sections.h"
#include "conversation/domain.h"
#include "conversation/upload_store.h"
#include "providers/speech.h"
#include "registry.h"

#include <set>
#include <sstream>
#include <vector>

namespace qvo::conversation {
namespace json = boost::json;
using http::Access;
using http::RequestContext;
using http::Verb;

namespace {

// Ids one badge request may name: far above any list the workbench shows.
constexpr std::size_t kBriefIdsMax = 10000;

// workbenchListAnswer has already chosen between the compressed form and plain text for the coding
// the client prefers; the body is sent as it comes.
http::Response listSessions(RequestContext& ctx) {
    // The answer is written as text straight from the rows: waiting, then active, then the last closed.
    // It leaves compressed here (once per reused list) rather than per request in the HTTP layer.
    auto answer = workbenchListAnswer(ctx.db(), ctx.identity(), http::preferredCoding(ctx.request));
    auto response = http::raw(std::move(answer.body), "application/json; charset=utf-8");
    // The marker names the coding the body is already in; a plain body goes out without it.
    if (answer.coding != http::ContentCoding::identity) http::markCompressed(response, answer.coding);
    return response;
}

// The ids of a badge request: the JSON array `ids` of a POST body, or the comma-separated query
// parameter `ids` of a GET; duplicates and empty ids dropped.
std::vector<std::string> briefIds(RequestContext& ctx) {
    // ids keeps first-seen order while seen drops repeats: the query "a,,b,a" gives ["a", "b"].
    std::vector<std::string> ids;
    std::set<std::string> seen;
    auto add = [&](std::string id) {
        if (!id.empty() && seen.insert(id).second) ids.push_back(std::move(id));
    };
    // On POST a single non-string element refuses the whole request with 400.
    if (ctx.request.method() == Verb::post) {
        const auto* list = ctx.bodyObject().if_contains("ids");
        if (!list || !list->is_array()) http::badRequest("ids 须为会话编号数组");
        for (const auto& id : list->get_array()) {
            if (!id.is_string()) http::badRequest("ids 须为会话编号数组");
            add(std::string(id.get_string()));
        }
    } else {
        // A missing ids parameter reads as empty text and yields an empty list, which is answered,
        // not refused.
        std::stringstream text(ctx.queryParam("ids").value_or(""));
        std::string id;
        while (std::getline(text, id, ',')) add(id);
    }
    // The cap counts ids after duplicates are dropped, so many repeats of one id pass.
    if (ids.size() > kBriefIdsMax) http::badRequest("一次最多查询 " + std::to_string(kBriefIdsMax) + " 个会话");
    return ids;
}

// Badges come from the unified customer of each conversation, so a visitor known through another channel
// or identity shows as the returning customer they are.
http::Response sessionsBrief(RequestContext& ctx) {
    const auto ids = briefIds(ctx);
    return http::json(json::object{{"items", crm::customerBriefs(ctx.db(), ctx.tenantId(), ids)}});
}

// Reads one conversation with its tracking columns, then its messages and members, and last
// records that the caller read it.
http::Response history(RequestContext& ctx) {
    auto& db = ctx.db();
    const auto& me = ctx.identity();
    const std::string id = ctx.pathParam("id");
    // The caller's user id binds first, to the placeholder inside kConversationColumns, ahead of
    // the conversation id and the tenant.
    auto row = db.queryOneJson(std::string("SELECT ") + kConversationColumns +
                                   ", c.landing_page, c.referer, c.utm_source, c.utm_medium, c.utm_campaign, c.ip, c.user_agent "
                                   "FROM conversations c WHERE c.id = ? AND c.tenant_id = ?",
                               me.userId, id, me.tenantId);
    // An id of another tenant finds no row and answers 404 before any role check.
    if (!row) http::notFound("会话不存在");
    // Only agents are limited to their workbench list; administrators read any conversation of
    // their tenant.
    if (me.role == "agent" && !inAgentsList(db, me, id)) http::forbidden("该会话不在你的会话列表中");
    json::object answer;
    answer["session"] = conversationRecord(*row);
    answer["rating"] = row->at("rating");
    answer["rating_note"] = row->at("rating_note");
    answer["messages"] = conversationMessages(db, me.tenantId, id);
    json::object track;
    for (auto key : {"landing_page", "referer", "utm_source", "utm_medium", "utm_campaign", "ip", "user_agent"})
        track[key] = row->at(key);
    answer["track"] = std::move(track);
    answer["members"] = membersJson(members(db, me.tenantId, id), connectedAgents(db, ctx.services.hub, me.tenantId));
    // Opening the history reads the conversation; the visitor hears of it when this agent is seated.
    runChange(db, ctx.services, [&](store::Connection& c, Outbox& out) {
        auto conv = findConversation(c, me.tenantId, id);
        if (conv) Engine(c, ctx.services.hub, out).agentRead(*conv, me.userId);
    });
    return http::json(answer);
}

// The status and access checks run inside the change on the row as read there, so a conversation
// someone else accepted first reads as not waiting and gets 409.
http::Response acceptSession(RequestContext& ctx) {
    const auto& me = ctx.identity();
    const std::string id = ctx.requireString("session_id");
    runChange(ctx.db(), ctx.services, [&](store::Connection& c, Outbox& out) {
        auto conv = requireConversation(c, me.tenantId, id);
        if (conv.status != "waiting") http::conflict("会话已被接入或已结束");
        // mayAccept decides from the tenant, conversation, user and role; a refusal is 403, not
        // 409.
        if (!mayAccept(c, me.tenantId, conv.id, me.userId, me.role))
            http::forbidden("该会话仅限本渠道指定分组的坐席接入");
        Engine(c, ctx.services.hub, out).accept(conv, me, false);
    });
    return http::ok();
}

// Reachable by administrators only; a conversation not active, or one the caller already owns,
// gets 409, and the rest is left to the engine.
http::Response takeoverSession(RequestContext& ctx) {
    const auto& me = ctx.identity();
    const std::string id = ctx.requireString("session_id");
    runChange(ctx.db(), ctx.services, [&](store::Connection& c, Outbox& out) {
        auto conv = requireConversation(c, me.tenantId, id);
        if (conv.status != "active") http::conflict("只能接管进行中的会话");
        if (conv.ownerId && *conv.ownerId == me.userId) http::conflict("您已是该会话的接待坐席");
        Engine(c, ctx.services.hub, out).takeover(conv, me);
    });
    return http::ok();
}

// Text is limited to 5000 characters; a link, a stored upload or a product card may join it; a
// message with none of text, media or card is refused.
NewMessage agentMessageFrom(RequestContext& ctx, store::Connection& db, const http::Identity& me) {
    NewMessage m;
    m.sender = "agent";
    m.agentId = me.userId;
    m.agentName = me.nickname;
    m.content = ctx.optString("content").value_or("");
    if (providers::utf8Length(m.content) > 5000) http::badRequest("消息过长（最多 5000 字）");
    const std::string mediaType = ctx.optString("media_type").value_or("");
    const std::string mediaUrl = ctx.optString("media_url").value_or("");
    if (mediaType == "link") {
        if (!(mediaUrl.starts_with("http://") || mediaUrl.starts_with("https://")) || mediaUrl.size() > 2048) {
            http::badRequest("链接地址须以 http:// 或 https:// 开头");
        }
        m.mediaType = "link";
        m.mediaUrl = mediaUrl;
        m.fileName = cleanFileName(ctx.optString("file_name").value_or(mediaUrl));
        if (m.content.empty()) m.content = "链接";
    } else if (!mediaType.empty() || !mediaUrl.empty()) {
        // Any other media must name an upload already stored; its type, URL and size come from
        // that record, not from the request.
        auto upload = findUploadByUrl(db, mediaUrl);
        // Files another tenant's staff uploaded never travel into this tenant's conversations.
        if (!upload || (upload->tenantId && *upload->tenantId != me.tenantId)) {
            http::badRequest("文件不存在或已失效，请重新上传");
        }
        m.mediaType = upload->mediaType;
        m.mediaUrl = upload->url;
        auto name = ctx.optString("file_name").value_or("");
        m.fileName = name.empty() ? upload->fileName : cleanFileName(name);
        m.fileSize = upload->size;
    }
    // A product card names a product of the tenant's catalogue; the card is copied into the message, so
    // later edits of the product leave sent messages as they were.
    if (auto* card = ctx.bodyObject().if_contains("card_product_id");
        card && !card->is_null() && !(card->is_string() && card->as_string().empty()) &&
        !(card->is_int64() && card->as_int64() == 0)) {
        std::int64_t productId = 0;
        if (card->is_int64()) productId = card->as_int64();
        else if (card->is_string()) productId = std::atoll(std::string(card->as_string()).c_str());
        auto remark = ctx.optString("card_remark").value_or("");
        if (providers::utf8Length(remark) > 120) http::badRequest("卡片备注最多 120 字");
        auto found = commerce::productCard(db, me.tenantId, productId, remark);
        if (!found) http::notFound("商品不存在或已下架");
        m.card = boost::json::serialize(*found);
        // A card drops any link or upload named with it; the text stays.
        m.mediaType.clear();
        m.mediaUrl.clear();
    }
    // Whitespace-only text counts as none, so " \n" with no media or card is refused below.
    if (m.content.find_first_not_of(" \t\r\n") == std::string::npos) m.content.clear();
    if (m.content.empty() && m.mediaUrl.empty() && m.card.empty()) http::badRequest("消息内容不能为空");
    return m;
}

http::Response sendMessage(RequestContext& ctx) {
    const auto& me = ctx.identity();
    const std::string id = ctx.requireString("session_id");
    // With live translation on, the visitor gets the translation and the history keeps what was typed.
    // The model is asked before the change, outside its transaction.
    auto translated = crm::translatedReply(ctx.services, ctx.db(), me.tenantId, id, ctx.optString("content").value_or(""));
    runChange(ctx.db(), ctx.services, [&](store::Connection& c, Outbox& out) {
        auto conv = requireConversation(c, me.tenantId, id);
        if (conv.status != "active") http::conflict("会话未在进行中，无法发送消息");
        if (!isSeated(c, conv, me.userId)) http::forbidden("您不在该会话的接待席上，请先加入协作");
        auto msg = agentMessageFrom(ctx, c, me);
        // Messages with a media URL keep their text; card messages, whose media was cleared, do
        // get the translation.
        if (translated && msg.mediaUrl.empty()) {
            msg.contentOriginal = msg.content;
            msg.content = *translated;
        }
        Engine(c, ctx.services.hub, out).agentMessage(conv, me, msg);
    });
    return http::ok();
}

// Closed is 409; on a waiting conversation any staff member may write, on an active one only an
// administrator or a seated agent.
http::Response inviteVisitor(RequestContext& ctx) {
    const auto& me = ctx.identity();
    const std::string id = ctx.requireString("session_id");
    const std::string content = ctx.requireString("content");
    if (providers::utf8Length(content) > 2000) http::badRequest("消息过长（最多 2000 字）");
    runChange(ctx.db(), ctx.services, [&](store::Connection& c, Outbox& out) {
        auto conv = requireConversation(c, me.tenantId, id);
        if (conv.status == "closed") http::conflict("会话已结束");
        if (conv.status == "active" && me.role != "admin" && !isSeated(c, conv, me.userId)) {
            http::forbidden("该会话由其他坐席接待中");
        }
        // Plain text only: media and cards are not taken from this request.
        NewMessage m;
        m.sender = "agent";
        m.agentId = me.userId;
        m.agentName = me.nickname;
        m.content = content;
        Engine(c, ctx.services.hub, out).agentMessage(conv, me, m);
    });
    return http::ok();
}

// Closing follows the inviting rule: closed is 409, any staff may close a waiting conversation,
// and an active one needs an administrator or a seat; the summary is handed to the engine.
http::Response closeSession(RequestContext& ctx) {
    const auto& me = ctx.identity();
    const std::string id = ctx.requireString("session_id");
    const std::string summary = ctx.optString("summary").value_or("");
    if (providers::utf8Length(summary) > 600) http::badRequest("会话小结最多 500 字");
    runChange(ctx.db(), ctx.services, [&](store::Connection& c, Outbox& out) {
        auto conv = requireConversation(c, me.tenantId, id);
        if (conv.status == "closed") http::conflict("会话已结束");
        if (conv.status == "active" && me.role != "admin" && !isSeated(c, conv, me.userId)) {
            http::forbidden("只有接待该会话的坐席可以结束会话");
        }
        Engine(c, ctx.services.hub, out).close(conv, me, summary);
    });
    return http::ok();
}

// The recommendation among the queued conversations the caller may take: the channel's priority first,
// then those whose labels (source, channel, the customer's words) hit one of the caller's skills, then
// the longest wait.
http::Response queueNext(RequestContext& ctx) {
    const auto& me = ctx.identity();
    // Both SQL texts are built once. Their placeholders are the tenant, then, for agents, the user
    // in kOfferedSql, then the user in kSkillMatchSql.
    static const std::string offeredOnly = std::string(" AND ") + kOfferedSql;
    // Each key breaks ties of the one before: a conversation without a channel counts as priority
    // 0, and rowid settles two queued at the same moment.
    static const std::string order = std::string(" ORDER BY COALESCE(ch.priority, 0) DESC, ") + kSkillMatchSql +
                                     " DESC, c.queued_at ASC, c.rowid ASC LIMIT 1";
    static const std::string base =
        "SELECT c.id FROM conversations c LEFT JOIN channels ch ON ch.id = c.channel_id AND ch.tenant_id = c.tenant_id "
        "WHERE c.tenant_id = ? AND c.status = 'waiting'";
    static const std::string forAdmin = base + order;
    static const std::string forAgent = base + offeredOnly + order;
    auto id = me.role == "admin" ? ctx.db().scalarText(forAdmin, me.tenantId, me.userId)
                                 : ctx.db().scalarText(forAgent, me.tenantId, me.userId, me.userId);
    // With no candidate, session_id is an empty string rather than a 404.
    return http::json(json::object{{"session_id", id.value_or("")}});
}

// Reports the stored status, its label, and how many active conversations of the tenant have any
// participant row for the caller.
http::Response getStatus(RequestContext& ctx) {
    auto& db = ctx.db();
    const auto& me = ctx.identity();
    const std::string status = agentStatus(db, me.userId);
    auto active = db.scalarInt("SELECT COUNT(*) FROM conversations c WHERE c.tenant_id = ? AND c.status = 'active' "
                               "AND EXISTS (SELECT 1 FROM participants p WHERE p.conversation_id = c.id AND p.user_id = ?)",
                               me.tenantId, me.userId)
                      .value_or(0);
    return http::json(json::object{{"status", status}, {"label", agentStatusLabel(status)}, {"active_sessions", active}});
}

http::Response setStatus(RequestContext& ctx) {
    const auto& me = ctx.identity();
    const std::string status = ctx.requireString("status");
    // Only statuses listed in kAgentStatuses are stored; anything else is 400 before the write.
    if (std::find(kAgentStatuses.begin(), kAgentStatuses.end(), status) == kAgentStatuses.end()) {
        http::badRequest("未知的坐席状态");
    }
    // One row per user: the upsert on user_id replaces status and timestamp, and the database's
    // clock sets the time.
    ctx.db().exec("INSERT INTO agent_status (user_id, tenant_id, status, updated_at) "
                  "VALUES (?, ?, ?, strftime('%Y-%m-%dT%H:%M:%S', 'now')) "
                  "ON CONFLICT(user_id) DO UPDATE SET status = excluded.status, updated_at = excluded.updated_at",
                  me.userId, me.tenantId, status);
    // Going online does what the workbench socket does on opening: acceptBacklog runs for the
    // tenant with kBacklogActiveLimit.
    if (status == "online") {
        runChange(ctx.db(), ctx.services, [&](store::Connection& c, Outbox& out) {
            Engine(c, ctx.services.hub, out).acceptBacklog(me.tenantId, kBacklogActiveLimit);
        });
    }
    // Answers with the status as now stored, through getStatus.
    return getStatus(ctx);
}

} // namespace

// Every route needs an agent or administrator, except takeover, which is for administrators only;
// the badge call reaches one handler by GET and by POST.
void registerAgentRoutes(Registry& registry, const EngineStatePtr&) {
    const auto staff = Access::roles({"agent", "admin"});
    registry.addRoutes({
        {Verb::get, "/api/agent/sessions", staff, listSessions, "conversations of the workbench (all tabs)"},
        {Verb::get, "/api/agent/sessions-brief", staff, sessionsBrief, "customer badges, ids in the query"},
        {Verb::post, "/api/agent/sessions-brief", staff, sessionsBrief, "customer badges, ids in the body (any count)"},
        {Verb::get, "/api/agent/sessions/{id}/history", staff, history, "messages, track and members; marks read"},
        {Verb::post, "/api/agent/accept", staff, acceptSession, "accept a queued conversation"},
        {Verb::post, "/api/agent/takeover", Access::roles({"admin"}), takeoverSession, "take over an active conversation"},
        {Verb::post, "/api/agent/invite", staff, inviteVisitor, "proactive message to the visitor"},
        {Verb::post, "/api/agent/close", staff, closeSession, "close with a summary"},
        {Verb::post, "/api/agent/queue/next", staff, queueNext, "recommended next queued conversation"},
        {Verb::get, "/api/agent/status", staff, getStatus, "the agent's status and active conversation count"},
        {Verb::post, "/api/agent/status", staff, setStatus, "set the agent's status"},
        {Verb::post, "/api/agent/message", staff, sendMessage, "send a text or media message"},
    });
}

} // namespace qvo::conversation

// Reply aids of the workbench: suggestions (knowledge entries, quick replies, the model) and live
// translation (languages, the per-conversation switch, translating a text).
#include "admin/fields.h"
#include "crm/access.h"
#include "quickreplies/variables.h"
#include "crm/routes.h"
#include "crm/translation.h"
#include "knowledge/request_fields.h"
#include "knowledge/retrieval.h"
#include "providers/language_model.h"
#include "services.h"

#include <algorithm>

namespace qvo::crm {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// kStaff limits the routes to agents and admins. The other constants set the lowest knowledge
// score shown, the cap on suggestions, and the longest wait for the model.
const Access kStaff = Access::roles({"agent", "admin"});
constexpr double kKnowledgeFloor = 0.2;
constexpr std::size_t kMaxSuggestions = 5;
constexpr long long kSuggestTimeoutMs = 8000;

// The model's proposal for the agent's next reply, from the conversation's latest messages.
std::optional<std::string> modelSuggestion(Services& services, store::Connection& db, std::int64_t tenantId,
                                           const std::string& sessionId, const std::string& typed) {
    // A tenant with no model endpoint gets no model suggestion.
    auto endpoint = providers::modelEndpointFor(db, services, tenantId);
    if (!endpoint) return std::nullopt;
    std::vector<providers::ChatMessage> prompt{
        {"system", "你是客服坐席的助手。根据对话，为坐席写一条简洁、礼貌、可直接发送给客户的回复，只输出回复内容。"}};
    // The latest 8 non-empty messages arrive newest first and are reversed into chronological
    // order. Customer messages take the user role, and agent and ai messages take the assistant
    // role.
    auto st = db.prepare("SELECT sender, content FROM messages WHERE conversation_id = ? AND tenant_id = ? AND "
                         "sender IN ('customer', 'agent', 'ai') AND content <> '' ORDER BY id DESC LIMIT 8");
    st.bindAll(sessionId, tenantId);
    std::vector<providers::ChatMessage> history;
    while (st.step()) history.push_back({st.text(0) == "customer" ? "user" : "assistant", st.text(1)});
    std::reverse(history.begin(), history.end());
    prompt.insert(prompt.end(), history.begin(), history.end());
    if (!typed.empty()) prompt.push_back({"user", "（坐席已写的开头，请在此基础上完善）" + typed});
    // A prompt holding only the system message has no conversation to answer, so the model is not
    // called.
    if (prompt.size() == 1) return std::nullopt;
    providers::OpenAiCompatibleModel model(services.outbound, *endpoint);
    // The wait is the smaller of the configured model timeout and 8000 ms.
    auto reply = model.complete(prompt, std::chrono::milliseconds(std::min(services.config.llmTimeoutMs, kSuggestTimeoutMs)));
    if (!reply.ok || reply.text.empty()) return std::nullopt;
    return reply.text;
}

// Suggestions are gathered in a fixed order: knowledge entries, then quick replies, then the
// model. add caps the list at kMaxSuggestions, so later sources are dropped once it is full.
Response suggest(RequestContext& ctx) {
    const auto sid = ctx.requireString("session_id");
    requireReadableSession(ctx, sid);
    auto& db = ctx.db();
    const auto t = ctx.tenantId();
    // The agent's text is trimmed, then cut to its first 500 bytes.
    const auto typed = admin::trimmed(ctx.optString("text").value_or("")).substr(0, 500);
    // With nothing typed, suggest answers to the visitor's last message.
    const auto question =
        typed.empty() ? db.scalarText("SELECT content FROM messages WHERE conversation_id = ? AND tenant_id = ? AND "
                                      "sender = 'customer' AND content <> '' ORDER BY id DESC LIMIT 1",
                                      sid, t)
                            .value_or("")
                      : typed;
    const auto customer = db.scalarText("SELECT customer_name FROM conversations WHERE id = ? AND tenant_id = ?", sid, t)
                              .value_or("");
    json::array items;
    std::vector<std::string> seen;
    // Variables are filled in before the empty and duplicate checks, so two sources that produce
    // the same final text show it only once.
    auto add = [&](std::string text, const char* source) {
        text = quickreplies::fillVariables(std::move(text), customer, ctx.identity().nickname);
        if (text.empty() || items.size() >= kMaxSuggestions) return;
        if (std::find(seen.begin(), seen.end(), text) != seen.end()) return;
        seen.push_back(text);
        items.push_back(json::object{{"text", text}, {"source", source}});
    };
    if (!question.empty()) {
        // At most the top 2 knowledge matches are offered, and only those scoring at least
        // kKnowledgeFloor.
        for (const auto& m : knowledge::indexFor(db, t)->rank(question, {}, 2))
            if (m.score >= kKnowledgeFloor) add(m.answer, "kb");
    }
    if (!typed.empty()) {
        // Quick replies are searched only when something was typed. The first 64 bytes form a
        // contains-pattern matched case-insensitively against title or content, and the 2 most
        // used replies are taken.
        const auto like = knowledge::containsPattern(typed.substr(0, 64));
        auto st = db.prepare("SELECT content FROM quick_replies WHERE tenant_id = ? AND active = 1 AND "
                             "(LOWER(title) LIKE LOWER(?) ESCAPE '\\' OR LOWER(content) LIKE LOWER(?) ESCAPE '\\') "
                             "ORDER BY usage_count DESC, id LIMIT 2");
        st.bindAll(t, like, like);
        while (st.step()) add(st.text(0), "quick");
    }
    // The model is asked only when there is a question, either typed or the visitor's last
    // message.
    if (!question.empty())
        if (auto ai = modelSuggestion(ctx.services, db, t, sid, typed)) add(*ai, "ai");
    return http::json(json::object{{"items", std::move(items)}});
}

Response langs(RequestContext&) { return items(languageList()); }

Response status(RequestContext& ctx) {
    // A missing session_id becomes an empty string, and requireReadableSession then decides on it.
    const auto sid = ctx.queryParam("session_id").value_or("");
    requireReadableSession(ctx, sid);
    auto s = translationState(ctx.db(), ctx.tenantId(), sid);
    return http::json(json::object{{"enabled", s.enabled}, {"lang", s.lang}});
}

// lang defaults to en, and an unsupported code answers 400 showing at most its first 16 bytes. The
// switch is upserted per conversation, so each conversation keeps one setting.
Response toggle(RequestContext& ctx) {
    const auto sid = ctx.requireString("session_id");
    requireReadableSession(ctx, sid);
    const bool enabled = ctx.optBool("enabled", false);
    auto lang = ctx.optString("lang").value_or("");
    if (lang.empty()) lang = "en";
    if (!languageName(lang)) badRequest("不支持的语种：" + lang.substr(0, 16));
    ctx.db().exec("INSERT INTO conversation_translation (conversation_id, tenant_id, enabled, lang) VALUES (?, ?, ?, ?) "
                  "ON CONFLICT (conversation_id) DO UPDATE SET enabled = excluded.enabled, lang = excluded.lang",
                  sid, ctx.tenantId(), enabled, lang);
    return http::json(json::object{{"enabled", enabled}, {"lang", lang}});
}

// The text is limited to 4000 by checkLength, and the target defaults to zh. An unsupported
// language answers 400, and any other translation failure answers 503 with its error.
Response translate(RequestContext& ctx) {
    const auto text = ctx.requireString("text");
    admin::checkLength(text, 4000, "待翻译文本");
    auto target = ctx.optString("target").value_or("zh");
    auto out = translateText(ctx.services, ctx.db(), ctx.tenantId(), text, target);
    if (!out.ok) throw HttpError(out.error == "不支持的语种" ? 400 : 503, out.error);
    return http::json(json::object{{"translated", out.text}});
}

} // namespace

// Every route is registered under the same kStaff access as the handlers above.
std::vector<Route> replyAidRoutes() {
    return {
        {Verb::post, "/api/agent/suggest", kStaff, suggest, "reply suggestions {text, session_id} → {items}"},
        {Verb::get, "/api/agent/translate/langs", kStaff, langs, "languages offered for live translation"},
        {Verb::get, "/api/agent/translate/status", kStaff, status, "translation switch of a conversation"},
        {Verb::post, "/api/agent/translate/toggle", kStaff, toggle, "switch translation {session_id, enabled, lang}"},
        {Verb::post, "/api/agent/translate", kStaff, translate, "translate a text {text, target} → {translated}"},
    };
}

} // namespace qvo::crm

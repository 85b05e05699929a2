/*
 * Decides who may take a queued conversation and which skill tags describe it. decideQueueRoute
 * gathers the channel's active groups, plus tags from the source, the channel, and skill words in
 * the hand-over text and recent customer messages. storeQueueRoute replaces the stored rows,
 * noteQueuedText adds words from later messages, and loadQueueRoute reads them back. offered,
 * mayAccept and queueAudience apply the group restriction in C++, and the SQL fragments apply it
 * inside other queries.
 */
#include "conversation/queue_routing.h"

#include "conversation/channel_routing.h"
#include "store/database.h"

#include <boost/json.hpp>

#include <algorithm>
#include <array>
#include <set>

namespace qvo::conversation {
namespace json = boost::json;

// SQL condition on a conversation aliased c, with one placeholder for the user id. It is true when
// the conversation has no group rows or the user's group is among them, the same rule as offered.
const char* const kOfferedSql =
    "(NOT EXISTS (SELECT 1 FROM queue_groups qg WHERE qg.conversation_id = c.id AND qg.tenant_id = c.tenant_id) "
    "OR EXISTS (SELECT 1 FROM queue_groups qg JOIN users qu ON qu.group_id = qg.group_id AND qu.tenant_id = qg.tenant_id "
    "WHERE qg.conversation_id = c.id AND qg.tenant_id = c.tenant_id AND qu.id = ?))";

// Yields 1 when any tag of conversation c equals one of the user's skills lower-cased, else 0,
// with one placeholder for the user id. It relies on tags being stored lower-cased.
const char* const kSkillMatchSql =
    "(CASE WHEN EXISTS (SELECT 1 FROM queue_tags qt JOIN agent_skills qs ON qs.tenant_id = qt.tenant_id "
    "AND LOWER(qs.skill) = qt.tag WHERE qt.conversation_id = c.id AND qt.tenant_id = c.tenant_id AND qs.user_id = ?) "
    "THEN 1 ELSE 0 END)";

namespace {

// Source codes and channel kinds: as skills they name where a conversation came from.
constexpr std::array<std::string_view, 16> kChannelCodes = {
    "web",   "wechat", "wechat_mp", "miniapp", "miniapp_douyin", "miniapp_alipay", "douyin", "wecom",
    "whatsapp", "facebook", "line", "email",  "api",     "ecommerce",      "shop",           "sms"};

// Longer tags are dropped, not shortened.
constexpr std::size_t kMaxTagBytes = 120;
// Customer messages read for skill words when the conversation is queued.
constexpr int kMessagesRead = 30;

// Only A to Z change; other bytes, including UTF-8 sequences, pass unchanged, so text and skills
// are folded the same way.
std::string lowerAscii(std::string_view text) {
    std::string out(text);
    for (auto& ch : out)
        if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
    return out;
}

std::string trimmed(std::string_view text) {
    const auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t\r\n");
    return std::string(text.substr(first, last - first + 1));
}

bool isChannelCode(std::string_view lowered) {
    return std::find(kChannelCodes.begin(), kChannelCodes.end(), lowered) != kChannelCodes.end();
}

bool asciiWordChar(char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') || ch == '_';
}

// `needle` (lower-cased) occurs in `hay` (lower-cased); where the needle starts or ends with an ASCII
// word character, the neighbouring character must not be one.
bool containsWord(std::string_view hay, std::string_view needle) {
    // An empty needle never matches. Boundaries are checked only on the sides where the needle has
    // an ASCII word character. Examples: "vip" is found in "a vip user" but not in "vipshop";
    // "c++" is found in "c++17" because its last character is not a word character. Each
    // occurrence is tried in turn, searching from one byte past the previous one.
    if (needle.empty()) return false;
    const bool wordStart = asciiWordChar(needle.front());
    const bool wordEnd = asciiWordChar(needle.back());
    for (auto at = hay.find(needle); at != std::string_view::npos; at = hay.find(needle, at + 1)) {
        const bool before = at > 0 && wordStart && asciiWordChar(hay[at - 1]);
        const auto after = at + needle.size();
        const bool behind = after < hay.size() && wordEnd && asciiWordChar(hay[after]);
        if (!before && !behind) return true;
    }
    return false;
}

std::vector<std::string> tenantSkills(store::Connection& db, std::int64_t tenantId) {
    std::vector<std::string> out;
    auto st = db.prepare("SELECT DISTINCT skill FROM agent_skills WHERE tenant_id = ?");
    st.bindAll(tenantId);
    while (st.step()) out.push_back(st.text(0));
    return out;
}

// The hand-over's keywords and detail text.
std::string handOverText(const std::string& detail) {
    // Takes the string `detail` and each string in `keywords`, each followed by a newline; other
    // values are skipped, and empty or invalid JSON gives nothing. Example:
    // {"detail":"x","keywords":["refund",3]} gives x and refund on separate lines.
    if (detail.empty()) return {};
    boost::system::error_code ec;
    auto v = json::parse(detail, ec);
    if (ec || !v.is_object()) return {};
    std::string out;
    if (auto* d = v.as_object().if_contains("detail"); d && d->is_string()) out += std::string(d->as_string()) + "\n";
    if (auto* k = v.as_object().if_contains("keywords"); k && k->is_array())
        for (const auto& word : k->as_array())
            if (word.is_string()) out += std::string(word.as_string()) + "\n";
    return out;
}

// Trimmed and lower-cased before insertion; empty or over-long text adds nothing, and the set
// drops duplicates.
void addTag(std::set<std::string>& tags, std::string_view text) {
    auto t = lowerAscii(trimmed(text));
    if (!t.empty() && t.size() <= kMaxTagBytes) tags.insert(std::move(t));
}

} // namespace

std::vector<std::string> skillWordsIn(const std::vector<std::string>& skills, std::string_view text) {
    const auto hay = lowerAscii(text);
    std::vector<std::string> out;
    for (const auto& skill : skills) {
        const auto word = lowerAscii(trimmed(skill));
        // Skills named like a channel code are never matched from text; such tags come only from
        // the source and the channel. The result is lower-cased, trimmed and free of duplicates,
        // in the order of the skills list.
        if (word.empty() || isChannelCode(word)) continue;
        if (containsWord(hay, word) && std::find(out.begin(), out.end(), word) == out.end()) out.push_back(word);
    }
    return out;
}

QueueRoute decideQueueRoute(store::Connection& db, const Conversation& conv, const std::string& handOverDetail) {
    QueueRoute route;
    // Groups that still exist and are switched on; a channel left with none is open to the tenant.
    for (auto id : loadChannelRouting(db, conv.tenantId, conv.channelId).groupIds) {
        if (std::find(route.groupIds.begin(), route.groupIds.end(), id) != route.groupIds.end()) continue;
        if (db.scalarInt("SELECT 1 FROM agent_groups WHERE id = ? AND tenant_id = ? AND active = 1", id, conv.tenantId))
            route.groupIds.push_back(id);
    }

    std::set<std::string> tags;
    // An empty source is tagged as web. The source is added as a tag directly, although
    // skillWordsIn would skip it as a channel code.
    const std::string source = conv.source.empty() ? "web" : conv.source;
    addTag(tags, source);
    std::string text = handOverText(handOverDetail);
    if (conv.channelId > 0) {
        auto st = db.prepare("SELECT kind, name FROM channels WHERE id = ? AND tenant_id = ?");
        st.bindAll(conv.channelId, conv.tenantId);
        if (st.step()) {
            addTag(tags, st.text(0));
            addTag(tags, st.text(1));
            // The channel's name also joins the text searched for skill words.
            text += st.text(1) + "\n";
        }
    }
    // The official account's kind is wechat_mp; agents name it by its source code.
    if (tags.count("wechat_mp")) tags.insert("wechat");
    {
        auto st = db.prepare("SELECT content FROM messages WHERE conversation_id = ? AND tenant_id = ? AND "
                             "sender = 'customer' ORDER BY id DESC LIMIT ?");
        // The 30 newest customer messages at most are searched, one per line.
        st.bindAll(conv.id, conv.tenantId, kMessagesRead);
        while (st.step()) text += st.text(0) + "\n";
    }
    for (auto& word : skillWordsIn(tenantSkills(db, conv.tenantId), text)) tags.insert(std::move(word));
    route.tags.assign(tags.begin(), tags.end());
    return route;
}

void storeQueueRoute(store::Connection& db, const Conversation& conv, const QueueRoute& route) {
    // Replaces rather than merges: both lists are deleted before the new rows go in, so repeating
    // the call leaves a single copy.
    db.exec("DELETE FROM queue_groups WHERE conversation_id = ? AND tenant_id = ?", conv.id, conv.tenantId);
    db.exec("DELETE FROM queue_tags WHERE conversation_id = ? AND tenant_id = ?", conv.id, conv.tenantId);
    for (auto id : route.groupIds)
        db.exec("INSERT INTO queue_groups (conversation_id, tenant_id, group_id) VALUES (?, ?, ?)", conv.id,
                conv.tenantId, id);
    for (const auto& tag : route.tags)
        db.exec("INSERT INTO queue_tags (conversation_id, tenant_id, tag) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
                conv.id, conv.tenantId, tag);
}

QueueRoute loadQueueRoute(store::Connection& db, std::int64_t tenantId, std::string_view conversationId) {
    QueueRoute route;
    // Groups and tags in one statement (one round trip on PostgreSQL): a group row has no tag, a tag row
    // no group.
    auto st = db.prepare("SELECT group_id, NULL AS tag FROM queue_groups WHERE conversation_id = ? AND tenant_id = ? "
                         "UNION ALL SELECT NULL, tag FROM queue_tags WHERE conversation_id = ? AND tenant_id = ? "
                         "ORDER BY 1, 2");
    // Four placeholders: the conversation, then the tenant, for each half. A NULL group id marks a
    // tag row, and each list comes out sorted.
    st.bindAll(conversationId, tenantId, conversationId, tenantId);
    while (st.step()) {
        if (st.isNull(0)) route.tags.push_back(st.text(1));
        else route.groupIds.push_back(st.int64(0));
    }
    return route;
}

void noteQueuedText(store::Connection& db, const Conversation& conv, const std::string& text) {
    if (text.empty()) return;
    // Only adds; tags found earlier stay, and the conflict clause ignores duplicates. Empty text
    // costs no query.
    for (const auto& word : skillWordsIn(tenantSkills(db, conv.tenantId), text))
        db.exec("INSERT INTO queue_tags (conversation_id, tenant_id, tag) VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
                conv.id, conv.tenantId, word);
}

std::vector<std::optional<std::int64_t>> groupsOf(store::Connection& db, std::int64_t tenantId,
                                                  const std::vector<std::int64_t>& userIds) {
    std::vector<std::optional<std::int64_t>> out;
    out.reserve(userIds.size());
    // One query per user. The result lines up with userIds by index and holds nullopt for a user
    // outside the tenant or without a group.
    for (auto id : userIds) {
        auto st = db.prepare("SELECT group_id FROM users WHERE id = ? AND tenant_id = ?");
        st.bindAll(id, tenantId);
        out.push_back(st.step() ? st.optInt64(0) : std::nullopt);
    }
    return out;
}

bool offered(const QueueRoute& route, std::optional<std::int64_t> groupId) {
    // An unrestricted route is offered to everyone; a restricted one only to users whose group is
    // listed, and never to a user without a group.
    if (!route.restricted()) return true;
    return groupId && std::find(route.groupIds.begin(), route.groupIds.end(), *groupId) != route.groupIds.end();
}

bool mayAccept(store::Connection& db, std::int64_t tenantId, std::string_view conversationId, std::int64_t userId,
               std::string_view role) {
    // Admins may always accept; anyone else is checked against the conversation's stored route.
    if (role == "admin") return true;
    auto route = loadQueueRoute(db, tenantId, conversationId);
    return offered(route, groupsOf(db, tenantId, {userId}).front());
}

std::vector<std::int64_t> queueAudience(store::Connection& db, std::int64_t tenantId, const QueueRoute& route) {
    std::vector<std::int64_t> out;
    auto st = db.prepare("SELECT id, role, group_id FROM users WHERE tenant_id = ? AND role IN ('agent', 'admin') "
                         "AND enabled = 1 ORDER BY id");
    st.bindAll(tenantId);
    while (st.step())
        if (st.text(1) == "admin" || offered(route, st.optInt64(2))) out.push_back(st.int64(0));
    return out;
}

} // namespace qvo::conversation

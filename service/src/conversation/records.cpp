/*
 * Loads conversations, messages and participants with tenant-scoped queries and turns rows into
 * the JSON records the workbench and the visitor socket receive. Lookups lock the conversation's
 * key before reading. appendMessage keeps the conversation's preview line and customer message
 * counter current; that counter minus the customer_seen value that markReadByAgent stores per
 * agent is the unread figure in kConversationColumns. conversationRecord builds a list entry from
 * a parsed JSON row, while appendConversationRecord writes the same keys as text straight from a
 * statement, so the two must change together.
 */
#include "conversation/records.h"

#include "conversation/upload_upkeep.h"

#include "store/database.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>

namespace qvo::conversation {
namespace json = boost::json;

namespace {

// Ends in a space so callers can append a WHERE clause directly; its column order is the one
// readConversation reads by position.
const char* const kConversationSelect =
    "SELECT id, tenant_id, channel_id, source, status, client_id, customer_name, customer_phone, lang, bot_id, "
    "owner_id, rating FROM conversations ";

Conversation readConversation(store::Statement& st) {
    Conversation c;
    c.id = st.text(0);
    c.tenantId = st.int64(1);
    c.channelId = st.int64(2);
    c.source = st.text(3);
    c.status = st.text(4);
    c.clientId = st.text(5);
    c.customerName = st.text(6);
    c.customerPhone = st.text(7);
    c.lang = st.text(8);
    c.botId = st.int64(9);
    // owner_id and rating are nullable; optInt64 keeps a NULL as an empty optional instead of
    // zero.
    c.ownerId = st.optInt64(10);
    c.rating = st.optInt64(11);
    return c;
}

// Returns an empty string when the key is missing or holds a non-string such as null or a number,
// so callers can test for emptiness without checking the type first.
std::string str(const json::object& row, std::string_view key) {
    if (auto* v = row.if_contains(key); v && v->is_string()) return std::string(v->as_string());
    return "";
}

// First 60 characters (code points) of a text, for the list's preview line.
std::string preview(std::string_view text) {
    // Steps by the length each lead byte announces and counts one character per step; i is clamped
    // so a truncated final character never runs past the end. Example: 61 Chinese characters of 3
    // bytes each stop after 60 steps, at byte 180.
    size_t count = 0;
    size_t i = 0;
    while (i < text.size() && count < 60) {
        auto c = static_cast<unsigned char>(text[i]);
        size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
        i = std::min(text.size(), i + len);
        ++count;
    }
    return std::string(text.substr(0, i));
}

// Media messages show a bracketed label instead of text; a link shows its file name, or its
// address when it has none. A product card gets its label only when the message has no text.
std::string previewOf(const NewMessage& msg) {
    if (msg.mediaType == "image") return "[图片]";
    if (msg.mediaType == "video") return "[视频]";
    if (msg.mediaType == "audio") return "[语音]";
    if (msg.mediaType == "file") return "[文件] " + preview(msg.fileName);
    if (msg.mediaType == "link") return "[链接] " + preview(msg.fileName.empty() ? msg.mediaUrl : msg.fileName);
    if (msg.content.empty() && !msg.card.empty()) return "[商品卡片]";
    return preview(msg.content);
}

} // namespace

std::optional<json::object> cardOf(const json::object& row) {
    const auto* text = row.if_contains("card");
    if (!text || !text->is_string() || text->as_string().empty()) return std::nullopt;
    boost::system::error_code ec;
    auto v = json::parse(text->as_string(), ec);
    if (ec || !v.is_object()) return std::nullopt;
    return v.as_object();
}

const char* const kConversationColumns =
    "c.id AS session_id, c.status, c.customer_name, c.customer_phone, c.source, c.last_message, c.channel_id, "
    "c.owner_id, (SELECT u.nickname FROM users u WHERE u.id = c.owner_id) AS owner_name, c.rating, c.rating_note, "
    "c.created_at, c.ended_at, c.transferred, c.summary, "
    "CASE WHEN c.status = 'waiting' AND c.queued_at IS NOT NULL "
    "THEN CAST(unixepoch('now') - unixepoch(c.queued_at) AS INTEGER) ELSE 0 END AS wait_seconds, "
    "c.customer_messages - COALESCE((SELECT r.customer_seen FROM conversation_reads r "
    "WHERE r.conversation_id = c.id AND r.user_id = ?), 0) AS unread";

std::string defaultCustomerName(std::string_view conversationId) {
    // The last characters of the id are random in every id shape.
    std::string tail(conversationId.substr(conversationId.size() > 4 ? conversationId.size() - 4 : 0));
    // Only ASCII letters are upper-cased; an id ending in "a1b2" gives 访客A1B2, and an id of four
    // characters or fewer is used whole.
    std::transform(tail.begin(), tail.end(), tail.begin(), [](unsigned char c) { return std::toupper(c); });
    return "访客" + tail;
}

static std::string conversationLockKey(std::string_view id) { return "conversation:" + std::string(id); }

// Inside a change (runChange) a conversation is locked before it is read, so changes of one
// conversation take turns while those of others run side by side.
std::optional<Conversation> findConversation(store::Connection& db, std::int64_t tenantId, std::string_view id) {
    // Taken before the SELECT, so a concurrent change of the same conversation waits for this one
    // and cannot read the row in between.
    db.lockKey(conversationLockKey(id));
    auto st = db.prepare(std::string(kConversationSelect) + "WHERE id = ? AND tenant_id = ?");
    st.bindAll(id, tenantId);
    if (!st.step()) return std::nullopt;
    return readConversation(st);
}

// Matches on id alone, but takes the same lock key as findConversation, so it takes turns with
// tenant-scoped changes of the same conversation.
std::optional<Conversation> findConversationById(store::Connection& db, std::string_view id) {
    db.lockKey(conversationLockKey(id));
    auto st = db.prepare(std::string(kConversationSelect) + "WHERE id = ?");
    st.bindAll(id);
    if (!st.step()) return std::nullopt;
    return readConversation(st);
}

std::int64_t appendMessage(store::Connection& db, const Conversation& conv, const NewMessage& msg) {
    // RETURNING hands back the new id in the same round trip (a separate lastval() is a second one on
    // PostgreSQL).
    const auto id = db.scalarInt(
                          "INSERT INTO messages (conversation_id, tenant_id, sender, agent_id, agent_name, content, "
                          "content_original, media_type, media_url, file_name, file_size, knowledge_id, card, created_at) "
                          "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, strftime('%Y-%m-%dT%H:%M:%S', 'now')) "
                          "RETURNING id",
                          conv.id, conv.tenantId, msg.sender, msg.agentId, msg.agentName, msg.content,
                          msg.contentOriginal, msg.mediaType, msg.mediaUrl, msg.fileName, msg.fileSize,
                          msg.knowledgeId, msg.card)
                        .value_or(0);
    markUploadReferenced(db, msg.mediaUrl);
    // System lines neither replace the preview nor count; only customer messages raise
    // customer_messages, from which the unread column subtracts each agent's customer_seen.
    if (msg.sender != "system") {
        db.exec("UPDATE conversations SET last_message = ?, last_message_at = strftime('%Y-%m-%dT%H:%M:%S', 'now'), "
                "customer_messages = customer_messages + ? WHERE id = ? AND tenant_id = ?",
                previewOf(msg), msg.sender == "customer" ? 1 : 0, conv.id, conv.tenantId);
    }
    // Zero when the insert returned no row.
    return id;
}

json::object messageRecord(const json::object& row) {
    json::object m;
    m["id"] = row.at("id");
    m["sender"] = row.at("sender");
    m["content"] = row.at("content");
    // content_original is included only when non-empty, and card only when it parses as a JSON
    // object.
    if (!str(row, "content_original").empty()) m["content_original"] = row.at("content_original");
    m["media_type"] = row.at("media_type");
    m["media_url"] = row.at("media_url");
    m["file_name"] = row.at("file_name");
    m["file_size"] = row.at("file_size");
    m["agent_name"] = row.at("agent_name");
    m["created_at"] = row.at("created_at");
    if (auto card = cardOf(row)) m["card"] = std::move(*card);
    return m;
}

json::array conversationMessages(store::Connection& db, std::int64_t tenantId, std::string_view id) {
    auto rows = db.queryJson(
        "SELECT id, sender, content, content_original, media_type, media_url, file_name, file_size, agent_name, "
        "created_at, card FROM messages WHERE conversation_id = ? AND tenant_id = ? ORDER BY id",
        id, tenantId);
    json::array out;
    out.reserve(rows.size());
    for (auto& r : rows) out.push_back(messageRecord(r.as_object()));
    return out;
}

std::vector<json::object> replayFrames(store::Connection& db, std::string_view id, int limit) {
    // The inner query takes the newest `limit` non-system messages in descending order; the outer
    // one puts them back oldest first. Example: limit 50 on 80 such messages sends the 31st to the
    // 80th, in order.
    auto rows = db.queryJson(
        "SELECT * FROM (SELECT id, sender, content, media_type, media_url, file_name, agent_name, card FROM messages "
        "WHERE conversation_id = ? AND sender <> 'system' ORDER BY id DESC LIMIT ?) AS latest ORDER BY id",
        id, limit);
    std::vector<json::object> frames;
    frames.reserve(rows.size());
    for (auto& r : rows) {
        auto& o = r.as_object();
        json::object f;
        f["type"] = "message";
        f["sender"] = o.at("sender");
        f["content"] = o.at("content");
        f["media_type"] = o.at("media_type");
        f["media_url"] = o.at("media_url");
        f["file_name"] = o.at("file_name");
        f["agent_name"] = o.at("agent_name");
        if (auto card = cardOf(o)) f["card"] = std::move(*card);
        f["echo"] = false;
        f["replay"] = true;
        frames.push_back(std::move(f));
    }
    return frames;
}

std::vector<Member> members(store::Connection& db, std::int64_t tenantId, std::string_view id) {
    // The owner comes first, then colleagues by join time, with the user id breaking ties; the
    // name falls back from an empty nickname to the username, and to an empty string when the LEFT
    // JOIN finds no user row.
    auto st = db.prepare(
        "SELECT p.user_id, COALESCE(NULLIF(u.nickname, ''), u.username, ''), p.role, p.joined_at FROM participants p "
        "LEFT JOIN users u ON u.id = p.user_id WHERE p.conversation_id = ? AND p.tenant_id = ? "
        "ORDER BY CASE p.role WHEN 'owner' THEN 0 ELSE 1 END, p.joined_at, p.user_id");
    st.bindAll(id, tenantId);
    std::vector<Member> out;
    while (st.step()) out.push_back(Member{st.int64(0), st.text(1), st.text(2), st.text(3)});
    return out;
}

std::vector<std::int64_t> seatedUserIds(store::Connection& db, std::int64_t tenantId, std::string_view id) {
    auto st = db.prepare("SELECT user_id FROM participants WHERE conversation_id = ? AND tenant_id = ?");
    st.bindAll(id, tenantId);
    std::vector<std::int64_t> out;
    while (st.step()) out.push_back(st.int64(0));
    return out;
}

json::array membersJson(const std::vector<Member>& list, const std::vector<std::int64_t>& onlineIds) {
    json::array out;
    for (const auto& m : list) {
        json::object o;
        o["user_id"] = m.userId;
        o["name"] = m.name;
        o["role"] = m.role;
        o["online"] = std::find(onlineIds.begin(), onlineIds.end(), m.userId) != onlineIds.end();
        o["joined_at"] = m.joinedAt;
        out.push_back(std::move(o));
    }
    return out;
}

json::object conversationRecord(const json::object& row) {
    json::object c;
    const std::string id = str(row, "session_id");
    c["session_id"] = id;
    c["status"] = row.at("status");
    std::string name = str(row, "customer_name");
    c["customer_name"] = name.empty() ? defaultCustomerName(id) : name;
    c["customer_phone"] = row.at("customer_phone");
    c["source"] = row.at("source");
    c["channel_id"] = row.at("channel_id");
    c["last_message"] = row.at("last_message");
    c["unread"] = row.at("unread");
    c["wait_seconds"] = row.at("wait_seconds");
    c["rating"] = row.at("rating");
    c["rating_note"] = row.at("rating_note");
    c["created_at"] = row.at("created_at");
    c["ended_at"] = row.at("ended_at");
    // Only a non-zero integer counts as transferred; NULL or any non-integer value gives false.
    c["transferred"] = row.at("transferred").is_int64() && row.at("transferred").as_int64() != 0;
    c["owner_id"] = row.at("owner_id");
    c["owner_name"] = row.at("owner_name");
    c["summary"] = row.at("summary");
    return c;
}

namespace {

// Bytes that a JSON string must escape: control characters, quote and backslash.
constexpr std::array<bool, 256> kNeedsEscape = [] {
    // Marks bytes 0x00–0x1F plus quote and backslash; bytes from 0x80 up stay unmarked, so UTF-8
    // text is copied unchanged.
    std::array<bool, 256> table{};
    for (int c = 0; c < 0x20; ++c) table[c] = true;
    table['"'] = table['\\'] = true;
    return table;
}();

// Appends `text` as a JSON string, exactly as boost::json::serialize writes it.
void appendJsonString(std::string& out, std::string_view text) {
    // A string without a marked byte is simply wrapped in quotes; any other string goes through
    // boost::json for escaping.
    const bool plain = std::none_of(text.begin(), text.end(),
                                    [](char ch) { return kNeedsEscape[static_cast<unsigned char>(ch)]; });
    if (!plain) {
        out += json::serialize(json::string_view(text.data(), text.size()));
        return;
    }
    out += '"';
    out += text;
    out += '"';
}

void appendInt(std::string& out, std::int64_t value) {
    // 24 bytes hold any int64 in decimal, which needs at most 20 characters including the sign.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, end);
}

void appendText(std::string& out, const store::Statement& st, int column) {
    if (st.isNull(column)) out += "null";
    else appendJsonString(out, st.textView(column));
}

void appendInteger(std::string& out, const store::Statement& st, int column) {
    if (st.isNull(column)) out += "null";
    else appendInt(out, st.int64(column));
}

} // namespace

void appendConversationRecord(std::string& out, const store::Statement& st) {
    // Column positions follow kConversationColumns; keys follow conversationRecord.
    const std::string_view id = st.textView(0);
    out += "{\"session_id\":";
    appendJsonString(out, id);
    out += ",\"status\":";
    appendText(out, st, 1);
    out += ",\"customer_name\":";
    {
        std::string_view name = st.textView(2);
        if (name.empty()) appendJsonString(out, defaultCustomerName(id));
        else appendJsonString(out, name);
    }
    out += ",\"customer_phone\":";
    appendText(out, st, 3);
    out += ",\"source\":";
    appendText(out, st, 4);
    // Keys follow conversationRecord's order, so the column positions jump: channel_id (6) comes
    // before last_message (5), and unread (16) before wait_seconds (15).
    out += ",\"channel_id\":";
    appendInteger(out, st, 6);
    out += ",\"last_message\":";
    appendText(out, st, 5);
    out += ",\"unread\":";
    appendInteger(out, st, 16);
    out += ",\"wait_seconds\":";
    appendInteger(out, st, 15);
    out += ",\"rating\":";
    appendInteger(out, st, 9);
    out += ",\"rating_note\":";
    appendText(out, st, 10);
    out += ",\"created_at\":";
    appendText(out, st, 11);
    out += ",\"ended_at\":";
    appendText(out, st, 12);
    out += ",\"transferred\":";
    // Same rule as conversationRecord: NULL or zero gives false.
    out += !st.isNull(13) && st.int64(13) != 0 ? "true" : "false";
    out += ",\"owner_id\":";
    appendInteger(out, st, 7);
    out += ",\"owner_name\":";
    appendText(out, st, 8);
    out += ",\"summary\":";
    appendText(out, st, 14);
    out += '}';
}

bool markReadByAgent(store::Connection& db, std::string_view id, std::int64_t userId) {
    // MAX over a conversation without messages is NULL and reads as 0, so such a conversation
    // returns false before any write.
    auto newest = db.scalarInt("SELECT MAX(id) FROM messages WHERE conversation_id = ?", id).value_or(0);
    std::int64_t lastReadId = 0;
    std::int64_t seen = 0;
    {
        auto st = db.prepare("SELECT last_read_id, customer_seen FROM conversation_reads "
                             "WHERE conversation_id = ? AND user_id = ?");
        st.bindAll(id, userId);
        if (st.step()) {
            lastReadId = st.int64(0);
            seen = st.int64(1);
        }
    }
    // Nothing new since the last mark means no write: last_read_id 42 with newest 42 returns
    // false.
    if (newest <= lastReadId) return false;
    auto customerMessages = db.scalarInt("SELECT customer_messages FROM conversations WHERE id = ?", id).value_or(0);
    // Upserts one row per conversation and agent, storing the current customer_messages as
    // customer_seen, which brings that agent's unread column to zero.
    db.exec("INSERT INTO conversation_reads (conversation_id, user_id, last_read_id, customer_seen) VALUES (?, ?, ?, ?) "
            "ON CONFLICT(conversation_id, user_id) DO UPDATE SET last_read_id = excluded.last_read_id, "
            "customer_seen = excluded.customer_seen",
            id, userId, newest, customerMessages);
    // True only when customer messages arrived since the last mark: customer_seen 3 with
    // customer_messages 5 gives true; when only agent or system messages are new, the row is still
    // updated but the result is false.
    return customerMessages > seen;
}

} // namespace qvo::conversation

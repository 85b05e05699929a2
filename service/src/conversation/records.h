#pragma once
// Reading conversations, messages and participants from the database, and their JSON records
// as the workbench and the chat page receive them. Every query takes the tenant.

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qvo::store {
class Connection;
class Statement;
} // namespace qvo::store

namespace qvo::conversation {

struct Conversation {
    std::string id;
    std::int64_t tenantId = 0;
    std::int64_t channelId = 0;
    std::string source;
    std::string status;
    std::string clientId;
    std::string customerName;
    std::string customerPhone;
    std::string lang;
    std::int64_t botId = 0;
    std::optional<std::int64_t> ownerId;
    std::optional<std::int64_t> rating;
};

struct Member {
    std::int64_t userId = 0;
    std::string name;
    std::string role; // owner or colleague
    std::string joinedAt;
};

// A new message to store. sender: customer, agent, ai or system.
struct NewMessage {
    std::string sender;
    std::string content;
    std::string mediaType;
    std::string mediaUrl;
    std::string fileName;
    std::int64_t fileSize = 0;
    std::optional<std::int64_t> agentId;
    std::string agentName;
    std::string contentOriginal;
    std::optional<std::int64_t> knowledgeId;
    std::string card; // a product card as JSON text, empty for other messages
};

std::optional<Conversation> findConversation(store::Connection& db, std::int64_t tenantId, std::string_view id);
// Only for the visitor socket, which is keyed by the unguessable id alone.
std::optional<Conversation> findConversationById(store::Connection& db, std::string_view id);

// Stores the message, updates the conversation's preview line, and returns its id.
std::int64_t appendMessage(store::Connection& db, const Conversation& conv, const NewMessage& msg);

// The product card stored with a message row (its `card` column), when it has one.
std::optional<boost::json::object> cardOf(const boost::json::object& row);
// Message record for the workbench history.
boost::json::object messageRecord(const boost::json::object& row);
// History of a conversation, oldest first (Message records).
boost::json::array conversationMessages(store::Connection& db, std::int64_t tenantId, std::string_view id);
// Messages a visitor socket receives again when it (re)connects: the last `limit` messages
// that are not system lines, as `message` frames.
std::vector<boost::json::object> replayFrames(store::Connection& db, std::string_view id, int limit);

std::vector<Member> members(store::Connection& db, std::int64_t tenantId, std::string_view id);
std::vector<std::int64_t> seatedUserIds(store::Connection& db, std::int64_t tenantId, std::string_view id);
boost::json::array membersJson(const std::vector<Member>& list, const std::vector<std::int64_t>& onlineIds);

// Conversation record (as in the list and in a history answer) for one agent: unread counts
// what that agent has not read yet.
boost::json::object conversationRecord(const boost::json::object& row);
// The same record written as JSON text straight from a row of a statement that selects
// kConversationColumns (and nothing before them); appended to `out`.
void appendConversationRecord(std::string& out, const store::Statement& st);
// Columns that conversationRecord reads; `?` is the agent's user id for the unread count.
extern const char* const kConversationColumns;

// Marks everything up to the newest message as read by the agent; returns true when there
// were unread visitor messages.
bool markReadByAgent(store::Connection& db, std::string_view id, std::int64_t userId);

// Display name for a visitor that gave none.
std::string defaultCustomerName(std::string_view conversationId);

} // namespace qvo::conversation

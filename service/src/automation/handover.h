#pragma once
// Hand-over records: every time a conversation goes from automatic answering to the queue, one row
// with what triggered it, its detail, and a snapshot of the conversation as it stood.
#include <boost/json.hpp>

#include <cstdint>
#include <string>

namespace qvo::store {
class Connection;
}

namespace qvo::automation {

struct HandOver {
    std::string trigger = "manual"; // manual, explicit_request, negative_emotion, emergency_safety, ai_disabled, …
    std::string detail = R"({"detail":"客户请求转人工"})"; // JSON text {"detail": …, "keywords": […]}
};

// The conversation's fields and its latest messages (oldest first).
boost::json::object conversationSnapshot(store::Connection& db, std::int64_t tenantId, const std::string& sessionId);

void recordHandOver(store::Connection& db, std::int64_t tenantId, const std::string& sessionId, const HandOver& why);

// The latest records of the tenant, newest first; context_snapshot as parsed JSON.
boost::json::array latestHandOvers(store::Connection& db, std::int64_t tenantId, std::int64_t limit);

} // namespace qvo::automation

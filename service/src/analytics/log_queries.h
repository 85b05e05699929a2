#pragma once
// The conversation and message logs of one tenant: the filtered lists, the conversation detail and the
// CSV exports. Filters come from the request as text; an empty one is unset. Dates are the tenant's
// local days (YYYY-MM-DD), both ends included.
#include "store/database.h"

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>

namespace qvo::analytics {

struct SessionFilter {
    std::string keyword; // customer name, phone, conversation id or summary
    std::string status;
    std::string start;
    std::string end;
};

struct MessageFilter {
    std::string sessionId;
    std::string sender;
    std::string mediaType; // "text" for messages without media
    std::string keyword;
    std::string start;
    std::string end;
};

// Audit records: who, module and action; an empty one is unset.
struct AuditFilter {
    std::string username;
    std::string module;
    std::string action;
};

// Hand-over records.
struct TransferFilter {
    std::string sessionId;
    std::string triggerType;
    std::string start;
    std::string end;
};

// The audit and hand-over pages hold this many rows.
constexpr int kAuditPageSize = 50;

// The largest number of rows one export writes.
constexpr int kExportRowLimit = 50'000;

// Throws HttpError 400 on a date that is not YYYY-MM-DD or a range that ends before it starts.
boost::json::object listSessions(store::Connection& db, std::int64_t tenantId, int offsetMinutes,
                                 const SessionFilter& filter, int page, int size);
std::string exportSessions(store::Connection& db, std::int64_t tenantId, int offsetMinutes,
                           const SessionFilter& filter);
// Nothing when the conversation is not the tenant's.
std::optional<boost::json::object> sessionDetail(store::Connection& db, std::int64_t tenantId, const std::string& id);

boost::json::object listMessages(store::Connection& db, std::int64_t tenantId, int offsetMinutes,
                                 const MessageFilter& filter, int page, int size);
std::string exportMessages(store::Connection& db, std::int64_t tenantId, int offsetMinutes,
                           const MessageFilter& filter);

// tenantId nothing: every tenant (the platform operator's view).
boost::json::object listAudit(store::Connection& db, std::optional<std::int64_t> tenantId, const AuditFilter& filter,
                              int page);
std::string exportAudit(store::Connection& db, std::optional<std::int64_t> tenantId, int offsetMinutes,
                        const AuditFilter& filter);
boost::json::object listTransfers(store::Connection& db, std::optional<std::int64_t> tenantId, int offsetMinutes,
                                  const TransferFilter& filter, int page);
std::string exportTransfers(store::Connection& db, std::optional<std::int64_t> tenantId, int offsetMinutes,
                            const TransferFilter& filter);

// "2026-03-05" in a zone → the UTC text of that local midnight; nothing when not a valid date.
std::optional<std::string> localDateToUtc(const std::string& date, int offsetMinutes);

} // namespace qvo::analytics

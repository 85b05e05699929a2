#pragma once
// The workbench list: its sections (queued, being served, the last closed) as SQL and as JSON text.
#include "http/compression.h"
#include "http/request_context.h"
#include "store/database.h"

#include <string>

namespace qvo::conversation {

enum class ListSection { waiting, active, closed };

// How many closed conversations the list shows.
inline constexpr int kClosedListed = 50;

// SELECT of one section. Parameters: the caller's user id (unread counts), the tenant id and, for a
// caller that sees only the conversations it sits in (`seatedOnly`), the user id again. Those sections
// are read from the caller's own seats (newest end first), never by walking the tenant's conversations;
// such a caller's queue holds only the conversations offered to it.
const std::string& listSectionSql(ListSection section, bool seatedOnly, store::Engine engine);

// The JSON array of the workbench list for the caller: waiting, then active, then the last closed,
// all read in one snapshot. On SQLite the text is reused while it cannot differ from a new one: the
// same caller (user, tenant and kind of list) on the same connection, nothing committed to the
// database since it was built, and the same second of the clock (the waiting time counts seconds).
std::string workbenchListJson(store::Connection& db, const http::Identity& me);

// The list as it leaves: in `coding` when that makes it smaller (then `coding` of the answer names it),
// else as text (identity). A reused list is compressed once however often it is sent.
struct ListAnswer {
    std::string body;
    http::ContentCoding coding = http::ContentCoding::identity;
};
ListAnswer workbenchListAnswer(store::Connection& db, const http::Identity& me, http::ContentCoding coding);

// The same list, always read from the rows.
std::string buildWorkbenchListJson(store::Connection& db, const http::Identity& me);

// Lists reused and lists built by workbenchListJson since the process started.
struct ListCacheCounts {
    std::uint64_t reused = 0;
    std::uint64_t built = 0;
};
ListCacheCounts listCacheCounts();

} // namespace qvo::conversation

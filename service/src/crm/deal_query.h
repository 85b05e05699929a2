#pragma once
// The deal list's filters as SQL, shared by the list page and the export.
#include "http/request_context.h"
#include "http/router.h"

#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace qvo::crm {

struct DealQuery {
    std::string where; // " WHERE d.tenant_id = ? AND …"
    std::string order; // " ORDER BY …"
    std::vector<std::variant<std::int64_t, std::string>> args;
    std::string today; // YYYY-MM-DD, for days_left
};

// From the query: kw, expiring, owner_id, category, source, sort, and ids ("1,2,3") for a selection.
DealQuery dealQuery(http::RequestContext& ctx);
// The deals of the query, `tail` appended (LIMIT … OFFSET …).
boost::json::array queryDeals(http::RequestContext& ctx, const DealQuery& q, const std::string& tail);

std::vector<http::Route> dealIoRoutes();

} // namespace qvo::crm

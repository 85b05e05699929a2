#pragma once
// Deal rows: reading one as the page shows it, and the checked input of the form shared by create,
// update and import.
#include "store/database.h"

#include <boost/json.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvo::crm {

// The columns of a deal row as deal routes read it (d = deals, u = owner).
extern const char* const kDealSelect;

// A deal row as JSON: attachments and follow-up notes parsed, days_left for `today`.
boost::json::object dealJson(boost::json::object row, const std::string& today);

// The fields of the form; a field that is not set keeps its stored value on update.
struct DealInput {
    std::optional<std::string> customerName, category, phone, address, source, intentAt, dealAt, expireAt,
        intentContent, dealContent;
    std::optional<double> contractAmount, renewAmount;
    std::optional<std::vector<std::string>> attachments;
    std::optional<std::int64_t> ownerId;
};

// Checks the input (throws 400 with the message); owner must be a user of the tenant or 0.
void checkDealInput(store::Connection& db, std::int64_t tenantId, const DealInput& in, bool creating);

// Writes the input: a new deal when id is 0 (answers its id), else the set fields of that deal. A changed
// expiry clears the reminder log so the new cycle starts over.
std::int64_t saveDeal(store::Connection& db, std::int64_t tenantId, std::int64_t id, const DealInput& in,
                      const std::string& now);

} // namespace qvo::crm

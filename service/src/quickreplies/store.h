#pragma once
// Quick replies of one tenant in the database: the category order, positions within a category, and
// the moves between categories. Every function is scoped to the tenant it is given.
#include "store/database.h"

#include <boost/json.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qvo::quickreplies {

struct CategoryInfo {
    std::string name;
    std::int64_t count = 0;
    std::int64_t usage = 0;
    bool custom = false; // in the stored order
};

// Stored order first, then categories that exist only on replies (in the order they first appeared).
std::vector<CategoryInfo> categories(store::Connection& db, std::int64_t tenantId);
bool categoryExists(store::Connection& db, std::int64_t tenantId, const std::string& name);
// Appends a category to the stored order (no-op when it is already there).
void appendToOrder(store::Connection& db, std::int64_t tenantId, const std::string& name);
// Replaces the stored order: the given names, then any stored name not given (in their old order).
void setOrder(store::Connection& db, std::int64_t tenantId, const std::vector<std::string>& names);

// One more than the highest `sort` in the category, 0 when it is empty.
std::int64_t nextSort(store::Connection& db, std::int64_t tenantId, const std::string& category);
// Moves the given replies (in the given order) to the end of `to`; answers how many moved.
std::int64_t moveReplies(store::Connection& db, std::int64_t tenantId, const std::vector<std::int64_t>& ids,
                         const std::string& to);
// Swaps a reply with its neighbour in the category (dir −1 up, 1 down); false at the edge.
bool moveWithin(store::Connection& db, std::int64_t tenantId, std::int64_t id, int dir);

// Renames or merges a category; answers {merged, moved}.
boost::json::object renameCategory(store::Connection& db, std::int64_t tenantId, const std::string& from,
                                   const std::string& to);

// Replies of the tenant in category order, then `sort`, then id.
std::vector<std::int64_t> replyIdsInCategory(store::Connection& db, std::int64_t tenantId, const std::string& category);

// Loads the built-in set when the tenant has no replies; answers how many were added.
std::int64_t seedDefaults(store::Connection& db, std::int64_t tenantId);

} // namespace qvo::quickreplies

#pragma once
// Adding many entries at once (CSV files and templates): a question with a phrasing the tenant already
// has is a duplicate and skipped, categories
// that do not exist yet are created, and every row gets a line in the report.
#include <boost/json/object.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace qvo::store {
class Connection;
}

namespace qvo::knowledge {

struct ImportRow {
    int line = 0; // row number in the source (1-based, header included), 0 for templates
    std::string question;
    std::string answer;
    std::string category;
    std::string error; // set by the parser for a row that cannot be imported
};

struct RowOutcome {
    int line = 0;
    std::string question;
    std::string status; // imported, skipped, error
    std::string reason;
};

struct ImportResult {
    int imported = 0;
    int skipped = 0; // duplicates
    int failed = 0;  // rows with errors
    std::vector<std::string> categoriesAdded;
    std::vector<RowOutcome> rows;
    boost::json::object toJson() const;
};

// The question as it is compared for duplicates: each line trimmed, empty lines dropped.
std::string questionKey(std::string_view question);

// One transaction; bumps the knowledge version.
ImportResult importRows(store::Connection &db, std::int64_t tenantId, const std::vector<ImportRow> &rows);

// Registers a category name when the tenant does not have it; true when it was added.
bool ensureCategory(store::Connection &db, std::int64_t tenantId, const std::string &name);

} // namespace qvo::knowledge

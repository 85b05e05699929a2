/*
 * Imports parsed rows into a tenant's knowledge. importRows first loads every stored question line
 * and category name into sets, refuses the whole import when the quota is already full, then
 * judges each row in turn: a parser error fails it, a line matching any known line skips it, a
 * quota refusal fails it, otherwise it is inserted and its lines become known. Everything runs in
 * one transaction and the knowledge version is bumped once when anything was imported. questionKey
 * normalises stored and incoming questions alike, and toJson turns the result into the report.
 */
#include "knowledge/import.h"

#include "admin/fields.h"
#include "billing/quotas.h"
#include "http/error.h"
#include "knowledge/entries.h"
#include "store/database.h"

#include <algorithm>
#include <set>

namespace qvo::knowledge {
namespace json = boost::json;

// Splits on '\n', trims each line, drops empty ones and joins with '\n'; the <= bound also visits
// the segment after a final newline, which is then dropped, so " a \n\n b\n" gives "a\nb" and
// empty input gives "".
std::string questionKey(std::string_view question) {
    std::string key;
    std::size_t start = 0;
    while (start <= question.size()) {
        auto end = question.find('\n', start);
        if (end == std::string_view::npos)
            end = question.size();
        auto line = admin::trimmed(question.substr(start, end - start));
        if (!line.empty()) {
            if (!key.empty())
                key += '\n';
            key += line;
        }
        start = end + 1;
    }
    return key;
}

// ON CONFLICT DO NOTHING makes repeats harmless: for an existing name exec affects 0 rows and the
// function returns false; new categories get sort 0.
bool ensureCategory(store::Connection &db, std::int64_t tenantId, const std::string &name) {
    return db.exec("INSERT INTO knowledge_categories (tenant_id, name, sort) VALUES (?, ?, 0) "
                   "ON CONFLICT (tenant_id, name) DO NOTHING",
                   tenantId, name) > 0;
}

namespace {
// The quota's refusal for one more entry, or empty when there is room.
std::string roomError(store::Connection &db, std::int64_t tenantId, std::int64_t stored) {
    // Turns requireRoom's HttpError into its detail text so a full quota fails one row instead of
    // aborting the transaction.
    try {
        billing::requireRoom(db, tenantId, billing::Resource::kb, stored);
        return {};
    } catch (const http::HttpError &e) {
        return e.detail();
    }
}
} // namespace

ImportResult importRows(store::Connection &db, std::int64_t tenantId, const std::vector<ImportRow> &rows) {
    ImportResult result;
    // An exception escaping this lambda, such as the upfront quota refusal, rolls back every row.
    db.transaction([&] {
        // Every phrasing already stored: a row repeating any of them is a duplicate.
        std::set<std::string> known;
        // Splits without trimming, since it is only given questionKey output; an empty key yields
        // one empty phrasing.
        auto phrasingsOf = [](const std::string &key) {
            std::vector<std::string> lines;
            std::size_t start = 0;
            while (start <= key.size()) {
                auto end = key.find('\n', start);
                if (end == std::string::npos)
                    end = key.size();
                lines.push_back(key.substr(start, end - start));
                start = end + 1;
            }
            return lines;
        };
        {
            // Stored questions are compared line by line, so a row is a duplicate when any of its
            // lines equals any stored line, e.g. stored "退款\n怎么退" makes a row "怎么退" a duplicate.
            auto st = db.prepare("SELECT question FROM knowledge_entries WHERE tenant_id = ?");
            st.bindAll(tenantId);
            while (st.step())
                for (auto &line : phrasingsOf(questionKey(st.textView(0))))
                    known.insert(std::move(line));
        }
        std::set<std::string> categories;
        {
            auto st = db.prepare("SELECT name FROM knowledge_categories WHERE tenant_id = ?");
            st.bindAll(tenantId);
            while (st.step())
                categories.insert(st.text(0));
        }
        // The plan's knowledge quota: refused outright when full, else rows past it fail one by one.
        std::int64_t stored = *db.scalarInt("SELECT COUNT(*) FROM knowledge_entries WHERE tenant_id = ?", tenantId);
        // requireRoom throws when the tenant is already full, failing the request as a whole; an
        // empty rows list skips the check and returns all zeros.
        if (!rows.empty())
            billing::requireRoom(db, tenantId, billing::Resource::kb, stored);
        // The order of checks decides the outcome: parser errors first, then duplicates, then
        // quota, so a duplicate past the quota is reported skipped, not failed.
        for (const auto &row : rows) {
            RowOutcome outcome{row.line, row.question, "imported", ""};
            const std::string key = questionKey(row.question);
            if (!row.error.empty()) {
                outcome.status = "error";
                outcome.reason = row.error;
                ++result.failed;
            } else if (auto lines = phrasingsOf(key); std::any_of(
                           lines.begin(), lines.end(), [&](const auto &l) { return known.count(l) > 0; })) {
                outcome.status = "skipped";
                outcome.reason = "问题已存在";
                ++result.skipped;
            } else if (std::string full = roomError(db, tenantId, stored); !full.empty()) {
                outcome.status = "error";
                outcome.reason = full;
                ++result.failed;
            } else {
                const std::string category = row.category.empty() ? "默认" : row.category;
                // 默认 is never created here; any other unknown name is created once, remembered,
                // and listed in categoriesAdded.
                if (!categories.count(category) && category != "默认") {
                    ensureCategory(db, tenantId, category);
                    categories.insert(category);
                    result.categoriesAdded.push_back(category);
                }
                // The normalised key is stored, not the raw question; imported entries are active
                // and carry no bot.
                db.exec("INSERT INTO knowledge_entries (tenant_id, category, question, answer, active, "
                        "created_at, "
                        "updated_at) VALUES (?, ?, ?, ?, 1, strftime('%Y-%m-%dT%H:%M:%S', 'now'), "
                        "strftime('%Y-%m-%dT%H:%M:%S', 'now'))",
                        tenantId, category, key, row.answer);
                // Adding the lines lets a later row of the same import repeating this one be
                // skipped, and raising stored makes roomError see the new count.
                for (auto &line : lines)
                    known.insert(std::move(line));
                ++stored;
                ++result.imported;
            }
            result.rows.push_back(std::move(outcome));
        }
        if (result.imported > 0)
            bumpKnowledgeVersion(db, tenantId);
    });
    return result;
}

// categories_added is a count while categories lists the names.
json::object ImportResult::toJson() const {
    json::array report;
    for (const auto &r : rows)
        report.push_back(json::object{
            {"line", r.line}, {"question", r.question}, {"status", r.status}, {"reason", r.reason}});
    json::array added;
    for (const auto &c : categoriesAdded)
        added.push_back(json::string(c));
    return {{"imported", imported},
            {"skipped", skipped},
            {"failed", failed},
            {"categories_added", static_cast<std::int64_t>(categoriesAdded.size())},
            {"categories", std::move(added)},
            {"rows", std::move(report)}};
}

} // namespace qvo::knowledge

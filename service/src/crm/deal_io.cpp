// Deal import (CSV or XLSX, with a dry run and per-row errors), the import template, and the export of
// the filtered list or a selection as XLSX or CSV. Import and export share one column order.
#include "admin/fields.h"
#include "crm/clock.h"
#include "crm/deal_query.h"
#include "crm/deal_store.h"
#include "crm/deals.h"
#include "crm/table_reader.h"
#include "http/multipart.h"
#include "services.h"
#include "util/csv.h"
#include "util/xlsx.h"

#include <cmath>

namespace qvo::crm {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Both import and export routes are limited to tenant admins and superadmins, and are scoped to
// the caller's tenant.
const Access kAdmins = Access::roles({"admin", "superadmin"}).tenantScoped();
// The import loop reads table rows 0 through 5000 (5001 rows). With a header in row 0, that is
// 5000 data rows; without one, row 0 is imported as data too. A table longer than 5001 rows gets a
// single error entry, and its later rows are not read.
constexpr std::size_t kMaxImportRows = 5000;

// The cell indexes in importRows and exportRow depend on this order: 0 name, 1 phone, 5–7 dates,
// 10 contract amount, 11 renewal amount, 12 owner. The same order also drives the template and
// both exports, so inserting a column means changing all of these together.
const std::vector<std::string> kColumns{"客户名称*", "电话",     "客户分类", "客户来源", "客户地址",
                                        "意向时间",  "成交时间", "到期时间", "意向内容", "成交内容",
                                        "合同金额",  "续费金额", "坐席专员"};

// Thrown only after every row has run, so the counts and errors are complete. importRows catches
// it just outside db.transaction and still returns the report.
struct DryRun {}; // thrown to roll a dry run back

// YYYY-MM-DD from "2025-06-30", "2025/6/30" or a spreadsheet date serial ("45838").
std::optional<std::string> dateCell(const std::string& text) {
    // A text that isDate already accepts is returned unchanged.
    if (isDate(text)) return text;
    // Any text made only of digits and dots is treated as a serial number. A fractional part, such
    // as the time in "45838.5", is dropped by floor below. Serials below 1 or above 2958465 are
    // refused.
    if (!text.empty() && text.find_first_not_of("0123456789.") == std::string::npos) {
        const double serial = std::atof(text.c_str());
        if (serial < 1 || serial > 2958465) return std::nullopt;
        // Serial 25569 is 1970-01-01 (the 1900 system, as every current spreadsheet program writes it).
        const auto seconds = static_cast<std::time_t>((std::floor(serial) - 25569) * 86400);
        // Only the first ten characters of the formatted UTC time are kept, which is the date
        // part.
        return util::formatUtc(seconds).substr(0, 10);
    }
    // Otherwise the text is read as year, separator, month, separator, day. Both separators must
    // be the same character, so "2025/6-30" is refused. "2025/6/30" is padded to "2025-06-30".
    int y = 0, m = 0, d = 0;
    char s1 = 0, s2 = 0;
    if (std::sscanf(text.c_str(), "%d%c%d%c%d", &y, &s1, &m, &s2, &d) == 5 && s1 == s2 && (s1 == '/' || s1 == '.' || s1 == '-')) {
        char buf[16];
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", y, m, d);
        // The padded result must still pass isDate; otherwise the cell is refused with nullopt.
        if (isDate(buf)) return std::string(buf);
    }
    return std::nullopt;
}

// Drops comma thousands separators, spaces and both yuan signs, then requires strtod to consume
// everything left. For example, "¥12,000" becomes "12000", giving 12000. A cell that is empty
// after cleaning gives nullopt.
std::optional<double> amountCell(std::string text) {
    std::string clean;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == ',' || text[i] == ' ') continue;
        if (text.compare(i, 2, "\xC2\xA5") == 0 || text.compare(i, 3, "\xEF\xBF\xA5") == 0) { // ¥ or ￥
            // The signs are 2 and 3 bytes in UTF-8. This skips the bytes after the first, and the
            // loop's ++i skips the first one.
            i += text.compare(i, 2, "\xC2\xA5") == 0 ? 1 : 2;
            continue;
        }
        clean += text[i];
    }
    if (clean.empty()) return std::nullopt;
    char* end = nullptr;
    double v = std::strtod(clean.c_str(), &end);
    // Trailing text such as "12元" leaves end short of the string's end and is refused. isfinite
    // refuses the "inf" and "nan" that strtod would accept.
    if (end != clean.c_str() + clean.size() || !std::isfinite(v)) return std::nullopt;
    return v;
}

// Matches the first column's name without its asterisk, so both "客户名称*" and "客户名称" count as a
// header. It is only consulted for row 0.
bool isHeader(const std::vector<std::string>& row) {
    return !row.empty() && admin::trimmed(row[0]).rfind("客户名称", 0) == 0;
}

// All rows run in one transaction. An HttpError raised while reading, checking or saving a row is
// caught per row and recorded with that row's label, so other rows still import. The whole batch
// is rolled back only for a dry run, or when some other exception escapes.
json::object importRows(RequestContext& ctx, const Table& table, bool dryRun) {
    auto& db = ctx.db();
    const auto t = ctx.tenantId();
    std::int64_t created = 0, updated = 0;
    json::array errors;
    // Taken once, so every row of one import gets the same time.
    const auto now = nowText(ctx.services);
    auto run = [&] {
        for (std::size_t r = 0; r < table.size() && r < kMaxImportRows + 1; ++r) {
            std::vector<std::string> cells = table[r];
            for (auto& c : cells) c = admin::trimmed(c);
            // Padding to 13 cells lets the fixed indexes below read short rows, whose missing
            // cells count as empty. Extra cells beyond 13 are ignored.
            cells.resize(std::max(cells.size(), kColumns.size()));
            if (r == 0 && isHeader(cells)) continue;
            bool blank = true;
            for (const auto& c : cells) blank = blank && c.empty();
            // Rows whose cells are all empty after trimming are skipped without being counted or
            // reported.
            if (blank) continue;
            // The row label is 1-based and counts the header, as a spreadsheet shows it; table row
            // index 2 is reported as row 3.
            const std::string line = "第 " + std::to_string(r + 1) + " 行：";
            try {
                DealInput in;
                // An empty cell leaves the field as nullopt rather than setting it to empty text.
                auto text = [&](std::size_t i, std::optional<std::string>& field) {
                    if (!cells[i].empty()) field = cells[i];
                };
                text(0, in.customerName);
                text(1, in.phone);
                text(2, in.category);
                text(3, in.source);
                text(4, in.address);
                text(8, in.intentContent);
                text(9, in.dealContent);
                for (auto [i, field] : {std::pair{5u, &in.intentAt}, {6u, &in.dealAt}, {7u, &in.expireAt}}) {
                    if (cells[i].empty()) continue;
                    auto d = dateCell(cells[i]);
                    // badRequest ends this row. The catch below turns it into the row's error, and
                    // processing moves on to the next row.
                    if (!d) badRequest("日期无法识别：" + cells[i]);
                    *field = *d;
                }
                for (auto [i, field] : {std::pair{10u, &in.contractAmount}, {11u, &in.renewAmount}}) {
                    if (cells[i].empty()) continue;
                    auto a = amountCell(cells[i]);
                    if (!a) badRequest("金额不是数字：" + cells[i]);
                    *field = *a;
                }
                // The owner cell may hold a user's nickname or username within the tenant. When
                // several users match, the lowest id is used.
                if (!cells[12].empty()) {
                    auto owner = db.scalarInt("SELECT id FROM users WHERE tenant_id = ? AND (nickname = ? OR username = ?) "
                                              "ORDER BY id LIMIT 1",
                                              t, cells[12], cells[12]);
                    if (!owner) badRequest("坐席专员不存在：" + cells[12]);
                    in.ownerId = *owner;
                }
                // An existing deal is found by phone first, then by name.
                std::optional<std::int64_t> existing;
                // When a phone is given, only the phone is matched. A row with an unknown phone
                // therefore creates a new deal even if a deal with that name exists.
                if (in.phone)
                    existing = db.scalarInt("SELECT id FROM deals WHERE tenant_id = ? AND phone = ? ORDER BY id LIMIT 1",
                                            t, *in.phone);
                // The name is used for matching only in rows without a phone.
                if (!existing && in.customerName && !in.phone)
                    existing = db.scalarInt("SELECT id FROM deals WHERE tenant_id = ? AND customer_name = ? ORDER BY id "
                                            "LIMIT 1",
                                            t, *in.customerName);
                // The last argument is true when no existing deal matched, so the input is checked
                // as a new deal.
                checkDealInput(db, t, in, !existing);
                // An id of 0 makes saveDeal insert a new deal.
                saveDeal(db, t, existing.value_or(0), in, now);
                ++(existing ? updated : created);
            } catch (const HttpError& e) {
                errors.emplace_back(line + e.what());
            }
        }
        // Rows past the cap produce only this one summary error.
        if (table.size() > kMaxImportRows + 1)
            errors.emplace_back("一次最多导入 " + std::to_string(kMaxImportRows) + " 行，其余行未处理");
        if (dryRun) throw DryRun{};
    };
    // A real import commits everything that did not throw. A dry run still returns the counts and
    // errors it would have produced.
    try {
        db.transaction(run);
    } catch (const DryRun&) {
    }
    return {{"created", created}, {"updated", updated}, {"dry_run", dryRun}, {"errors", std::move(errors)}};
}

// The format is chosen by content first: data starting with the ZIP signature that .xlsx files
// carry is read as a workbook, whatever the file's name.
Table tableOf(const std::string& fileName, std::string_view bytes) {
    auto lower = fileName;
    for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool workbook = bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4);
    if (workbook) {
        try {
            return readXlsx(bytes);
        } catch (const std::exception&) {
            badRequest("无法读取 Excel 文件，请另存为 .xlsx 后重试");
        }
    }
    // Only non-ZIP files named .xls reach this check. The old format is refused here instead of
    // being parsed as CSV.
    if (lower.ends_with(".xls")) badRequest("不支持旧版 .xls，请另存为 .xlsx 或 .csv");
    try {
        // Everything else is treated as CSV. A runtime_error from the parser becomes a 400
        // carrying its message.
        return parseCsv(csvTextOf(bytes));
    } catch (const std::runtime_error& e) {
        badRequest(e.what());
    }
}

Response importFile(RequestContext& ctx) {
    auto form = parseMultipart(ctx.request);
    const auto* file = form.file("file");
    if (!file || file->data.empty()) badRequest("请选择要导入的文件");
    // Only the exact text "true" selects a dry run; any other value, including "1", runs a real
    // import.
    const bool dryRun = form.fields.count("dry_run") && form.fields.at("dry_run") == "true";
    return http::json(importRows(ctx, tableOf(file->fileName, file->data), dryRun));
}

Response importText(RequestContext& ctx) {
    auto text = ctx.optString("csv").value_or("");
    // Pasted text that is only whitespace is refused before parsing.
    if (admin::trimmed(text).empty()) badRequest("请粘贴 CSV 内容");
    return http::json(importRows(ctx, parseCsv(csvTextOf(text)), ctx.optBool("dry_run", false)));
}

Response templateCsv(RequestContext&) {
    util::CsvWriter csv;
    for (const auto& c : kColumns) csv.text(c);
    csv.endRow();
    // The sample row has 13 values in column order. The empty last value is the owner column.
    csv.row({"示例科技有限公司", "13800138000", "新签", "官网", "上海市浦东新区", "2025-01-05", "2025-01-20",
             "2026-01-19", "客服系统选型", "专业版 10 坐席", "12000", "0", ""});
    return raw(csv.take(), "text/csv; charset=utf-8", "deals-template.csv");
}

// Returns 13 texts in column order, with non-string values (such as null) written as empty text.
// Positions 10 and 11 are left empty because both exports write the amounts there as numbers.
std::vector<std::string> exportRow(const json::object& d) {
    auto s = [&](const char* k) { return d.at(k).is_string() ? std::string(d.at(k).as_string()) : std::string(); };
    return {s("customer_name"), s("phone"),     s("category"),       s("source"),       s("address"),
            s("intent_at"),     s("deal_at"),   s("expire_at"),      s("intent_content"), s("deal_content"),
            "",                 "",             s("owner_name")};
}

Response exportXlsx(RequestContext& ctx) {
    // Uses the same filters as the list, including an ids selection, with no paging and at most
    // 20000 rows.
    auto deals = queryDeals(ctx, dealQuery(ctx), " LIMIT 20000");
    util::XlsxWriter book("成交客户");
    book.header(kColumns);
    for (const auto& v : deals) {
        const auto& d = v.as_object();
        auto texts = exportRow(d);
        std::vector<util::XlsxWriter::Cell> cells(texts.begin(), texts.end());
        // The two amount positions are replaced with numeric cells, so the spreadsheet holds them
        // as numbers.
        cells[10] = d.at("contract_amount").to_number<double>();
        cells[11] = d.at("renew_amount").to_number<double>();
        book.row(std::move(cells));
    }
    return raw(book.bytes(), std::string(util::kXlsxContentType), "deals.xlsx");
}

Response exportCsv(RequestContext& ctx) {
    auto deals = queryDeals(ctx, dealQuery(ctx), " LIMIT 20000");
    util::CsvWriter csv;
    for (const auto& c : kColumns) csv.text(c);
    csv.endRow();
    for (const auto& v : deals) {
        const auto& d = v.as_object();
        auto texts = exportRow(d);
        for (std::size_t i = 0; i < texts.size(); ++i) {
            // The amounts go through csv.number; every other position is written as text.
            if (i == 10) csv.number(d.at("contract_amount").to_number<double>());
            else if (i == 11) csv.number(d.at("renew_amount").to_number<double>());
            else csv.text(texts[i]);
        }
        csv.endRow();
    }
    return raw(csv.take(), "text/csv; charset=utf-8", "deals.csv");
}

} // namespace

std::vector<Route> dealIoRoutes() {
    Route file = cpuHeavy({Verb::post, "/api/deals/import/file", kAdmins, importFile,
                           "import deals from a CSV or XLSX file (multipart file, dry_run)"});
    // 20 × 1024 × 1024 = 20,971,520 bytes, set only on the file upload route. The other routes
    // keep the default limit.
    file.bodyLimit = 20 * 1024 * 1024;
    return {
        file,
        {Verb::post, "/api/deals/import", kAdmins, importText, "import deals from pasted CSV {csv, dry_run}"},
        {Verb::get, "/api/deals/template.csv", kAdmins, templateCsv, "the import template"},
        cpuHeavy({Verb::get, "/api/deals/export.xlsx", kAdmins, exportXlsx, "export the filtered deals or ids as XLSX"}),
        {Verb::get, "/api/deals/export.csv", kAdmins, exportCsv, "export the filtered deals or ids as CSV"},
    };
}

} // namespace qvo::crm

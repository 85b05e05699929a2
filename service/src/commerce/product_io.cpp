// Product import (a CSV or XLSX table, with a dry run and one message per refused row) and its template.
// Columns are found by the header row (Chinese or field names, in any order) or, without one, taken in
// the template's order. A row updates the product with the same 商品编号 (else the same name); its blank
// cells keep what is stored. Every row goes through the same checks as a product saved by hand.
#include "admin/fields.h"
#include "commerce/clock.h"
#include "commerce/products.h"
#include "commerce/routes.h"
#include "crm/table_reader.h"
#include "http/multipart.h"
#include "services.h"
#include "util/csv.h"

#include <cmath>
#include <map>

namespace qvo::commerce {
namespace json = boost::json;
using namespace qvo::http;

namespace {

// Both import routes require an administrator role and are scoped to the caller's tenant.
const Access kAdmins = Access::roles({"admin", "superadmin"}).tenantScoped();
// Caps the data rows read from one file, counted after any header row; rows beyond it are not
// read, and one message in the result says so.
constexpr std::size_t kMaxImportRows = 5000;

// The key for a row's cells. Blank cells are dropped later, so each key maps to at most one
// non-empty value per row.
enum class Col { name, sku, type, title, subtitle, cover, price, unit, tags, actionLabel, actionUrl, channels, status };

struct Column {
    Col col;
    const char* header; // as the template writes it
    std::vector<std::string> aliases;
};

// The order here is the template's column order and also the order a table without a header row is
// read in. Header cells are matched case-insensitively against `header`, but they must equal an
// alias exactly after ASCII lowercasing, so aliases must be written in lower case.
const std::vector<Column> kColumns{
    {Col::name, "名称*", {"名称", "产品名称", "商品名称", "name"}},
    {Col::sku, "商品编号", {"编号", "sku"}},
    {Col::type, "类型", {"产品类型", "type"}},
    {Col::title, "卡片标题", {"标题", "title"}},
    {Col::subtitle, "副标题", {"subtitle"}},
    {Col::cover, "封面地址", {"封面", "cover_url"}},
    {Col::price, "价格（元）", {"价格", "价格(元)", "price"}},
    {Col::unit, "单位", {"unit"}},
    {Col::tags, "标签", {"tags"}},
    {Col::actionLabel, "按钮文字", {"action_label"}},
    {Col::actionUrl, "跳转地址", {"链接", "action_url"}},
    {Col::channels, "可见渠道ID", {"可见渠道", "channel_ids"}},
    {Col::status, "状态", {"enabled"}},
};

// Chinese type labels mapped to stored type codes. Any other value is lowercased and passed on,
// and checkProduct then refuses it unless it is already a valid code.
const std::map<std::string, std::string> kTypeLabels{
    {"商品", "goods"}, {"服务", "service"}, {"营销", "promo"}, {"报告", "doc"}};

// Thrown at the end of a dry run's transaction so its writes are undone, after the counts and
// messages are already gathered.
struct DryRun {}; // thrown to roll a dry run back

// Only ASCII bytes are folded, so Chinese text passes through unchanged.
std::string lower(std::string text) {
    for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// The column of a header cell, when it names one.
std::optional<Col> headerColumn(const std::string& cell) {
    // A header counts only once it is trimmed and lowercased. For example, " SKU " becomes "sku",
    // which is the alias of Col::sku.
    const auto text = lower(admin::trimmed(cell));
    for (const auto& c : kColumns) {
        if (text == lower(c.header)) return c.col;
        for (const auto& a : c.aliases)
            if (text == a) return c.col;
    }
    return std::nullopt;
}

// Splits at any of the separators (ASCII and full-width), trimmed, empty parts dropped.
std::vector<std::string> splitList(const std::string& text) {
    // At each byte position every separator is tried in turn, and multi-byte separators match only
    // as whole UTF-8 sequences. So "热销|新品、 促销" gives 热销, 新品 and 促销.
    static const std::vector<std::string> seps{"|", ",", ";", "\xEF\xBC\x8C" /* ， */, "\xEF\xBC\x9B" /* ； */,
                                               "\xE3\x80\x81" /* 、 */};
    std::vector<std::string> out;
    std::string part;
    for (std::size_t i = 0; i < text.size();) {
        bool cut = false;
        for (const auto& s : seps)
            if (text.compare(i, s.size(), s) == 0) {
                if (auto t = admin::trimmed(part); !t.empty()) out.push_back(t);
                part.clear();
                i += s.size();
                cut = true;
                break;
            }
        // A byte is copied only where no separator starts, so the other multi-byte characters are
        // copied whole, byte by byte.
        if (!cut) part += text[i++];
    }
    if (auto t = admin::trimmed(part); !t.empty()) out.push_back(t);
    return out;
}

// Yuan ("199", "199.9", "¥1,299.00") as fen.
std::int64_t priceFen(const std::string& cell) {
    // Both yen signs, thousands commas and spaces are stripped before parsing. For example,
    // "¥1,299.00" becomes "1299.00", which is 129900 fen.
    std::string clean;
    for (std::size_t i = 0; i < cell.size(); ++i) {
        if (cell.compare(i, 2, "\xC2\xA5") == 0) { // ¥
            ++i;
            continue;
        }
        if (cell.compare(i, 3, "\xEF\xBF\xA5") == 0) { // ￥
            i += 2;
            continue;
        }
        if (cell[i] != ',' && cell[i] != ' ') clean += cell[i];
    }
    char* end = nullptr;
    const double yuan = std::strtod(clean.c_str(), &end);
    // The cell is refused when nothing is left, when strtod stops before the end (as with "12元"),
    // or when the value is not finite, negative, or above 1e9 yuan.
    if (clean.empty() || end != clean.c_str() + clean.size() || !std::isfinite(yuan) || yuan < 0 || yuan > 1e9)
        badRequest("价格须为不小于 0 的数字（元）：" + cell);
    // Rounds to the nearest fen, so "199.9" gives 19990.
    return std::llround(yuan * 100.0);
}

// Lowercasing affects only the ASCII words, so "TRUE" and "Yes" are accepted. Any unlisted value
// refuses the row.
bool enabledCell(const std::string& cell) {
    const auto v = lower(cell);
    if (v == "启用" || v == "上架" || v == "1" || v == "true" || v == "yes" || v == "是") return true;
    if (v == "停用" || v == "下架" || v == "0" || v == "false" || v == "no" || v == "否") return false;
    badRequest("状态须为 启用 或 停用：" + cell);
}

// The stored product as a save body, so a row's blank cells keep the stored values.
json::object storedBody(store::Connection& db, std::int64_t tenantId, std::int64_t id) {
    // Scoped to the tenant. If the row is missing, an empty body is returned, and the row then has
    // to supply every required field itself.
    auto row = db.queryOneJson("SELECT name, sku, type, title, subtitle, cover_url, price_fen, unit, tags, action_label, "
                               "action_url, channel_ids, enabled FROM products WHERE id = ? AND tenant_id = ?",
                               id, tenantId);
    if (!row) return {};
    boost::system::error_code ec;
    // Tags are stored as JSON text. Text that fails to parse, or is not an array, becomes an empty
    // list.
    auto tags = json::parse(std::string(row->at("tags").as_string()), ec);
    json::array channels;
    // Channels are stored as ",3,7,". splitList drops the empty ends, so this gives [3, 7].
    for (const auto& part : splitList(std::string(row->at("channel_ids").as_string())))
        channels.push_back(std::atoll(part.c_str()));
    // Built in the same shape checkProduct reads, so an untouched stored product passes its checks
    // again unchanged.
    return json::object{{"name", row->at("name")},
                        {"sku", row->at("sku")},
                        {"type", row->at("type")},
                        {"card", json::object{{"title", row->at("title")},
                                              {"subtitle", row->at("subtitle")},
                                              {"cover_url", row->at("cover_url")},
                                              {"price_fen", row->at("price_fen")},
                                              {"unit", row->at("unit")},
                                              {"tags", !ec && tags.is_array() ? tags : json::array{}},
                                              {"action", json::object{{"label", row->at("action_label")},
                                                                      {"url", row->at("action_url")}}}}},
                        {"channel_ids", std::move(channels)},
                        {"enabled", row->at("enabled").to_number<std::int64_t>() != 0}};
}

// Lays the row's filled cells over `body`.
void applyRow(store::Connection& db, std::int64_t tenantId, const std::map<Col, std::string>& cells, json::object& body) {
    // The card is edited apart and put back: inserting into `body` may move its members.
    json::object card;
    // The objects are moved out here and written back at the end of the function.
    if (auto* c = body.if_contains("card"); c && c->is_object()) card = std::move(c->as_object());
    json::object action;
    if (auto* a = card.if_contains("action"); a && a->is_object()) action = std::move(a->as_object());
    for (const auto& [col, value] : cells) {
        // A blank cell leaves the stored value in place, so an import can change a field but never
        // clear it.
        if (value.empty()) continue;
        switch (col) {
        case Col::name: body["name"] = value; break;
        case Col::sku: body["sku"] = value; break;
        case Col::type: {
            auto it = kTypeLabels.find(value);
            body["type"] = it != kTypeLabels.end() ? it->second : lower(value);
            break;
        }
        case Col::title: card["title"] = value; break;
        case Col::subtitle: card["subtitle"] = value; break;
        case Col::cover: card["cover_url"] = value; break;
        // A bad price refuses only this row, through the row loop's catch.
        case Col::price: card["price_fen"] = priceFen(value); break;
        case Col::unit: card["unit"] = value; break;
        case Col::tags: {
            json::array tags;
            for (auto& t : splitList(value)) tags.emplace_back(t);
            // An import refuses more than 10 tags, whereas checkProduct alone would keep the first
            // 10.
            if (tags.size() > 10) badRequest("标签最多 10 个");
            card["tags"] = std::move(tags);
            break;
        }
        case Col::actionLabel: action["label"] = value; break;
        case Col::actionUrl: action["url"] = value; break;
        case Col::channels: {
            json::array ids;
            for (const auto& part : splitList(value)) {
                char* end = nullptr;
                const std::int64_t id = std::strtoll(part.c_str(), &end, 10);
                // Each ID must parse completely, be positive, and belong to a channel of this
                // tenant.
                if (end != part.c_str() + part.size() || id <= 0 ||
                    !db.scalarInt("SELECT 1 FROM channels WHERE id = ? AND tenant_id = ?", id, tenantId))
                    badRequest("渠道不存在：" + part);
                ids.push_back(id);
            }
            body["channel_ids"] = std::move(ids);
            break;
        }
        case Col::status: body["enabled"] = enabledCell(value); break;
        }
    }
    // Both objects are always written back, so the body holds card.action even when it was empty.
    card["action"] = std::move(action);
    body["card"] = std::move(card);
}

// A dry run does the same lookups, checks and writes as a real run, then rolls them back. Its
// counts therefore match a real import, including rows that match products inserted by earlier
// rows of the same file.
json::object importRows(RequestContext& ctx, const crm::Table& table, bool dryRun) {
    auto& db = ctx.db();
    const auto t = ctx.tenantId();
    const auto now = nowText(ctx.services);
    std::int64_t created = 0, updated = 0;
    json::array errors;

    // The header row, when the first row names columns; else the template's order.
    std::vector<std::optional<Col>> layout;
    std::size_t first = 0;
    if (!table.empty()) {
        std::size_t named = 0;
        // The first row is taken as a header as soon as any one of its cells names a column.
        for (const auto& cell : table[0]) named += headerColumn(cell).has_value();
        if (named > 0) {
            first = 1;
            bool hasName = false;
            for (const auto& cell : table[0]) {
                layout.push_back(headerColumn(cell));
                hasName = hasName || layout.back() == Col::name;
                // Unknown header cells are ignored. Non-blank ones add a message to the result,
                // but the import continues.
                if (!layout.back() && !admin::trimmed(cell).empty())
                    errors.emplace_back("第 1 行：未识别的列「" + admin::trimmed(cell) + "」已忽略");
            }
            // Refuses the whole file, because no row could then be matched or saved.
            if (!hasName) badRequest("表头缺少「名称」列");
        }
    }
    if (layout.empty())
        for (const auto& c : kColumns) layout.push_back(c.col);

    auto run = [&] {
        // With a header and 5001 data rows, table rows 1 to 5000 are read and the last row is left
        // out.
        for (std::size_t r = first; r < table.size() && r < kMaxImportRows + first; ++r) {
            std::map<Col, std::string> cells;
            bool blank = true;
            // Cells beyond the layout are ignored. Columns missing from a short row are simply
            // absent, which applyRow treats the same as blank.
            for (std::size_t i = 0; i < table[r].size() && i < layout.size(); ++i) {
                if (!layout[i]) continue;
                auto v = admin::trimmed(table[r][i]);
                blank = blank && v.empty();
                cells[*layout[i]] = std::move(v);
            }
            // Fully blank rows are skipped without a count or a message.
            if (blank) continue;
            try {
                // An existing product: the same 商品编号, else (without one) the same name.
                std::optional<std::int64_t> existing;
                // `cells[...]` inserts an empty value for an absent column, which applyRow skips.
                // Matching by name looks only among products that have no 商品编号.
                if (!cells[Col::sku].empty())
                    existing = db.scalarInt("SELECT id FROM products WHERE tenant_id = ? AND sku = ? ORDER BY id LIMIT 1",
                                            t, cells[Col::sku]);
                else if (!cells[Col::name].empty())
                    existing = db.scalarInt("SELECT id FROM products WHERE tenant_id = ? AND name = ? AND sku = '' "
                                            "ORDER BY id LIMIT 1",
                                            t, cells[Col::name]);
                auto body = existing ? storedBody(db, t, *existing) : json::object{};
                applyRow(db, t, cells, body);
                // The same validation as a product saved by hand. Its refusals become row messages
                // below.
                auto in = checkProduct(body);
                if (existing) {
                    updateProduct(db, t, *existing, in);
                    ++updated;
                } else {
                    insertProduct(db, t, in, now);
                    ++created;
                }
            } catch (const HttpError& e) {
                // `r + 1` is the row's number as the spreadsheet shows it, header row included.
                // Exceptions other than HttpError are not caught here; they end the whole import.
                errors.emplace_back("第 " + std::to_string(r + 1) + " 行：" + e.what());
            }
        }
        if (table.size() > kMaxImportRows + first)
            errors.emplace_back("一次最多导入 " + std::to_string(kMaxImportRows) + " 行，其余行未处理");
        // Thrown only after the last row and the row-limit message, so the captured counts and
        // errors are complete.
        if (dryRun) throw DryRun{};
    };
    try {
        db.transaction(run);
    } catch (const DryRun&) {
    }
    // The counts and messages are built outside the lambda, so a dry run still returns them.
    return {{"created", created}, {"updated", updated}, {"dry_run", dryRun}, {"errors", std::move(errors)}};
}

crm::Table tableOf(const std::string& fileName, std::string_view bytes) {
    // A file that starts with the ZIP signature is read as XLSX whatever its name.
    if (bytes.substr(0, 4) == std::string_view("PK\x03\x04", 4)) {
        try {
            return crm::readXlsx(bytes);
        } catch (const std::exception&) {
            badRequest("无法读取 Excel 文件，请另存为 .xlsx 或 .csv 后重试");
        }
    }
    // Checked only for files that are not ZIP, since a legacy .xls is not ZIP-based.
    if (lower(fileName).ends_with(".xls")) badRequest("不支持旧版 .xls，请另存为 .xlsx 或 .csv");
    try {
        // Everything else is read as CSV. A parse failure becomes a bad request carrying the
        // parser's message.
        return crm::parseCsv(crm::csvTextOf(bytes));
    } catch (const std::runtime_error& e) {
        badRequest(e.what());
    }
}

Response importFile(RequestContext& ctx) {
    auto form = parseMultipart(ctx.request);
    const auto* file = form.file("file");
    if (!file || file->data.empty()) badRequest("请选择要导入的文件");
    // Only the exact text "true" in dry_run asks for a dry run.
    const bool dryRun = form.fields.count("dry_run") && form.fields.at("dry_run") == "true";
    return http::json(importRows(ctx, tableOf(file->fileName, file->data), dryRun));
}

// The header row comes from kColumns, so the template always matches both header and positional
// reading. The two sample rows show label types, price in yuan, `|`-separated tags and a blank
// channel cell.
Response templateCsv(RequestContext&) {
    util::CsvWriter csv;
    for (const auto& c : kColumns) csv.text(c.header);
    csv.endRow();
    csv.row({"成犬粮 10kg", "DOG-10", "商品", "成犬粮 10kg 鸡肉味", "全犬种 · 高蛋白", "https://example.com/dog.jpg",
             "199.00", "袋", "热销|新品", "去购买", "https://example.com/item/dog-10", "", "启用"});
    csv.row({"上门安装", "SVC-01", "服务", "", "专业师傅 48 小时内上门", "", "", "次", "", "预约", "", "", "启用"});
    return raw(csv.take(), "text/csv; charset=utf-8", "products-template.csv");
}

} // namespace

std::vector<Route> productIoRoutes() {
    // An upload may be up to 10 MiB.
    Route file = cpuHeavy({Verb::post, "/api/products/import", kAdmins, importFile,
                           "import products from a CSV or XLSX file (multipart file, dry_run)"});
    file.bodyLimit = 10 * 1024 * 1024;
    return {
        file,
        {Verb::get, "/api/products/template.csv", kAdmins, templateCsv, "the product import template"},
    };
}

} // namespace qvo::commerce

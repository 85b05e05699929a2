/*
 * Turns an uploaded knowledge file into import rows, in order: a size cap, decoding (a UTF-8
 * byte-order mark is dropped, and GB18030 is tried through iconv when the text is not UTF-8), a
 * check for NUL bytes, splitting into records, finding the columns, and a check of each row.
 * Faults of the whole file throw a 400, but a bad row only gets its own error text, so the caller
 * sees every row with its number.
 */
#include "knowledge/csv_rows.h"

#include "admin/fields.h"
#include "http/error.h"

#include <iconv.h>

#include <algorithm>
#include <optional>

namespace qvo::knowledge {

namespace {

constexpr std::size_t kMaxBytes = 5 * 1024 * 1024;
constexpr std::size_t kMaxRows = 5000;

// Checks lead bytes and the count of continuation bytes; 0xC0 and 0xC1 are refused as overlong
// two-byte lead bytes.
bool validUtf8(std::string_view s) {
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        int extra = c < 0x80             ? 0
                    : (c & 0xE0) == 0xC0 ? 1
                    : (c & 0xF0) == 0xE0 ? 2
                    : (c & 0xF8) == 0xF0 ? 3
                                         : -1;
        if (extra < 0 || (extra == 1 && c < 0xC2))
            return false;
        for (int k = 1; k <= extra; ++k) {
            if (i + k >= s.size() || (static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80)
                return false;
        }
        i += extra + 1;
    }
    return true;
}

std::optional<std::string> fromGb18030(std::string_view bytes) {
    iconv_t cd = iconv_open("UTF-8", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1))
        return std::nullopt;
    // Twice the input is enough: one GB18030 byte gives one UTF-8 byte, two bytes give three, and
    // four bytes give at most four.
    std::string out(bytes.size() * 2 + 16, '\0');
    char *in = const_cast<char *>(bytes.data());
    std::size_t inLeft = bytes.size();
    char *dst = out.data();
    std::size_t outLeft = out.size();
    const std::size_t rc = iconv(cd, &in, &inLeft, &dst, &outLeft);
    iconv_close(cd);
    // An invalid or cut-off sequence either fails the call or leaves input unread, and both answer
    // nothing.
    if (rc == static_cast<std::size_t>(-1) || inLeft != 0)
        return std::nullopt;
    out.resize(out.size() - outLeft);
    return out;
}

std::string lowerAscii(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

// Header cells are trimmed and only ASCII letters are lowered, so "Question " matches while
// Chinese names must match exactly; the answer is -1 when no column matches.
int headerColumn(const std::vector<std::string> &header, std::initializer_list<std::string_view> names) {
    for (std::size_t i = 0; i < header.size(); ++i) {
        const auto cell = lowerAscii(admin::trimmed(header[i]));
        for (auto n : names)
            if (cell == n)
                return static_cast<int>(i);
    }
    return -1;
}

} // namespace

std::optional<std::string> decodeImportText(std::string_view bytes) {
    // The byte-order mark is dropped first, so a UTF-8 file with one still passes the UTF-8 check.
    if (bytes.starts_with("\xEF\xBB\xBF"))
        bytes.remove_prefix(3);
    if (validUtf8(bytes))
        return std::string(bytes);
    return fromGb18030(bytes);
}

std::vector<std::vector<std::string>> parseCsv(std::string_view text) {
    std::vector<std::vector<std::string>> records;
    std::vector<std::string> record;
    std::string field;
    bool quoted = false, fieldStarted = false;
    auto endField = [&] {
        record.push_back(std::move(field));
        field.clear();
        fieldStarted = false;
    };
    auto endRecord = [&] {
        endField();
        // A record that holds one empty field is a blank line and is dropped, but ",," is kept as
        // three empty fields.
        const bool blank = record.size() == 1 && record[0].empty();
        if (!blank)
            records.push_back(std::move(record));
        record.clear();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted) {
            if (c == '"') {
                // Inside quotes, a doubled quote gives one quote; a single quote ends quoting, and
                // any characters after it still join the field, so "ab"c gives abc.
                if (i + 1 < text.size() && text[i + 1] == '"') {
                    field += '"';
                    ++i;
                } else {
                    quoted = false;
                }
            } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
                // a CRLF inside a quoted field is one line break
            } else {
                field += c;
            }
        } else if (c == '"' && !fieldStarted) {
            // A quote opens quoting only at the start of a field; a quote in the middle of a field
            // is kept as text.
            quoted = true;
            fieldStarted = true;
        } else if (c == ',') {
            endField();
        } else if (c == '\n') {
            endRecord();
        } else if (c == '\r') {
            // Outside quotes, CRLF ends one record because the \n does it, and a lone \r also ends
            // a record.
            if (i + 1 >= text.size() || text[i + 1] != '\n')
                endRecord();
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    // This flushes a last record that has no line break after it.
    if (!field.empty() || !record.empty() || fieldStarted)
        endRecord();
    return records;
}

std::vector<ImportRow> readCsvRows(std::string_view bytes) {
    if (bytes.size() > kMaxBytes)
        http::badRequest("文件过大：导入文件不能超过 5 MB");
    auto text = decodeImportText(bytes);
    if (!text)
        http::badRequest("无法识别文件编码：请保存为 UTF-8 或 GBK 编码的 CSV 文件");
    if (text->find('\0') != std::string::npos)
        http::badRequest("文件不是 CSV 文本文件");
    auto records = parseCsv(*text);
    if (records.empty())
        http::badRequest("文件为空：请按「问题,答案,分类」三列填写后再导入");
    // A header is recognised by a question or answer column, and then both are required. A
    // category header on its own is not enough.
    int q = headerColumn(records[0], {"question", "问题", "问法"});
    int a = headerColumn(records[0], {"answer", "答案", "标准答案", "回答"});
    int c = headerColumn(records[0], {"category", "分类", "类别"});
    std::size_t first = 0;
    if (q >= 0 || a >= 0) {
        if (q < 0 || a < 0)
            http::badRequest("表头缺少「问题」或「答案」列");
        first = 1;
    } else {
        // With no header, the columns are question, answer and category in that order, and the
        // first record is read as data.
        q = 0;
        a = 1;
        c = 2;
    }
    // The row cap counts data records only, not the header.
    if (records.size() - first > kMaxRows)
        http::badRequest("一次最多导入 5000 行");
    std::vector<ImportRow> rows;
    for (std::size_t i = first; i < records.size(); ++i) {
        const auto &r = records[i];
        auto cell = [&](int col) {
            return col >= 0 && col < static_cast<int>(r.size()) ? r[col] : std::string();
        };
        ImportRow row;
        // The number is 1-based and counts the header, so it matches the spreadsheet row unless a
        // quoted field spans lines.
        row.line = static_cast<int>(i + 1);
        row.question = questionKey(cell(q));
        row.answer = admin::trimmed(cell(a));
        row.category = admin::trimmed(cell(c));
        // Only the first failing check is recorded, in this order: question, then answer, then the
        // three lengths.
        if (row.question.empty())
            row.error = "缺少问题";
        else if (row.answer.empty())
            row.error = "缺少答案";
        else if (admin::charCount(row.question) > 4000)
            row.error = "问题超过 4000 个字符";
        else if (admin::charCount(row.answer) > 8000)
            row.error = "答案超过 8000 个字符";
        else if (admin::charCount(row.category) > 64)
            row.error = "分类名超过 64 个字符";
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace qvo::knowledge

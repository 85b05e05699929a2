/*
 * Builds CSV text in one string: each text or number call appends a cell, preceded by a comma
 * unless it opens the row, and endRow closes the row with CRLF.
 */
#include "util/csv.h"

#include <cmath>
#include <cstdio>

namespace qvo::util {

std::string csvCell(std::string_view value) {
    std::string cell;
    if (!value.empty() && (value[0] == '=' || value[0] == '+' || value[0] == '-' || value[0] == '@' ||
                           value[0] == '\t' || value[0] == '\r'))
        cell = "'";
    cell.append(value);
    if (cell.find_first_of(",\"\r\n") == std::string::npos)
        return cell;
    std::string quoted = "\"";
    for (char c : cell) {
        // An embedded quote is doubled: a"b becomes "a""b".
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    quoted += '"';
    return quoted;
}

CsvWriter::CsvWriter() : m_out("\xEF\xBB\xBF") {}

void CsvWriter::separate() {
    if (m_rowStarted)
        m_out += ',';
    m_rowStarted = true;
}

CsvWriter& CsvWriter::text(std::string_view value) {
    separate();
    m_out += csvCell(value);
    return *this;
}

CsvWriter& CsvWriter::number(std::int64_t value) {
    separate();
    m_out += std::to_string(value);
    return *this;
}

CsvWriter& CsvWriter::number(double value) {
    separate();
    // Infinity and NaN are written as 0.
    if (!std::isfinite(value)) {
        m_out += '0';
        return *this;
    }
    char text[32];
    // %.10g keeps ten significant digits, so 0.1 + 0.2 prints as 0.3 and 1e20 prints as 1e+20.
    std::snprintf(text, sizeof text, "%.10g", value);
    m_out += text;
    return *this;
}

CsvWriter& CsvWriter::endRow() {
    m_out += "\r\n";
    m_rowStarted = false;
    return *this;
}

CsvWriter& CsvWriter::row(std::initializer_list<std::string_view> cells) {
    for (auto c : cells)
        text(c);
    return endRow();
}

} // namespace qvo::util

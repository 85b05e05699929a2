#pragma once
// The one XLSX writer of every export (libxlsxwriter): one sheet, a bold header row, then the rows.
// Text cells are written as strings, never as formulas, so a cell starting with "=" stays text.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qvo::util {

class XlsxWriter {
public:
    using Cell = std::variant<std::string, std::int64_t, double>;

    explicit XlsxWriter(std::string sheetName = "Sheet1");

    XlsxWriter& header(std::vector<std::string> names);
    XlsxWriter& row(std::vector<Cell> cells);

    // The finished workbook's bytes. Throws std::runtime_error when the library fails.
    std::string bytes() const;

private:
    std::string m_sheet;
    std::vector<std::string> m_header;
    std::vector<std::vector<Cell>> m_rows;
};

inline constexpr std::string_view kXlsxContentType =
    "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet";

} // namespace qvo::util

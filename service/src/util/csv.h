#pragma once
// The one CSV writer of every export: UTF-8 with a byte order mark (so spreadsheet programs read
// Chinese text right), CRLF rows, quoting where needed, and text cells that a spreadsheet would take
// as a formula (starting with = + - @, a tab or a carriage return) neutralised by a leading quote.
// Numbers are written through number() and left as they are, minus signs included.
#include <cstdint>
#include <string>
#include <string_view>

namespace qvo::util {

class CsvWriter {
public:
    CsvWriter();

    // A text cell of the current row.
    CsvWriter& text(std::string_view value);
    CsvWriter& number(std::int64_t value);
    CsvWriter& number(double value);
    // Ends the current row.
    CsvWriter& endRow();
    // Convenience: a whole row of text cells.
    CsvWriter& row(std::initializer_list<std::string_view> cells);

    const std::string& str() const { return m_out; }
    std::string take() { return std::move(m_out); }

private:
    void separate();
    std::string m_out;
    bool m_rowStarted = false;
};

// One text cell as the writer puts it (neutralised and quoted when needed).
std::string csvCell(std::string_view value);

} // namespace qvo::util

/*
 * Collects a header and rows in memory and turns them into a workbook only in bytes(). There,
 * libxlsxwriter writes the workbook to a private temporary file, which is read back whole and then
 * deleted. bytes() changes nothing, so each call builds a fresh workbook from the same rows.
 */
#include "util/xlsx.h"

#include <xlsxwriter.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace qvo::util {

XlsxWriter::XlsxWriter(std::string sheetName) : m_sheet(std::move(sheetName)) {}

XlsxWriter& XlsxWriter::header(std::vector<std::string> names) {
    m_header = std::move(names);
    return *this;
}

XlsxWriter& XlsxWriter::row(std::vector<Cell> cells) {
    m_rows.push_back(std::move(cells));
    return *this;
}

namespace {
// A private temporary file (libxlsxwriter writes to a path), removed when it goes.
struct TempFile {
    std::string path;
    TempFile() {
        char name[] = "/tmp/qvo-xlsx-XXXXXX";
        int fd = mkstemp(name);
        if (fd < 0) throw std::runtime_error("cannot create a temporary file");
        // Only the unique name is needed, because the library opens the path itself.
        close(fd);
        path = name;
    }
    // Runs on every exit from bytes(), throws included.
    ~TempFile() { std::remove(path.c_str()); }
};
} // namespace

std::string XlsxWriter::bytes() const {
    TempFile file;
    lxw_workbook* workbook = workbook_new(file.path.c_str());
    if (!workbook) throw std::runtime_error("cannot start a workbook");
    lxw_worksheet* sheet = workbook_add_worksheet(workbook, m_sheet.c_str());
    lxw_format* bold = workbook_add_format(workbook);
    format_set_bold(bold);
    lxw_row_t r = 0;
    if (!m_header.empty()) {
        for (lxw_col_t c = 0; c < m_header.size(); ++c) worksheet_write_string(sheet, r, c, m_header[c].c_str(), bold);
        ++r;
    }
    for (const auto& cells : m_rows) {
        for (lxw_col_t c = 0; c < cells.size(); ++c) {
            const auto& cell = cells[c];
            if (const auto* text = std::get_if<std::string>(&cell)) {
                // An empty text cell is not written, so the sheet leaves it blank.
                if (!text->empty()) worksheet_write_string(sheet, r, c, text->c_str(), nullptr);
            } else if (const auto* whole = std::get_if<std::int64_t>(&cell)) {
                // Whole numbers above 2^53 lose precision in the conversion to double.
                worksheet_write_number(sheet, r, c, static_cast<double>(*whole), nullptr);
            } else {
                worksheet_write_number(sheet, r, c, std::get<double>(cell), nullptr);
            }
        }
        ++r;
    }
    // The file holds the workbook only after workbook_close succeeds.
    if (workbook_close(workbook) != LXW_NO_ERROR) throw std::runtime_error("cannot write the workbook");
    std::ifstream in(file.path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace qvo::util

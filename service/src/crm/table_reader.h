#pragma once
// Reading an uploaded table for imports: CSV text (UTF-8 with or without a byte order mark, or GB18030
// as older spreadsheet programs save it) and the first sheet of an XLSX workbook (a zip of XML parts,
// read with zlib). Both answer rows of text cells.
#include <string>
#include <string_view>
#include <vector>

namespace qvo::crm {

using Table = std::vector<std::vector<std::string>>;

// UTF-8 text of CSV bytes: a byte order mark dropped; text that is not UTF-8 read as GB18030.
std::string csvTextOf(std::string_view bytes);
// Rows of CSV text: commas, double-quoted cells with "" inside, CRLF or LF line ends.
Table parseCsv(std::string_view text);
// Rows of the workbook's first sheet. Numbers come as written in the file ("1200.5"); a date cell comes
// as its serial number. Throws std::runtime_error when the bytes are not a readable workbook.
Table readXlsx(std::string_view bytes);

bool isUtf8(std::string_view text);

} // namespace qvo::crm

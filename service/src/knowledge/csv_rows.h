#pragma once
// Reading the knowledge import file: CSV (RFC 4180: quoted fields, doubled quotes, line breaks
// inside quotes) in UTF-8 with or without a byte-order mark, or in GB18030/GBK as spreadsheet
// programs on Chinese systems save it. Columns: question, answer, category, found by a header row
// (question/问题, answer/答案/标准答案, category/分类) or, without one, in that order.
#include "knowledge/import.h"

#include <string_view>
#include <vector>

namespace qvo::knowledge {

// Throws http::HttpError 400 for a file that is empty, not text in those encodings, or too large.
std::vector<ImportRow> readCsvRows(std::string_view bytes);

// Split into records and fields (exposed for tests).
std::vector<std::vector<std::string>> parseCsv(std::string_view text);
// UTF-8 text from the file's bytes, or nothing when it is neither UTF-8 nor GB18030.
std::optional<std::string> decodeImportText(std::string_view bytes);

} // namespace qvo::knowledge

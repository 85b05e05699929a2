// The export writer: byte order mark, CRLF rows, quoting, and formula-looking text cells neutralised while
// numbers keep their sign.
#include "util/csv.h"

#include <gtest/gtest.h>

namespace qvo::util {
namespace {

TEST(CsvWriter, CellsAreQuotedAndFormulasNeutralised) {
    struct Case {
        const char* in;
        const char* out;
    } cases[] = {
        {"普通文本", "普通文本"},
        {"", ""},
        {"=1+1", "'=1+1"},
        {"+86 138", "'+86 138"},
        {"-2", "'-2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {"\tx", "'\tx"},
        {"=HYPERLINK(\"http://x\",\"点我\")", "\"'=HYPERLINK(\"\"http://x\"\",\"\"点我\"\")\""},
        {"a,b", "\"a,b\""},
        {"两行\r\n文本", "\"两行\r\n文本\""},
        {"a=b", "a=b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(csvCell(c.in), c.out);
    }
}

TEST(CsvWriter, FileStartsWithABomAndNumbersKeepTheirSign) {
    CsvWriter csv;
    csv.row({"会话ID", "评分"});
    csv.text("-1 差评").number(std::int64_t{-1}).endRow();
    csv.text("x").number(66.7).endRow();
    EXPECT_EQ(csv.str(), "\xEF\xBB\xBF会话ID,评分\r\n'-1 差评,-1\r\nx,66.7\r\n");
}

} // namespace
} // namespace qvo::util

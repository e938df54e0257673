#include "text/table_text.h"

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace qelvanto {
namespace {

const std::string kBom = "\xEF\xBB\xBF";

// Tables of other columns are written by the same rules as the group rows.
TEST(TableText, CellsOfAnyTableFollowTheRulesOfTheRows) {
    const std::vector<std::string_view> headers = {"甲", "乙,丙"};
    EXPECT_EQ(TableHeader(headers, RowFormat::kCsv), kBom + "甲,\"乙,丙\"\r\n");
    EXPECT_EQ(TableHeader(headers, RowFormat::kTsv), "甲\t乙,丙\n");
    EXPECT_EQ(TableHeader(headers, RowFormat::kJsonl), "");
    const std::vector<std::string_view> cells = {"@x", "", "a\tb", "\"q\""};
    EXPECT_EQ(FormatCells(cells, RowFormat::kCsv), "'@x,,a\tb,\"\"\"q\"\"\"\r\n");
    EXPECT_EQ(FormatCells(cells, RowFormat::kTsv), "@x\t\ta b\t\"q\"\n");
    EXPECT_EQ(FormatCells(cells, RowFormat::kJsonl), R"(["@x","","a\tb","\"q\""])"
                                                     "\n");
    EXPECT_EQ(FormatCells({}, RowFormat::kCsv), "\r\n");

    EXPECT_EQ(JsonLine().Line(), "{}\n");
    EXPECT_EQ(JsonLine()
                  .String("a\"b", "\xFF")
                  .Number("n", -9223372036854775807 - 1)
                  .NumberOrString("m", "007")
                  .NumberOrString("s", "7x")
                  .Null("z")
                  .Line(),
              R"({"a\"b":"\ufffd","n":-9223372036854775808,"m":7,"s":"7x","z":null})"
              "\n");
}

// A column of numbers writes a whole number as that number, with no guard; what else it holds,
// and every other column, is guarded as the rows' cells are.
TEST(TableText, CsvCellsOfNumberColumnsGoUnguardedWhenTheyAreWholeNumbers) {
    const std::vector<std::string_view> cells = {"-1", "-1", "-1+2", "-", "=1", "-12"};
    const bool numbers[] = {true, false, true, true, true, true};
    EXPECT_EQ(FormatCells(cells, RowFormat::kCsv, numbers), "-1,'-1,'-1+2,'-,'=1,-12\r\n");
    EXPECT_EQ(FormatCells(cells, RowFormat::kTsv, numbers), "-1\t-1\t-1+2\t-\t=1\t-12\n");
    // Fewer marks than cells: the cells past them are text.
    EXPECT_EQ(FormatCells(cells, RowFormat::kCsv, std::span(numbers, 1)),
              "-1,'-1,'-1+2,'-,'=1,'-12\r\n");
}

}  // namespace
}  // namespace qelvanto

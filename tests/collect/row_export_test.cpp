#include "collect/row_export.h"

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

namespace qelvanto {
namespace {

const std::string kBom = "\xEF\xBB\xBF";
const std::string kCsvHeader = kBom + "ID,群昵称,群号码,群人气\r\n";

TEST(RowExport, CsvQuotesOnlyTheFieldsThatNeedItAndKeepsEveryByte) {
    const std::vector<GroupRow> rows = {
        {"1", "plain 群", "100001", "51"},
        {"2", "a,b", "100002", "52"},
        {"3", "say \"hi\"", "100003", "53"},
        {"4", "line\r\nbreak", "100004", "54"},
        {"5", "lone\nLF and lone\rCR", "100005", "55"},
        {"6", "emoji \xF0\x9F\x98\x80", "100006", ""},
    };
    const std::string expected = kCsvHeader +
                                 "1,plain 群,100001,51\r\n"
                                 "2,\"a,b\",100002,52\r\n"
                                 "3,\"say \"\"hi\"\"\",100003,53\r\n"
                                 "4,\"line\r\nbreak\",100004,54\r\n"
                                 "5,\"lone\nLF and lone\rCR\",100005,55\r\n"
                                 "6,emoji \xF0\x9F\x98\x80,100006,\r\n";
    EXPECT_EQ(FormatRows(rows, RowFormat::kCsv), expected);
}

TEST(RowExport, NoRowsIsTheHeaderAlone) {
    EXPECT_EQ(FormatRows({}, RowFormat::kCsv), kCsvHeader);
    EXPECT_EQ(FormatRows({}, RowFormat::kTsv), "ID\t群昵称\t群号码\t群人气\n");
}

// JSON Lines: no header, one object a row; names escaped as JSON wants and always valid UTF-8,
// numbers as numbers, the group number as a string.
TEST(RowExport, JsonLinesWriteOneObjectARowThatAJsonReaderTakes) {
    EXPECT_EQ(FormatRows({}, RowFormat::kJsonl), "");
    EXPECT_EQ(RowsHeaderWithKeyword(RowFormat::kJsonl), "");
    struct Case {
        std::string name;
        std::string json;  // the name as the line writes it
    };
    const std::vector<Case> cases = {
        {"plain 群", "\"plain 群\""},
        {"say \"hi\" \\o/", "\"say \\\"hi\\\" \\\\o/\""},
        {"tab\tline\r\nbell\x07"
         "del\x7F",
         "\"tab\\tline\\r\\nbell\\u0007del\x7F\""},
        {"emoji \xF0\x9F\x98\x80", "\"emoji \xF0\x9F\x98\x80\""},
        {"=1+2", "\"=1+2\""},  // no apostrophe: not a spreadsheet
        // Not UTF-8: a lone continuation byte, a cut character, an overlong slash, a surrogate.
        {"a\x80"
         "b\xE6\xB8",
         "\"a\\ufffdb\\ufffd\\ufffd\""},
        {"\xC0\xAF\xED\xA0\x80", "\"\\ufffd\\ufffd\\ufffd\\ufffd\\ufffd\""},
    };
    for (const Case& c : cases) {
        const GroupRow row = {"12", c.name, "100001", "0051"};
        EXPECT_EQ(
            FormatRow(row, RowFormat::kJsonl),
            "{\"id\":12,\"name\":" + c.json + ",\"group_number\":\"100001\",\"popularity\":51}\n")
            << c.name;
    }
    EXPECT_EQ(
        FormatRowWithKeyword({"3", "n", "9", "99999999999999999999"}, "游\"戏", RowFormat::kJsonl),
        "{\"id\":3,\"name\":\"n\",\"group_number\":\"9\",\"popularity\":\"99999999999999999999\","
        "\"keyword\":\"游\\\"戏\"}\n");
}

TEST(RowExport, TsvKeepsEachRowOnOneLineOfFourCells) {
    const GroupRow row = {"7", "tab\there, \"quoted\"\r\nnext", "100007", "57"};
    EXPECT_EQ(FormatRow(row, RowFormat::kTsv), "7\ttab here, \"quoted\"  next\t100007\t57\n");
}

TEST(RowExport, CsvCellsThatASpreadsheetWouldRunAreTextAndTsvCellsStayRaw) {
    struct Case {
        std::string cell;
        std::string csv;  // the field as the CSV writes it
        std::string tsv;  // the cell as the TSV writes it
    };
    const std::vector<Case> cases = {
        {"=1+2", "'=1+2", "=1+2"},
        {"+1+2", "'+1+2", "+1+2"},
        {"-1+2", "'-1+2", "-1+2"},
        {"@SUM(1)", "'@SUM(1)", "@SUM(1)"},
        {"\tx", "'\tx", " x"},
        {"\rx", "\"'\rx\"", " x"},
        {"=HYPERLINK(\"h\",\"a,b\")", "\"'=HYPERLINK(\"\"h\"\",\"\"a,b\"\")\"",
         "=HYPERLINK(\"h\",\"a,b\")"},
        // The rule goes by the cell, so a negative number would be text too; the directory's
        // numbers are digits only.
        {"-5", "'-5", "-5"},
        // Only the first character counts.
        {"a=b", "a=b", "a=b"},
        {" =1", " =1", " =1"},
        {"'=1", "'=1", "'=1"},
        {"\xEF\xBC\x9D"
         "1",
         "\xEF\xBC\x9D"
         "1",
         "\xEF\xBC\x9D"
         "1"},  // full-width =
        {"", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell);
        const GroupRow row = {"1", c.cell, "100001", "51"};
        EXPECT_EQ(FormatRow(row, RowFormat::kCsv), "1," + c.csv + ",100001,51\r\n");
        EXPECT_EQ(FormatRow(row, RowFormat::kTsv), "1\t" + c.tsv + "\t100001\t51\n");
        const GroupRow first = {c.cell, "n", "100001", "51"};
        EXPECT_EQ(FormatRow(first, RowFormat::kCsv), c.csv + ",n,100001,51\r\n");
    }
}

// Unlike a column of numbers in other tables (see TableText), the rows keep the guard on every
// cell, their popularity and ID included.
TEST(RowExport, CsvRowsGuardEveryCellTheirPopularityAndIdIncluded) {
    EXPECT_EQ(FormatRow({"-1", "n", "100001", "-5"}, RowFormat::kCsv), "'-1,n,100001,'-5\r\n");
}

TEST(RowExport, ClipboardTextIsOneLinePerRowWithoutALineEndAfterTheLast) {
    EXPECT_EQ(ClipboardText({}), "");
    EXPECT_EQ(ClipboardText({{"1", "a", "100001", "51"}}), "1\ta\t100001\t51");
    EXPECT_EQ(ClipboardText({{"1", "a", "100001", "51"}, {"3", "c,d", "100003", "53"}}),
              "1\ta\t100001\t51\n3\tc,d\t100003\t53");
}

}  // namespace
}  // namespace qelvanto

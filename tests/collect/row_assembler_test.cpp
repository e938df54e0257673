#include "collect/row_assembler.h"

#include <optional>

#include <gtest/gtest.h>

namespace qelvanto {
namespace {

TEST(RowAssembler, PutsTogetherTheRowItStartedAndLeavesOthersToTheCaller) {
    RowAssembler rows(5);
    EXPECT_FALSE(rows.Holding());
    EXPECT_FALSE(rows.SetCell(5, Column::kName, Text("x"))) << "no row started yet";
    const int row = rows.Insert();
    EXPECT_EQ(row, 5);
    EXPECT_EQ(rows.RowCount(), 6);
    EXPECT_TRUE(rows.Holds(5));
    EXPECT_FALSE(rows.SetCell(4, Column::kName, Text("earlier"))) << "another row";
    for (Column column : kAllColumns) EXPECT_TRUE(rows.SetCell(row, column, Text("c")));
    EXPECT_TRUE(rows.Holds(5));
    EXPECT_TRUE(rows.Complete());
    const std::optional<GroupRow> taken = rows.Take();
    ASSERT_TRUE(taken);
    EXPECT_FALSE(rows.Holding());
    EXPECT_FALSE(rows.Take());
}

TEST(RowAssembler, ARowWithACellNeverSetIsNotComplete) {
    RowAssembler rows;
    const int row = rows.Insert();
    rows.SetCell(row, Column::kId, Text("1"));
    rows.SetCell(row, Column::kName, Text(""));  // set, though empty
    rows.SetCell(row, Column::kGroupNumber, Text("7"));
    EXPECT_FALSE(rows.Complete());
    std::optional<GroupRow> taken = rows.Take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->group_number, "7");
}

// The cells come in code page 936 and go out in the UTF-8 that the list, the outputs and the
// store take; a cell the run never set is empty.
TEST(RowAssembler, HandsOverTheRowInUtf8) {
    RowAssembler rows;
    const int row = rows.Insert();
    rows.SetCell(row, Column::kId, Text("1"));
    rows.SetCell(row, Column::kName, Text("\xC8\xBA \x81\x30\x81\x30"));  // 群, U+0080
    rows.SetCell(row, Column::kMemberCount, Text("51"));
    const std::optional<GroupRow> taken = rows.Take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(*taken, (GroupRow{"1", "\xE7\xBE\xA4 \xC2\x80", "", "51"}));
}

}  // namespace
}  // namespace qelvanto

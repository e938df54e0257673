#include "collect/row_assembler.h"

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
    const std::optional<RowAssembler::Row> taken = rows.Take();
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->index, 5);
    EXPECT_TRUE(taken->Complete());
    EXPECT_FALSE(rows.Holding());
    EXPECT_FALSE(rows.Take());
}

TEST(RowAssembler, ARowWithACellNeverSetIsNotComplete) {
    RowAssembler rows;
    const int row = rows.Insert();
    rows.SetCell(row, Column::kId, Text("1"));
    rows.SetCell(row, Column::kName, Text(""));  // set, though empty
    rows.SetCell(row, Column::kGroupNumber, Text("7"));
    std::optional<RowAssembler::Row> taken = rows.Take();
    ASSERT_TRUE(taken);
    EXPECT_FALSE(taken->Complete());
    EXPECT_EQ(taken->cells[static_cast<std::size_t>(ColumnIndex(Column::kGroupNumber))], Text("7"));
}

}  // namespace
}  // namespace qelvanto

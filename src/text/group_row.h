#pragma once

// A group as a row of the list: as the list shows it, the outputs write it and a harvest store
// keeps it; and the columns of the list.

#include <array>
#include <string>
#include <string_view>

namespace qelvanto {

// The columns of the group list, left to right.
enum class Column { kId, kName, kGroupNumber, kMemberCount };
inline constexpr std::array<Column, 4> kAllColumns{Column::kId, Column::kName, Column::kGroupNumber,
                                                   Column::kMemberCount};
// A column's place counted from the left, starting at 0.
constexpr int ColumnIndex(Column column) { return static_cast<int>(column); }
// The column headers in UTF-8, as the list shows them and the exports write them.
inline constexpr std::array<std::string_view, kAllColumns.size()> kColumnHeaders{
    "ID", "群昵称", "群号码", "群人气"};

// One row of the list, its cells in UTF-8. The popularity (the member count) stays the text
// the directory gave, which the outputs write as it is; a store that keeps it as a number
// reads that number from it.
struct GroupRow {
    std::string id;
    std::string name;
    std::string group_number;
    std::string popularity;

    // The cell of `column`.
    std::string& operator[](Column column) { return this->*kCells[ColumnIndex(column)]; }
    const std::string& operator[](Column column) const {
        return this->*kCells[ColumnIndex(column)];
    }
    // The cells in column order.
    std::array<std::string_view, kAllColumns.size()> Cells() const {
        return {id, name, group_number, popularity};
    }

    friend bool operator==(const GroupRow&, const GroupRow&) = default;

  private:
    static constexpr std::array<std::string GroupRow::*, kAllColumns.size()> kCells{
        &GroupRow::id, &GroupRow::name, &GroupRow::group_number, &GroupRow::popularity};
};

}  // namespace qelvanto

#pragma once

// The columns of the group list.

#include <array>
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

}  // namespace qelvanto

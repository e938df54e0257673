#pragma once

// A list row put together from the window operations that make it. A collection run adds a
// row as InsertRow, SetCell for each column, then EnsureVisible; a toolkit that does not show
// each call on its own (the window's run toolkit, the harvest without a window) holds the row
// here until it is whole and hands it on in one piece, its cells already in the UTF-8 that the
// list, the outputs and the store take.

#include <array>
#include <optional>

#include "text/group_row.h"
#include "text/text.h"

namespace qelvanto {

class RowAssembler {
  public:
    // `rows` rows stand in the list before the first one put together here.
    explicit RowAssembler(int rows = 0) : rows_(rows) {}

    // Starts the next row after the last one and returns its index. The caller takes the row
    // held so far first (Take()); one still held is dropped.
    int Insert();
    // Keeps the cell (code page 936) as UTF-8 when it belongs to the row being put together;
    // false for any other row or column, which the caller handles on its own.
    bool SetCell(int row, Column column, const Text& text);
    // Whether `row` is the row being put together.
    bool Holds(int row) const { return index_ && *index_ == row; }
    bool Holding() const { return index_.has_value(); }
    // Whether every cell of the row being put together was set.
    bool Complete() const;
    // Hands over the row being put together, whole or not (a cell never set is empty); nothing
    // when none is.
    std::optional<GroupRow> Take();
    // How many rows the list holds, the one being put together included.
    int RowCount() const { return rows_; }

  private:
    int rows_;
    std::optional<int> index_;  // of the row being put together
    GroupRow row_;
    std::array<bool, kAllColumns.size()> filled_{};
};

}  // namespace qelvanto

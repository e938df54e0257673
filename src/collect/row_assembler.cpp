/*
 * Holds one row at a time: Insert numbers it after the rows already listed, SetCell fills and
 * marks its cells, and Take releases it.
 */
#include "collect/row_assembler.h"

#include <algorithm>
#include <utility>

#include "text/codepage.h"

namespace qelvanto {

int RowAssembler::Insert() {
    // Post-increment: with 3 rows listed, the new row gets index 3 and the count becomes 4.
    index_ = rows_++;
    row_ = GroupRow();
    filled_ = {};
    return *index_;
}

bool RowAssembler::SetCell(int row, Column column, const Text& text) {
    const auto cell = static_cast<std::size_t>(ColumnIndex(column));
    if (!Holds(row) || cell >= filled_.size()) return false;
    row_[column] = AnsiToUtf8(text).str();
    filled_[cell] = true;
    return true;
}

bool RowAssembler::Complete() const {
    return Holding() && std::all_of(filled_.begin(), filled_.end(), [](bool set) { return set; });
}

std::optional<GroupRow> RowAssembler::Take() {
    if (!index_) return std::nullopt;
    index_.reset();
    return std::exchange(row_, GroupRow());
}

}  // namespace qelvanto

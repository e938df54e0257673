#include "collect/row_assembler.h"

#include <algorithm>
#include <utility>

namespace qelvanto {

bool RowAssembler::Row::Complete() const {
    return std::all_of(filled.begin(), filled.end(), [](bool set) { return set; });
}

int RowAssembler::Insert() {
    // Assigned rather than emplaced: clang does not yet see the nested struct's member
    // initializers as a default constructor where the optional is declared.
    pending_ = Row{};
    pending_->index = rows_++;
    return pending_->index;
}

bool RowAssembler::SetCell(int row, Column column, const Text& text) {
    const auto cell = static_cast<std::size_t>(ColumnIndex(column));
    if (!Holds(row) || cell >= pending_->cells.size()) return false;
    pending_->cells[cell] = text;
    pending_->filled[cell] = true;
    return true;
}

std::optional<RowAssembler::Row> RowAssembler::Take() {
    std::optional<Row> row = std::move(pending_);
    pending_.reset();
    return row;
}

}  // namespace qelvanto

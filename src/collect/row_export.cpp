/*
 * Writes rows as CSV, TSV or JSON Lines: the table formats pass a fixed array of the row's cells,
 * plus any extras, to FormatCells under a TableHeader line, while JSON Lines builds one object per
 * row; the keyword variants add a fifth cell or key.
 */
#include "collect/row_export.h"

#include <algorithm>
#include <optional>

namespace qelvanto {
namespace {

// {"id":1,"name":"…","group_number":"…","popularity":51[,"keyword":"…"]}
std::string RowJsonLine(const GroupRow& row, std::optional<std::string_view> keyword) {
    JsonLine line;
    line.NumberOrString("id", row.id)
        .String("name", row.name)
        .String("group_number", row.group_number)
        .NumberOrString("popularity", row.popularity);
    if (keyword) line.String("keyword", *keyword);
    return line.Line();
}

// The cells of `row`, then `extra` ones.
template <std::size_t Extra>
std::array<std::string_view, kAllColumns.size() + Extra> RowCells(
    const GroupRow& row, const std::array<std::string_view, Extra>& extra) {
    std::array<std::string_view, kAllColumns.size() + Extra> cells{};
    const auto own = row.Cells();
    std::copy(own.begin(), own.end(), cells.begin());
    // Extra cells start right after the row's own: with one extra, the keyword lands at index 4 of
    // five.
    std::copy(extra.begin(), extra.end(), cells.begin() + kAllColumns.size());
    return cells;
}

}  // namespace

std::string RowsHeader(RowFormat format) { return TableHeader(kColumnHeaders, format); }

std::string FormatRow(const GroupRow& row, RowFormat format) {
    // JSON Lines uses no cell array; a missing keyword leaves the keyword key out.
    if (format == RowFormat::kJsonl) return RowJsonLine(row, std::nullopt);
    return FormatCells(RowCells<0>(row, {}), format);
}

std::string RowsHeaderWithKeyword(RowFormat format) {
    std::array<std::string_view, kAllColumns.size() + 1> headers{};
    std::copy(kColumnHeaders.begin(), kColumnHeaders.end(), headers.begin());
    // The header array is one wider than kColumnHeaders, and its last slot gets the keyword
    // header.
    headers.back() = "关键词";
    return TableHeader(headers, format);
}

std::string FormatRowWithKeyword(const GroupRow& row, std::string_view keyword, RowFormat format) {
    if (format == RowFormat::kJsonl) return RowJsonLine(row, keyword);
    return FormatCells(RowCells<1>(row, {keyword}), format);
}

std::string FormatRows(const std::vector<GroupRow>& rows, RowFormat format) {
    std::string out = RowsHeader(format);
    for (const GroupRow& row : rows) out += FormatRow(row, format);
    return out;
}

std::string ClipboardText(const std::vector<GroupRow>& rows) {
    std::string out;
    for (const GroupRow& row : rows) {
        // Comparing the address with the first element puts LF before every row but the first, so
        // none follows the last.
        if (&row != rows.data()) out += '\n';
        for (Column column : kAllColumns) {
            if (column != kAllColumns.front()) out += '\t';
            out += row[column];
        }
    }
    return out;
}

}  // namespace qelvanto

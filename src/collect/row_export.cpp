#include "collect/row_export.h"

#include <algorithm>
#include <optional>

namespace qelvanto {
namespace {

// {"id":1,"name":"…","group_number":"…","popularity":51[,"keyword":"…"]}
std::string RowJsonLine(const ExportRow& row, std::optional<std::string_view> keyword) {
    const auto cell = [&](Column column) -> const std::string& {
        return row[static_cast<std::size_t>(ColumnIndex(column))];
    };
    JsonLine line;
    line.NumberOrString("id", cell(Column::kId))
        .String("name", cell(Column::kName))
        .String("group_number", cell(Column::kGroupNumber))
        .NumberOrString("popularity", cell(Column::kMemberCount));
    if (keyword) line.String("keyword", *keyword);
    return line.Line();
}

// The cells of `row`, then `extra` ones.
template <std::size_t Extra>
std::array<std::string_view, kAllColumns.size() + Extra> RowCells(
    const ExportRow& row, const std::array<std::string_view, Extra>& extra) {
    std::array<std::string_view, kAllColumns.size() + Extra> cells{};
    std::copy(row.begin(), row.end(), cells.begin());
    std::copy(extra.begin(), extra.end(), cells.begin() + kAllColumns.size());
    return cells;
}

}  // namespace

std::string RowsHeader(RowFormat format) { return TableHeader(kColumnHeaders, format); }

std::string FormatRow(const ExportRow& row, RowFormat format) {
    if (format == RowFormat::kJsonl) return RowJsonLine(row, std::nullopt);
    return FormatCells(RowCells<0>(row, {}), format);
}

std::string RowsHeaderWithKeyword(RowFormat format) {
    std::array<std::string_view, kAllColumns.size() + 1> headers{};
    std::copy(kColumnHeaders.begin(), kColumnHeaders.end(), headers.begin());
    headers.back() = "关键词";
    return TableHeader(headers, format);
}

std::string FormatRowWithKeyword(const ExportRow& row, std::string_view keyword, RowFormat format) {
    if (format == RowFormat::kJsonl) return RowJsonLine(row, keyword);
    return FormatCells(RowCells<1>(row, {keyword}), format);
}

std::string FormatRows(const std::vector<ExportRow>& rows, RowFormat format) {
    std::string out = RowsHeader(format);
    for (const ExportRow& row : rows) out += FormatRow(row, format);
    return out;
}

std::string ClipboardText(const std::vector<ExportRow>& rows) {
    std::string out;
    for (const ExportRow& row : rows) {
        if (&row != rows.data()) out += '\n';
        for (std::size_t i = 0; i < row.size(); ++i) {
            if (i > 0) out += '\t';
            out += row[i];
        }
    }
    return out;
}

}  // namespace qelvanto

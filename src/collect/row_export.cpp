#include "collect/row_export.h"

#include <algorithm>

namespace qelvanto {
namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A spreadsheet takes a cell that starts so for a formula (=1+2, @SUM(A1), -1+2) and runs it.
bool ReadAsFormula(std::string_view field) {
    return !field.empty() &&
           std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
}

void AppendCsvField(std::string& out, std::string_view field) {
    // The apostrophe makes such a cell plain text, and spreadsheets do not show it.
    const std::string_view guard = ReadAsFormula(field) ? "'" : "";
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += guard;
        out += field;
        return;
    }
    out += '"';
    out += guard;
    for (char c : field) {
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void AppendTsvCell(std::string& out, std::string_view cell) {
    for (char c : cell) out += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
}

template <class Cells>
void AppendLine(std::string& out, const Cells& cells, RowFormat format) {
    bool first = true;
    for (const auto& cell : cells) {
        if (!first) out += format == RowFormat::kCsv ? ',' : '\t';
        first = false;
        if (format == RowFormat::kCsv) {
            AppendCsvField(out, cell);
        } else {
            AppendTsvCell(out, cell);
        }
    }
    out += format == RowFormat::kCsv ? "\r\n" : "\n";
}

}  // namespace

std::string RowsHeader(RowFormat format) {
    std::string out;
    if (format == RowFormat::kCsv) out += kByteOrderMark;
    AppendLine(out, kColumnHeaders, format);
    return out;
}

std::string FormatRow(const ExportRow& row, RowFormat format) {
    std::string out;
    AppendLine(out, row, format);
    return out;
}

std::string RowsHeaderWithKeyword(RowFormat format) {
    std::string out;
    if (format == RowFormat::kCsv) out += kByteOrderMark;
    std::array<std::string_view, kAllColumns.size() + 1> cells{};
    std::copy(kColumnHeaders.begin(), kColumnHeaders.end(), cells.begin());
    cells.back() = "关键词";
    AppendLine(out, cells, format);
    return out;
}

std::string FormatRowWithKeyword(const ExportRow& row, std::string_view keyword, RowFormat format) {
    std::array<std::string_view, kAllColumns.size() + 1> cells{};
    std::copy(row.begin(), row.end(), cells.begin());
    cells.back() = keyword;
    std::string out;
    AppendLine(out, cells, format);
    return out;
}

std::string FormatRows(const std::vector<ExportRow>& rows, RowFormat format) {
    std::string out = RowsHeader(format);
    for (const ExportRow& row : rows) AppendLine(out, row, format);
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

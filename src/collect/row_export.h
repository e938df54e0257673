#pragma once

// The kept rows as text for other programs: CSV for spreadsheets, tab-separated lines for the
// clipboard and for scripts, JSON Lines for programs that read JSON, by the rules of
// text/table_text.h.

#include <string>
#include <string_view>
#include <vector>

#include "text/group_row.h"
#include "text/table_text.h"

namespace qelvanto {

// What goes before the first row: for CSV the byte-order mark and the header line
// "ID,群昵称,群号码,群人气", for TSV the header line, for JSON Lines nothing.
std::string RowsHeader(RowFormat format);
// One row with its line end, its cells as FormatCells writes them (every cell guarded, the ID
// and the popularity too); for JSON Lines the object that RowFormat::kJsonl describes.
std::string FormatRow(const GroupRow& row, RowFormat format);
// The same with a fifth column "关键词" after the four, the keyword whose search found the row:
// for a harvest of several keywords into one file.
std::string RowsHeaderWithKeyword(RowFormat format);
std::string FormatRowWithKeyword(const GroupRow& row, std::string_view keyword, RowFormat format);
// The header and every row: a whole file.
std::string FormatRows(const std::vector<GroupRow>& rows, RowFormat format);

// The rows as the clipboard gets them: cells separated by tabs, rows by LF, no line end after
// the last row. Cells are taken as they are.
std::string ClipboardText(const std::vector<GroupRow>& rows);

}  // namespace qelvanto

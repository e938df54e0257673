#pragma once

// Tables as text for other programs, written by one set of rules: CSV for spreadsheets,
// tab-separated lines for the clipboard and for scripts, JSON Lines for programs that read
// JSON. Cells come in UTF-8.

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace qelvanto {

enum class RowFormat {
    kCsv,  // RFC 4180: UTF-8 with a byte-order mark, a header line, CRLF line ends
    kTsv,  // a header line, then one row a line, cells separated by tabs, LF line ends
    // No header; one JSON object a row, LF line ends: {"id":1,"name":"…","group_number":"…",
    // "popularity":51} (and "keyword" with several keywords). The group number is a string (an
    // identifier, which may pass what a JSON reader holds exactly), the ID and the popularity
    // are numbers (a popularity that is no whole number in 64 bits stays a string); bytes
    // that are not UTF-8 become U+FFFD.
    kJsonl,
};

// What goes before the first line of a table with these column headers: for CSV the
// byte-order mark and the header line, for TSV the header line, for JSON Lines nothing.
std::string TableHeader(std::span<const std::string_view> headers, RowFormat format);
// One line of `cells` with its line end. A CSV field is quoted when it holds a comma, a quote,
// CR or LF (quotes doubled inside), and gets an apostrophe in front when it starts with = + - @,
// a tab or CR, which a spreadsheet would run as a formula; a TSV cell is written as it is,
// except that its tabs, CRs and LFs are turned into blanks. For JSON Lines, which names its
// values, a JSON array of the cells as strings. `numbers` marks the cells (by position) of
// columns that hold numbers: such a cell that is a whole number ("-1") is a CSV field without
// the apostrophe, since a spreadsheet that reads it as that number reads it right; any other
// cell of them is guarded as text.
std::string FormatCells(std::span<const std::string_view> cells, RowFormat format,
                        std::span<const bool> numbers = {});

// One JSON object on a line of its own, its members in the order they are added. Texts are
// escaped as JSON wants; bytes that are not UTF-8 become U+FFFD.
class JsonLine {
  public:
    JsonLine& String(std::string_view key, std::string_view value);
    JsonLine& Number(std::string_view key, std::int64_t value);
    // A cell that is a whole number in 64 bits as that number (leading zeros dropped), any
    // other as a string.
    JsonLine& NumberOrString(std::string_view key, std::string_view cell);
    JsonLine& Null(std::string_view key);
    // The object with its line end.
    std::string Line() const { return text_ + "}\n"; }

  private:
    void Key(std::string_view key);

    std::string text_ = "{";
};

}  // namespace qelvanto

/*
 * Turns rows of UTF-8 cells into CSV, tab-separated or JSON Lines text. FormatCells writes each
 * cell through the appender for its format, and TableHeader reuses it for the header line.
 * JsonLine builds an object in a string that starts as "{", and Line closes it.
 */
#include "text/table_text.h"

#include <algorithm>
#include <charconv>

#include "text/utf8.h"

namespace qelvanto {
namespace {

// The UTF-8 byte-order mark, written once in front of the CSV header line.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// A spreadsheet takes a cell that starts so for a formula (=1+2, @SUM(A1), -1+2) and runs it.
bool ReadAsFormula(std::string_view field) {
    // Only the first byte counts: "=1" is guarded, "a=1" is not.
    return !field.empty() &&
           std::string_view("=+-@\t\r").find(field.front()) != std::string_view::npos;
}

// An optional minus and digits: what a spreadsheet reads as that number and nothing else.
bool IsWholeNumber(std::string_view field) {
    // Only a minus is dropped: "-12" passes, while "-" (empty once the minus is dropped) and "+12"
    // fail.
    if (field.starts_with('-')) field.remove_prefix(1);
    return !field.empty() &&
           std::all_of(field.begin(), field.end(), [](char c) { return c >= '0' && c <= '9'; });
}

void AppendCsvField(std::string& out, std::string_view field, bool number) {
    // The apostrophe makes such a cell plain text, and spreadsheets do not show it.
    const bool guarded = ReadAsFormula(field) && !(number && IsWholeNumber(field));
    const std::string_view guard = guarded ? "'" : "";
    if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
        out += guard;
        out += field;
        return;
    }
    // The apostrophe goes inside the quotes: =a,b is written as "'=a,b".
    out += '"';
    out += guard;
    for (char c : field) {
        // A quote is doubled: a"b becomes "a""b".
        if (c == '"') out += '"';
        out += c;
    }
    out += '"';
}

void AppendTsvCell(std::string& out, std::string_view cell) {
    // Each such byte becomes one blank, so a cell never splits the row or adds a cell; CRLF gives
    // two blanks.
    for (char c : cell) out += (c == '\t' || c == '\r' || c == '\n') ? ' ' : c;
}

void AppendJsonString(std::string& out, std::string_view text) {
    constexpr std::string_view kHex = "0123456789abcdef";
    out += '"';
    while (!text.empty()) {
        const std::size_t length = Utf8Character(text).length;
        if (length == 0) {
            out += "\\ufffd";
            text.remove_prefix(1);
            continue;
        }
        const char c = text.front();
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += "\\u00";
                    out += kHex[static_cast<unsigned char>(c) >> 4];
                    out += kHex[static_cast<unsigned char>(c) & 0xF];
                } else {
                    out.append(text.substr(0, length));
                }
        }
        text.remove_prefix(length);
    }
    out += '"';
}

// A cell that is a whole number in 64 bits as that number (leading zeros dropped), any other
// as a string.
void AppendJsonNumber(std::string& out, std::string_view cell) {
    std::int64_t number = 0;
    // from_chars takes a leading minus but no plus or blanks, so "007" becomes 7 while "+7", " 7"
    // and a value past 64 bits, which gives an out-of-range error, stay strings.
    const auto [end, error] = std::from_chars(cell.data(), cell.data() + cell.size(), number);
    if (cell.empty() || error != std::errc() || end != cell.data() + cell.size()) {
        AppendJsonString(out, cell);
    } else {
        out += std::to_string(number);
    }
}

}  // namespace

std::string TableHeader(std::span<const std::string_view> headers, RowFormat format) {
    // JSON Lines have no header line.
    if (format == RowFormat::kJsonl) return {};
    return (format == RowFormat::kCsv ? std::string(kByteOrderMark) : std::string()) +
           FormatCells(headers, format);
}

std::string FormatCells(std::span<const std::string_view> cells, RowFormat format,
                        std::span<const bool> numbers) {
    std::string out;
    // In JSON Lines every cell is a string; `numbers` is not used here.
    if (format == RowFormat::kJsonl) {
        out += '[';
        for (const std::string_view cell : cells) {
            // Anything beyond the "[" means a cell came before, so it needs a comma.
            if (out.size() > 1) out += ',';
            AppendJsonString(out, cell);
        }
        out += "]\n";
        return out;
    }
    const bool csv = format == RowFormat::kCsv;
    for (std::size_t i = 0; i < cells.size(); ++i) {
        const std::string_view cell = cells[i];
        if (i > 0) out += csv ? ',' : '\t';
        if (csv) {
            // A position beyond the end of `numbers` counts as not a number.
            AppendCsvField(out, cell, i < numbers.size() && numbers[i]);
        } else {
            AppendTsvCell(out, cell);
        }
    }
    // CSV ends lines with CRLF as RFC 4180 has it; TSV and JSON Lines use LF.
    out += csv ? "\r\n" : "\n";
    return out;
}

JsonLine& JsonLine::String(std::string_view key, std::string_view value) {
    Key(key);
    AppendJsonString(text_, value);
    return *this;
}

JsonLine& JsonLine::Number(std::string_view key, std::int64_t value) {
    Key(key);
    text_ += std::to_string(value);
    return *this;
}

JsonLine& JsonLine::NumberOrString(std::string_view key, std::string_view cell) {
    Key(key);
    AppendJsonNumber(text_, cell);
    return *this;
}

JsonLine& JsonLine::Null(std::string_view key) {
    Key(key);
    text_ += "null";
    return *this;
}

void JsonLine::Key(std::string_view key) {
    // The text is only "{" before the first member, so every key but the first gets a comma.
    if (text_.size() > 1) text_ += ',';
    AppendJsonString(text_, key);
    text_ += ':';
}

}  // namespace qelvanto

/*
 * Records the calls that a collection run makes on its toolkit, turns them into bytes and back,
 * and later plays them onto another toolkit. RecordingToolkit answers from its own keyword,
 * minimum and row counter, and keeps every call in order; TakeCalls hands the list over and starts
 * an empty one. CallReplayer replays a list, placing rows and IDs by the target's rows. It also
 * rewrites the row count in the log entry that follows a row-count call.
 */
#include "cli/recorded_calls.h"

#include <cstring>
#include <string>
#include <utility>

namespace qelvanto {
namespace {

template <typename Number>
void Put(Number value, std::string& out) {
    // The value's bytes are copied as they lie in memory, in this machine's width and byte order,
    // so they read back right only where those are the same.
    char bytes[sizeof value];
    std::memcpy(bytes, &value, sizeof value);
    out.append(bytes, sizeof value);
}

template <typename Number>
bool Get(std::string_view& in, Number& value) {
    // A value cut short makes this return false and leaves `in` as it was.
    if (in.size() < sizeof value) return false;
    std::memcpy(&value, in.data(), sizeof value);
    in.remove_prefix(sizeof value);
    return true;
}

}  // namespace

// An estimate of what a held call costs: the record's fixed size plus the bytes of its text. A
// 20-byte text gives sizeof(RecordedCall) + 20.
std::size_t HeldBytes(const RecordedCall& call) { return sizeof call + call.text.str().size(); }

void AppendEncoded(const RecordedCall& call, std::string& out) {
    // The fields' order and widths must match DecodeCalls: one byte for the kind, four each for
    // the control and the column, the numbers at their own widths, an eight-byte length, then the
    // text.
    Put(static_cast<std::uint8_t>(call.kind), out);
    Put(static_cast<std::int32_t>(call.control), out);
    Put(static_cast<std::int32_t>(call.column), out);
    Put(call.number, out);
    Put(call.wait_ms, out);
    Put(call.retry, out);
    Put(call.retries, out);
    Put(static_cast<std::uint64_t>(call.text.str().size()), out);
    out += call.text.str();
}

std::vector<RecordedCall> DecodeCalls(std::string_view bytes) {
    std::vector<RecordedCall> calls;
    while (!bytes.empty()) {
        RecordedCall call;
        std::uint8_t kind = 0;
        std::int32_t control = 0;
        std::int32_t column = 0;
        std::uint64_t length = 0;
        // A record cut short, or a length beyond the bytes left, stops the decoding. The calls
        // before it are returned and the rest is dropped; no bytes give no calls.
        if (!Get(bytes, kind) || !Get(bytes, control) || !Get(bytes, column) ||
            !Get(bytes, call.number) || !Get(bytes, call.wait_ms) || !Get(bytes, call.retry) ||
            !Get(bytes, call.retries) || !Get(bytes, length) || bytes.size() < length)
            break;
        call.kind = static_cast<RecordedCall::Kind>(kind);
        call.control = static_cast<Control>(control);
        call.column = static_cast<Column>(column);
        call.text = Text(bytes.substr(0, length));
        bytes.remove_prefix(length);
        calls.push_back(std::move(call));
    }
    return calls;
}

std::vector<RecordedCall> RecordingToolkit::TakeCalls() { return std::exchange(calls_, {}); }

Text RecordingToolkit::EditBoxContent(Control box) {
    calls_.push_back({.kind = RecordedCall::Kind::kEditBoxContent, .control = box});
    // Only the keyword box and the minimum box have content here. The minimum is given as its
    // digits, and any other box as empty text.
    if (box == Control::kKeywordEdit) return keyword_;
    return box == Control::kMinimumEdit ? Text(std::to_string(minimum_)) : Text();
}

void RecordingToolkit::EditBoxAppend(Control box, const Text& text) {
    calls_.push_back({.kind = RecordedCall::Kind::kEditBoxAppend, .control = box, .text = text});
}

Text RecordingToolkit::CheckBoxCaption(Control box) {
    calls_.push_back({.kind = RecordedCall::Kind::kCheckBoxCaption, .control = box});
    return Text();
}

void RecordingToolkit::CheckBoxSetCaption(Control box, const Text& caption) {
    calls_.push_back(
        {.kind = RecordedCall::Kind::kCheckBoxSetCaption, .control = box, .text = caption});
}

void RecordingToolkit::ControlSetEnabled(Control control, bool enabled) {
    calls_.push_back({.kind = RecordedCall::Kind::kControlSetEnabled,
                      .control = control,
                      .number = enabled ? 1 : 0});
}

int RecordingToolkit::ListViewInsertRow(Control list) {
    // Rows are numbered from 0 among this keyword's calls only; the replay gives each row its
    // place in the output.
    calls_.push_back({.kind = RecordedCall::Kind::kInsertRow, .control = list, .number = rows_});
    return rows_++;
}

void RecordingToolkit::ListViewSetCell(Control list, int row, Column column, const Text& text) {
    calls_.push_back({.kind = RecordedCall::Kind::kSetCell,
                      .control = list,
                      .column = column,
                      .number = row,
                      .text = text});
}

int RecordingToolkit::ListViewRowCount(Control list) {
    // The recorded count covers this keyword's rows only; the replay looks for that figure in the
    // log entry that follows.
    calls_.push_back({.kind = RecordedCall::Kind::kRowCount, .control = list, .number = rows_});
    return rows_;
}

void RecordingToolkit::ListViewEnsureVisible(Control list, int row) {
    calls_.push_back({.kind = RecordedCall::Kind::kEnsureVisible, .control = list, .number = row});
}

void RecordingToolkit::PageRetrying(int page_number, const Text& reason,
                                    std::chrono::milliseconds wait, std::size_t retry,
                                    std::size_t retries) {
    calls_.push_back({.kind = RecordedCall::Kind::kPageRetrying,
                      .number = page_number,
                      .wait_ms = wait.count(),
                      .retry = retry,
                      .retries = retries,
                      .text = reason});
}

void RecordingToolkit::HarvestFailing(int page_number, const Text& reason) {
    calls_.push_back(
        {.kind = RecordedCall::Kind::kHarvestFailing, .number = page_number, .text = reason});
}

std::int64_t RecordingToolkit::Minimum() {
    calls_.push_back({.kind = RecordedCall::Kind::kMinimum});
    return minimum_;
}

void CallReplayer::Replay(const RecordedCall& call, Toolkit& tk) {
    using Kind = RecordedCall::Kind;
    switch (call.kind) {
        case Kind::kEditBoxContent:
            tk.EditBoxContent(call.control);
            return;
        case Kind::kEditBoxAppend: {
            Text text = call.text;
            // counts_ holds the pair from the last row-count call. For example, if a keyword
            // counted 12 rows and the output holds 57, the last "12" in the entry becomes "57". An
            // entry without that figure goes through as it is.
            if (counts_ && call.control == Control::kLogBox) {
                // The kept entry names the row count: the one of the output, not of this
                // keyword alone. The count is the entry's last number.
                const std::string told = NumberToText(counts_->first).str();
                const std::size_t at = text.str().rfind(told);
                if (at != std::string::npos) {
                    std::string bytes = text.str();
                    bytes.replace(at, told.size(), NumberToText(counts_->second).str());
                    text = Text(std::move(bytes));
                }
            }
            // Only the first append after a row-count call is rewritten.
            counts_.reset();
            tk.EditBoxAppend(call.control, text);
            return;
        }
        case Kind::kCheckBoxCaption:
            tk.CheckBoxCaption(call.control);
            return;
        case Kind::kCheckBoxSetCaption:
            tk.CheckBoxSetCaption(call.control, call.text);
            return;
        case Kind::kControlSetEnabled:
            tk.ControlSetEnabled(call.control, call.number != 0);
            return;
        case Kind::kInsertRow:
            // The place that the target gives is used by the cell and visibility calls that
            // follow, instead of the recorded number.
            row_ = tk.ListViewInsertRow(call.control);
            return;
        // For example, the third row written to the output has row_ 2 and gets ID 3, whatever its
        // number within its keyword.
        case Kind::kSetCell:
            // The run fills the row it has just inserted; its ID is the row's place.
            tk.ListViewSetCell(call.control, row_, call.column,
                               call.column == Column::kId ? NumberToText(row_ + 1) : call.text);
            return;
        case Kind::kRowCount:
            // The first number is this keyword's count as recorded; the second is the target's
            // count of all the rows so far.
            counts_ = {call.number, tk.ListViewRowCount(call.control)};
            return;
        case Kind::kEnsureVisible:
            tk.ListViewEnsureVisible(call.control, row_);
            return;
        case Kind::kPageRetrying:
            tk.PageRetrying(call.number, call.text, std::chrono::milliseconds(call.wait_ms),
                            call.retry, call.retries);
            return;
        case Kind::kHarvestFailing:
            tk.HarvestFailing(call.number, call.text);
            return;
        case Kind::kMinimum:
            // Queries are replayed only to keep the order of the calls; their answers are not
            // used.
            tk.Minimum();
            return;
    }
}

}  // namespace qelvanto

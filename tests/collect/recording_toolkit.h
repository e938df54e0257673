/*
 * A test double for the Toolkit window interface. Each operation is appended to `calls`, and the
 * optional `before_call` hook runs before it. The edit box text, the log, the list rows and the
 * button states live in public fields that a test sets or inspects. Text crosses the interface in
 * the code page that Utf8ToAnsi produces, while the fields hold UTF-8.
 */
#pragma once

// A window stand-in for collection-run tests: it records what the run does with it.

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "collect/toolkit.h"
#include "support/log_text.h"
#include "text/codepage.h"

namespace qelvanto::testing {

inline std::string ToUtf8(const Text& t) { return AnsiToUtf8(t).str(); }
inline Text FromUtf8(const std::string& s) { return Utf8ToAnsi(Text(s)); }

// A window that records what the run does with it.
class RecordingToolkit : public Toolkit {
  public:
    std::string keyword = "k";
    std::string minimum = "50";
    std::string log;  // UTF-8
    std::vector<std::vector<std::string>> rows;
    // The buttons start as they stand during a run (Start off, Pause and Stop on), so Idle() only
    // holds once the run has set all three back.
    std::map<Control, bool> enabled{{Control::kStartButton, false},
                                    {Control::kPauseButton, true},
                                    {Control::kStopButton, true}};
    std::vector<std::string> calls;
    int keyword_reads = 0;
    // Called before every operation with its name; may change the window or cancel the run.
    std::function<void(const std::string&)> before_call;

    // Reads of the keyword box are counted; every other box reads as the minimum.
    Text EditBoxContent(Control box) override {
        if (box == Control::kKeywordEdit) ++keyword_reads;
        Note("Content");
        return FromUtf8(box == Control::kKeywordEdit ? keyword : minimum);
    }
    void EditBoxAppend(Control, const Text& text) override {
        Note("Append");
        log += ToUtf8(text);
    }
    Text CheckBoxCaption(Control) override { return Text(); }
    void CheckBoxSetCaption(Control, const Text&) override {}
    void ControlSetEnabled(Control control, bool on) override {
        Note("SetEnabled");
        enabled[control] = on;
    }
    // The new row gets one empty cell per entry of kAllColumns, and its index is its position, so
    // the first row is 0.
    int ListViewInsertRow(Control) override {
        Note("InsertRow");
        rows.emplace_back(kAllColumns.size());
        return static_cast<int>(rows.size()) - 1;
    }
    // at() throws for a row never inserted or a column out of range, so a stray write fails the
    // test instead of growing the table.
    void ListViewSetCell(Control, int row, Column column, const Text& text) override {
        Note("SetCell");
        rows.at(static_cast<std::size_t>(row)).at(static_cast<std::size_t>(ColumnIndex(column))) =
            ToUtf8(text);
    }
    int ListViewRowCount(Control) override {
        Note("RowCount");
        return static_cast<int>(rows.size());
    }
    void ListViewEnsureVisible(Control, int) override { Note("EnsureVisible"); }

    bool Idle() const {
        return enabled.at(Control::kStartButton) && !enabled.at(Control::kPauseButton) &&
               !enabled.at(Control::kStopButton);
    }

  private:
    // The call is recorded before the hook runs, so a hook that changes the window or cancels the
    // run already finds its own call in `calls`.
    void Note(const std::string& call) {
        calls.push_back(call);
        if (before_call) before_call(call);
    }
};

}  // namespace qelvanto::testing

#pragma once

// The window operations a collection run uses, as an interface that the window layer
// implements. The run never sees a widget; tests give it a recording fake.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "text/group_row.h"
#include "text/text.h"

namespace qelvanto {

// The controls of the main window that the run and the run control address, each with the
// object name it carries in the window.
enum class Control {
    kGroupList,    // 超级列表框1
    kKeywordEdit,  // 编辑框_关键词
    kMinimumEdit,  // 编辑框_人气
    kStartButton,  // 选择框_开始
    kPauseButton,  // 选择框_暂停
    kStopButton,   // 选择框_停止
    kLogBox,       // 编辑框_日志
};

// The captions of the pause button, in UTF-8: it pauses while it reads the first and continues
// while it reads the second.
inline constexpr std::string_view kPauseCaption = "暂停";
inline constexpr std::string_view kContinueCaption = "继续";

// The minimum popularity a harvest starts with when nobody gives one, as the edit box holds it.
inline constexpr std::string_view kDefaultMinimum = "50";

// Callable from any thread. Each call is complete when it returns; calls take effect in the
// order they are made. After the window is gone they do nothing and return empty values.
//
// What a collection run promises its toolkit (CollectGroups keeps it, and a test holds it to
// it): it reads the keyword box exactly once per page, right before that page's request, so a
// toolkit may take that read as the start of a page (the window sends what the last page gave,
// the harvest without a window writes it and counts the page); and it adds a row as
// ListViewInsertRow, a ListViewSetCell for each column, then ListViewEnsureVisible (see
// RowAssembler).
class Toolkit {
  public:
    virtual ~Toolkit() = default;

    virtual Text EditBoxContent(Control box) = 0;
    virtual void EditBoxAppend(Control box, const Text& text) = 0;
    virtual Text CheckBoxCaption(Control box) = 0;
    virtual void CheckBoxSetCaption(Control box, const Text& caption) = 0;
    virtual void ControlSetEnabled(Control control, bool enabled) = 0;
    virtual int ListViewInsertRow(Control list) = 0;
    virtual void ListViewSetCell(Control list, int row, Column column, const Text& text) = 0;
    virtual int ListViewRowCount(Control list) = 0;
    virtual void ListViewEnsureVisible(Control list, int row) = 0;

    // The minimum that a record's member count must exceed to be kept, asked for each record of
    // a page. The window's is what its minimum box holds at that moment, read as the exact
    // integer its digits spell; a toolkit whose minimum cannot change during a run may give it
    // parsed once.
    virtual std::int64_t Minimum() { return TextToWideInt(EditBoxContent(Control::kMinimumEdit)); }

    // The run will ask for page `page_number` (from 1) again after `wait`, try `retry` of
    // `retries`, because its fetch failed for `reason` (as the failure entry would name it).
    // Not one of the window's operations: the window's log has no entry for it, and a toolkit
    // that tells a person more (the harvest without a window, on standard error) may.
    virtual void PageRetrying(int page_number, const Text& reason, std::chrono::milliseconds wait,
                              std::size_t retry, std::size_t retries) {
        (void)page_number, (void)reason, (void)wait, (void)retry, (void)retries;
    }
    // The harvest fails at page `page_number` for `reason`, right before its failure entry. Not
    // one of the window's operations either: for toolkits that keep a record of the harvest.
    virtual void HarvestFailing(int page_number, const Text& reason) {
        (void)page_number, (void)reason;
    }
};

// The operations under their kinds' names.
namespace EditBox {
inline Text Content(Toolkit& tk, Control box) { return tk.EditBoxContent(box); }
inline void Append(Toolkit& tk, Control box, const Text& text) { tk.EditBoxAppend(box, text); }
}  // namespace EditBox
namespace CheckBox {
inline Text Caption(Toolkit& tk, Control box) { return tk.CheckBoxCaption(box); }
inline void SetCaption(Toolkit& tk, Control box, const Text& caption) {
    tk.CheckBoxSetCaption(box, caption);
}
}  // namespace CheckBox
namespace ControlOps {
inline void SetEnabled(Toolkit& tk, Control control, bool enabled) {
    tk.ControlSetEnabled(control, enabled);
}
}  // namespace ControlOps
namespace ListView {
inline int InsertRow(Toolkit& tk, Control list) { return tk.ListViewInsertRow(list); }
inline void SetCell(Toolkit& tk, Control list, int row, Column column, const Text& text) {
    tk.ListViewSetCell(list, row, column, text);
}
inline int RowCount(Toolkit& tk, Control list) { return tk.ListViewRowCount(list); }
inline void EnsureVisible(Toolkit& tk, Control list, int row) {
    tk.ListViewEnsureVisible(list, row);
}
}  // namespace ListView

}  // namespace qelvanto

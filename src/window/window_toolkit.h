#pragma once

#include <memory>
#include <vector>

#include "collect/toolkit.h"
#include "text/text.h"
#include "window/list/group_list_model.h"
#include "window/pacing/window_dispatcher.h"

namespace qelvanto {

class MainWindow;

// The window operations as an object that may outlive the window: a worker holds it by shared
// ownership, and once the window is gone its calls return empty values at once.
class WindowToolkit : public Toolkit {
  public:
    WindowToolkit(MainWindow* window, std::shared_ptr<WindowDispatcher> dispatcher);
    ~WindowToolkit() override;
    WindowToolkit(const WindowToolkit&) = delete;
    WindowToolkit& operator=(const WindowToolkit&) = delete;

    // The dispatcher its calls go through; a run posts its batches of operations there too.
    WindowDispatcher& Dispatcher() { return *dispatcher_; }

    Text EditBoxContent(Control box) override;
    void EditBoxAppend(Control box, const Text& text) override;
    Text CheckBoxCaption(Control box) override;
    void CheckBoxSetCaption(Control box, const Text& caption) override;
    void ControlSetEnabled(Control control, bool enabled) override;
    int ListViewInsertRow(Control list) override;
    void ListViewSetCell(Control list, int row, Column column, const Text& text) override;
    int ListViewRowCount(Control list) override;
    void ListViewEnsureVisible(Control list, int row) override;

    // Adds complete rows after the last one in one insertion; returns the index of the first.
    int ListViewAppendRows(Control list, std::vector<GroupRow> rows);

  private:
    // Only dereferenced inside jobs of the dispatcher, which run on the window thread and only
    // while it is open; the window closes it before anything of itself is torn down.
    MainWindow* const window_;
    const std::shared_ptr<WindowDispatcher> dispatcher_;
};

}  // namespace qelvanto

#pragma once

// What the window tests read off the window: the state of the three run buttons, and whether
// every listed row is whole and numbered.

#include <QPushButton>
#include <QString>

#include "collect/toolkit.h"
#include "window/list/group_list_model.h"
#include "window/main_window.h"

namespace qelvanto::testing {

enum class RunButtons {
    kIdle,     // Start enabled, Pause and Stop not
    kRunning,  // the other way round
    kOther,
};

inline RunButtons RunButtonsOf(const MainWindow& window) {
    const bool start = window.startButton()->isEnabled();
    const bool pause = window.pauseButton()->isEnabled();
    const bool stop = window.stopButton()->isEnabled();
    if (start && !pause && !stop) return RunButtons::kIdle;
    if (!start && pause && stop) return RunButtons::kRunning;
    return RunButtons::kOther;
}
inline bool Idle(const MainWindow& window) { return RunButtonsOf(window) == RunButtons::kIdle; }
inline bool Running(const MainWindow& window) {
    return RunButtonsOf(window) == RunButtons::kRunning;
}

// Whether every row of a list is whole: its ID is its running number and its other cells are
// filled. Rows found whole once are not looked at again, so a test may ask after every step
// of a long harvest.
class RowsCompleteCheck {
  public:
    explicit RowsCompleteCheck(const GroupListModel& model) : model_(model) {}

    bool operator()() {
        for (; checked_ < model_.rowCount(); ++checked_) {
            if (model_.Cell(checked_, Column::kId) != QString::number(checked_ + 1)) return false;
            for (Column c : {Column::kName, Column::kGroupNumber, Column::kMemberCount})
                if (model_.Cell(checked_, c).isEmpty()) return false;
        }
        return true;
    }

  private:
    const GroupListModel& model_;
    int checked_ = 0;
};

}  // namespace qelvanto::testing

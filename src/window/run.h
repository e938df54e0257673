#pragma once

// The parts of a harvest in the window that the run control puts together: what a run shows in
// one go, the state the window thread and the worker share, and the worker's copy of the two
// edit boxes it reads.

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "collect/toolkit.h"
#include "text/text.h"
#include "window/list/group_list_model.h"
#include "window/pacing/frame_clock.h"

namespace qelvanto {

class WindowToolkit;

// What a run changes in the window in one go (a batch, shown at one screen frame): complete
// rows and other window operations in the order they were made, and the text added to the log
// meanwhile.
class WindowBatch {
  public:
    using Step = std::function<void(WindowToolkit&)>;

    bool empty() const { return parts_.empty() && log_.empty(); }

    // A complete row after the last one; `make_visible` scrolls to it.
    void AddRow(GroupListModel::Row row, bool make_visible);
    // Any other operation, after the rows added so far.
    void AddStep(Step step);
    // Log text in code page 936, behind what the log holds.
    void AddLog(std::string_view text) { log_.append(text); }
    // What `later` holds, behind what this batch holds.
    void Append(WindowBatch&& later);

    // Window thread. Each run of rows goes in as one insertion followed by at most one scroll,
    // and the log text as one append after everything else.
    void ApplyTo(WindowToolkit& window) &&;

  private:
    struct Rows {
        std::vector<GroupListModel::Row> rows;
        int visible = -1;  // the latest row to scroll to, counted within `rows`; -1 for none
    };
    std::vector<std::variant<Rows, Step>> parts_;
    std::string log_;
};

// The state one harvest shares between the window thread and its worker.
class Run : public std::enable_shared_from_this<Run> {
  public:
    // `window` gets what the run shows at the frames of `clock`; without a clock (it is gone)
    // it is shown at once.
    Run(std::shared_ptr<WindowToolkit> window, std::weak_ptr<FrameClock> clock);

    // Worker side. Waits while the run is paused; false once it has been stopped.
    bool Checkpoint();
    bool Stopped() const;
    // Whether the run is paused now (any thread).
    bool Paused() const;

    // Window thread only.
    void Pause();
    void Continue();
    void Stop();
    // Adds `batch` to what the window shows at the next frame while the run goes on; keeps it
    // until a frame after Continue while paused; drops it once stopped. Order is kept.
    void Deliver(WindowBatch batch);

  private:
    enum class State { kRunning, kPaused, kStopped };

    State CurrentState() const;
    void RequestFrame();
    // The frame itself: shows what waits if the run goes on at this moment.
    void ShowFrame();

    mutable std::mutex mutex_;
    std::condition_variable resumed_;
    State state_ = State::kRunning;
    // Window thread only.
    const std::shared_ptr<WindowToolkit> window_;
    const std::weak_ptr<FrameClock> clock_;
    WindowBatch waiting_;
    bool frame_requested_ = false;
};

// The texts the run reads from the window (the keyword and the minimum), kept current by the
// window thread so that the worker reads them without a round trip.
class InputMirror {
  public:
    void Set(Control box, Text text);
    Text Get(Control box) const;

  private:
    mutable std::mutex mutex_;
    Text keyword_;
    Text minimum_;
};

}  // namespace qelvanto

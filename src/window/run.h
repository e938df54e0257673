#pragma once

// The parts of a harvest in the window that the run control puts together: what a run shows in
// one go, the state the window thread and the worker share, and the worker's copy of the two
// edit boxes it reads.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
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
    // How many rows it adds to the list.
    std::size_t RowCount() const;

    // A complete row after the last one; `make_visible` scrolls to it.
    void AddRow(GroupRow row, bool make_visible);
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
        std::vector<GroupRow> rows;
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

    // What the window thread must be told after a batch was submitted.
    enum class Wake {
        kNone,   // a frame is due and will take the batch
        kFrame,  // no frame is due: call ScheduleFrame()
        kTake,   // the inbox is half full: call TakeNow(), so the worker need not wait
    };
    // Worker side. Puts `batch` in the inbox that the window thread empties at its frames,
    // waiting first while the inbox is full (until the run stops or `give_up` says so, which is
    // asked every few milliseconds). While batches keep coming, frames keep taking them without
    // the window thread being woken for each.
    template <class GiveUp>
    Wake Submit(WindowBatch batch, GiveUp give_up);

    // Worker side. `interrupt` cuts short the wait the worker is in (empty: none); Pause and
    // Stop call it, at once if the run is no longer going on.
    void SetWaitInterrupt(std::function<void()> interrupt);

    // Worker side. Waits until the window has shown every batch submitted so far, or the run
    // was stopped (what was not shown then never will be), or `give_up` says so (asked every
    // few milliseconds). True when everything was shown.
    template <class GiveUp>
    bool AwaitShown(GiveUp give_up);
    // How many rows of this run the list has got so far (any thread). They are the first rows
    // the run sent, in order.
    std::int64_t RowsShown() const { return rows_shown_.load(std::memory_order_acquire); }

    // Window thread only.
    void Pause();
    void Continue();
    void Stop();
    // Makes sure a frame comes that takes what the inbox holds.
    void ScheduleFrame() { RequestFrame(); }
    // Takes what the inbox holds now, to be shown at the next frame.
    void TakeNow() { TakeInbox(); }
    // Adds `batch` to what the window shows at the next frame while the run goes on; keeps it
    // until a frame after Continue while paused; drops it once stopped. Order is kept.
    void Deliver(WindowBatch batch);

  private:
    enum class State { kRunning, kPaused, kStopped };
    // How many batches the inbox holds at most. A harvest can produce rows faster than the
    // window shows them; past this the worker waits, so the inbox (and the time Stop takes to
    // sweep it) stays small and the window stays responsive.
    static constexpr int kMaxWaitingBatches = 256;

    State CurrentState() const;
    void RequestFrame();
    // The frame itself: takes the inbox, shows what waits if the run goes on at this moment,
    // and asks for the next frame when the inbox held something.
    void RunFrame();
    // Hands what the inbox holds to Deliver; false when it was empty, which ends the frames
    // until the worker submits again.
    bool TakeInbox();
    void ShowFrame();

    mutable std::mutex mutex_;
    std::condition_variable resumed_;
    std::condition_variable room_;
    State state_ = State::kRunning;
    // Shared with the worker, under mutex_: how to cut short its wait, the batches submitted
    // since the last frame took them, and whether a frame is due to take what is submitted and
    // whether the window thread has been asked to take a half-full inbox.
    std::function<void()> wait_interrupt_;
    WindowBatch inbox_;
    int inbox_batches_ = 0;
    bool frame_due_ = false;
    bool take_due_ = false;
    // Batches submitted, and how many of them the window has shown; under mutex_.
    std::int64_t submitted_ = 0;
    std::int64_t shown_ = 0;
    std::condition_variable shown_changed_;
    std::atomic<std::int64_t> rows_shown_{0};
    // Window thread only.
    const std::shared_ptr<WindowToolkit> window_;
    const std::weak_ptr<FrameClock> clock_;
    WindowBatch waiting_;
    std::int64_t delivered_ = 0;  // batches taken from the inbox so far
    bool frame_requested_ = false;
};

template <class GiveUp>
Run::Wake Run::Submit(WindowBatch batch, GiveUp give_up) {
    std::unique_lock lock(mutex_);
    while (inbox_batches_ >= kMaxWaitingBatches && state_ != State::kStopped && !give_up())
        room_.wait_for(lock, std::chrono::milliseconds(5));
    inbox_.Append(std::move(batch));
    ++inbox_batches_;
    ++submitted_;
    if (!frame_due_) {
        frame_due_ = true;
        return Wake::kFrame;
    }
    if (inbox_batches_ >= kMaxWaitingBatches / 2 && !take_due_) {
        take_due_ = true;
        return Wake::kTake;
    }
    return Wake::kNone;
}

template <class GiveUp>
bool Run::AwaitShown(GiveUp give_up) {
    std::unique_lock lock(mutex_);
    while (shown_ < submitted_ && state_ != State::kStopped && !give_up())
        shown_changed_.wait_for(lock, std::chrono::milliseconds(5));
    return shown_ >= submitted_;
}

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

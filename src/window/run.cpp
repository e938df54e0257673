#include "window/run.h"

#include <iterator>
#include <utility>

#include "window/window_toolkit.h"

namespace qelvanto {

void WindowBatch::AddRow(GroupRow row, bool make_visible) {
    if (parts_.empty() || !std::holds_alternative<Rows>(parts_.back())) parts_.emplace_back(Rows());
    Rows& rows = std::get<Rows>(parts_.back());
    rows.rows.push_back(std::move(row));
    if (make_visible) rows.visible = static_cast<int>(rows.rows.size()) - 1;
}

void WindowBatch::AddStep(Step step) { parts_.emplace_back(std::move(step)); }

std::size_t WindowBatch::RowCount() const {
    std::size_t count = 0;
    for (const auto& part : parts_)
        if (const Rows* rows = std::get_if<Rows>(&part)) count += rows->rows.size();
    return count;
}

void WindowBatch::Append(WindowBatch&& later) {
    for (auto& part : later.parts_) {
        Rows* rows = std::get_if<Rows>(&part);
        Rows* last = parts_.empty() ? nullptr : std::get_if<Rows>(&parts_.back());
        if (rows != nullptr && last != nullptr) {
            // Rows behind rows: one insertion, and the later scroll wins, as it would.
            const int before = static_cast<int>(last->rows.size());
            last->rows.insert(last->rows.end(), std::make_move_iterator(rows->rows.begin()),
                              std::make_move_iterator(rows->rows.end()));
            if (rows->visible >= 0) last->visible = before + rows->visible;
        } else {
            parts_.push_back(std::move(part));
        }
    }
    log_ += later.log_;
    later = WindowBatch();
}

void WindowBatch::ApplyTo(WindowToolkit& window) && {
    for (auto& part : parts_) {
        if (Rows* rows = std::get_if<Rows>(&part)) {
            const int first = window.ListViewAppendRows(Control::kGroupList, std::move(rows->rows));
            if (rows->visible >= 0)
                window.ListViewEnsureVisible(Control::kGroupList, first + rows->visible);
        } else {
            std::get<Step>(part)(window);
        }
    }
    if (!log_.empty()) window.EditBoxAppend(Control::kLogBox, Text(std::move(log_)));
    parts_.clear();
    log_.clear();
}

Run::Run(std::shared_ptr<WindowToolkit> window, std::weak_ptr<FrameClock> clock)
    : window_(std::move(window)), clock_(std::move(clock)) {}

bool Run::Checkpoint() {
    std::unique_lock lock(mutex_);
    resumed_.wait(lock, [this] { return state_ != State::kPaused; });
    return state_ == State::kRunning;
}

bool Run::Stopped() const { return CurrentState() == State::kStopped; }

bool Run::Paused() const { return CurrentState() == State::kPaused; }

Run::State Run::CurrentState() const {
    std::lock_guard lock(mutex_);
    return state_;
}

void Run::SetWaitInterrupt(std::function<void()> interrupt) {
    std::lock_guard lock(mutex_);
    wait_interrupt_ = std::move(interrupt);
    if (wait_interrupt_ && state_ != State::kRunning) wait_interrupt_();
}

void Run::Pause() {
    std::lock_guard lock(mutex_);
    if (state_ != State::kRunning) return;
    state_ = State::kPaused;
    // Called under the lock: the worker cannot end its wait and let go of what the interrupt
    // touches meanwhile.
    if (wait_interrupt_) wait_interrupt_();
}

void Run::Continue() {
    {
        std::lock_guard lock(mutex_);
        if (state_ != State::kPaused) return;
        state_ = State::kRunning;
    }
    // What arrived while paused goes out at the next frame; whatever the worker sends from now
    // on is added behind it.
    if (!waiting_.empty()) RequestFrame();
    resumed_.notify_all();
}

void Run::Stop() {
    {
        std::lock_guard lock(mutex_);
        state_ = State::kStopped;
        if (wait_interrupt_) wait_interrupt_();
    }
    waiting_ = WindowBatch();
    resumed_.notify_all();
    room_.notify_all();
    shown_changed_.notify_all();
}

void Run::Deliver(WindowBatch batch) {
    switch (CurrentState()) {
        case State::kRunning:
            waiting_.Append(std::move(batch));
            RequestFrame();
            break;
        case State::kPaused:
            waiting_.Append(std::move(batch));
            break;
        case State::kStopped:
            break;
    }
}

void Run::RequestFrame() {
    if (frame_requested_) return;
    const std::shared_ptr<FrameClock> clock = clock_.lock();
    if (!clock) {
        RunFrame();
        return;
    }
    frame_requested_ = true;
    clock->RequestFrame([run = shared_from_this()] {
        run->frame_requested_ = false;
        run->RunFrame();
    });
}

void Run::RunFrame() {
    const bool took = TakeInbox();
    ShowFrame();
    // More is likely on its way: the next frame looks again, and the worker need not wake the
    // window thread for it. A frame that finds the inbox empty ends this.
    if (took && clock_.lock()) RequestFrame();
}

bool Run::TakeInbox() {
    WindowBatch taken;
    {
        std::lock_guard lock(mutex_);
        take_due_ = false;
        if (inbox_batches_ == 0) {
            frame_due_ = false;
            return false;
        }
        taken = std::move(inbox_);
        inbox_ = WindowBatch();
        inbox_batches_ = 0;
        delivered_ = submitted_;
    }
    room_.notify_all();
    Deliver(std::move(taken));
    return true;
}

void Run::ShowFrame() {
    // Decided now, not when the frame was asked for: a run paused since keeps what waits, a
    // run stopped since has dropped it.
    if (CurrentState() != State::kRunning) return;
    if (!waiting_.empty()) {
        if (window_->Dispatcher().Closed()) {
            waiting_ = WindowBatch();
            return;
        }
        WindowBatch batch = std::move(waiting_);
        waiting_ = WindowBatch();
        const auto rows = static_cast<std::int64_t>(batch.RowCount());
        std::move(batch).ApplyTo(*window_);
        rows_shown_.fetch_add(rows, std::memory_order_release);
    }
    // Every batch taken so far is in the window now.
    {
        std::lock_guard lock(mutex_);
        shown_ = delivered_;
    }
    shown_changed_.notify_all();
}

void InputMirror::Set(Control box, Text text) {
    std::lock_guard lock(mutex_);
    (box == Control::kKeywordEdit ? keyword_ : minimum_) = std::move(text);
}

Text InputMirror::Get(Control box) const {
    std::lock_guard lock(mutex_);
    return box == Control::kKeywordEdit ? keyword_ : minimum_;
}

}  // namespace qelvanto

#pragma once

// What the Start, Pause and Stop buttons do: a harvest on a worker thread of its own that
// Pause holds wherever it is and Stop ends at once.
//
// Nothing is ever suspended or killed from outside. The worker reaches the window only
// through a run-bound toolkit whose every call is a checkpoint: a paused run waits there, a
// stopped run's calls do nothing. What the worker sends to the window is delivered on the
// window thread through the run, which gathers it for the next frame and shows it there while
// the run goes on, holds it while the run is paused, and drops it once the run was stopped; so
// nothing of a run appears after the Stop handler has returned, and nothing grows while the run
// is paused. A fast run thus changes the window at most once per frame, with everything of
// that frame's pages in one go: one insertion of complete rows, one append to the log, one
// scroll.

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <variant>
#include <vector>

#include "collect/collection_run.h"
#include "collect/toolkit.h"
#include "text/text.h"
#include "window/list/group_list_view.h"
#include "window/pacing/window_dispatcher.h"

namespace qelvanto {

class MainWindow;
class WindowToolkit;

// What a run changes in the window in one go: complete rows and other window operations in
// the order they were made, and the text added to the log meanwhile.
class WindowFrame {
  public:
    using Step = std::function<void(WindowToolkit&)>;

    bool empty() const { return parts_.empty() && log_.empty(); }

    // A complete row after the last one; `make_visible` scrolls to it.
    void AddRow(GroupListModel::Row row, bool make_visible);
    // Any other operation, after the rows added so far.
    void AddStep(Step step);
    // Log text in code page 936, behind what the log holds.
    void AddLog(std::string_view text) { log_.append(text); }
    // What `later` holds, behind what this frame holds.
    void Append(WindowFrame&& later);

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

    // Window thread only.
    void Pause();
    void Continue();
    void Stop();
    // Adds `frame` to what the window shows at the next frame while the run goes on; keeps it
    // until a frame after Continue while paused; drops it once stopped. Order is kept.
    void Deliver(WindowFrame frame);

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
    WindowFrame waiting_;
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

class RunControl : public QObject {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(RunControl)

  public:
    struct Options {
        CollectOptions collect;
        // Shows the empty-keyword message and returns when the user has closed it. Default:
        // a task-modal message box with the error icon.
        std::function<void(const QString& title, const QString& text)> show_error;
        // When the window shows what a run sent. Default: frames at the pace of a screen.
        std::shared_ptr<FrameClock> frame_clock;
    };

    // Connects to the three buttons of `window`, which must outlive this object.
    RunControl(MainWindow& window, Options options);
    ~RunControl() override;

    // The click handlers.
    void Start();
    void Pause();
    void Stop();

    // Waits until every worker this object started has ended (tests).
    void JoinWorkers();

  private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    // Start enabled while no run goes on, Pause and Stop while one does.
    void EnableButtonsFor(bool running);
    void JoinFinishedWorkers();

    MainWindow& window_;
    Options options_;
    std::shared_ptr<InputMirror> mirror_ = std::make_shared<InputMirror>();
    std::shared_ptr<Run> run_;
    std::vector<Worker> workers_;
};

}  // namespace qelvanto

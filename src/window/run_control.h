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
//
// Given a harvest store, every harvest started here is recorded there by its worker: exactly
// the rows the list got, page by page, and how the harvest ended. The store is then also asked,
// from the list's context menu (与上次比较…), what changed in the last harvest's keyword; and
// the window's question before unexported rows are thrown away says that they stay there, in
// which harvests.

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <QObject>
#include <QString>

#include "collect/collection_run.h"
#include "store/harvest_store.h"
#include "window/pacing/frame_clock.h"
#include "window/unexported_rows_question.h"

namespace qelvanto {

class ChangesDialog;
class LockedHarvestStore;
class MainWindow;

class Run;
class InputMirror;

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
        // Where every harvest is recorded; none when empty. Only this object uses it from now on.
        std::shared_ptr<HarvestStore> store;
        // How the user named that store (a file or a PostgreSQL address), to tell them where
        // the rows of the list are kept.
        std::string store_where;
    };

    // Connects to the three buttons of `window`, which must outlive this object.
    RunControl(MainWindow& window, Options options);
    ~RunControl() override;

    // The click handlers.
    void Start();
    void Pause();
    void Stop();

    // 与上次比较… (only offered with a store): opens a dialog over the window with what changed
    // in the keyword of the last harvest started here (before the first one, of the newest
    // harvest in the store). The dialog deletes itself when closed.
    ChangesDialog* ShowChanges();

    // Waits until every worker this object started has ended (tests).
    void JoinWorkers();

    // Where the store keeps the rows added to the list since its last export: the harvests of
    // this window begun in the store since then (with the one going on at the export). Nothing
    // without a store, or when no such harvest was begun in it.
    std::optional<UnexportedRowsStore> UnexportedRowsKept();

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
    std::shared_ptr<InputMirror> mirror_;
    std::shared_ptr<Run> run_;
    std::vector<Worker> workers_;
    // Shared by the window thread and the worker of the harvest under way, one call at a time.
    std::shared_ptr<LockedHarvestStore> store_;
    QString store_name_;
    // The harvests recorded in the store, counted from 0: the first one that the last harvest
    // started here began as, or would have, and the first one whose rows are unexported.
    std::size_t run_first_harvest_ = 0;
    std::size_t first_unexported_harvest_ = 0;
    // The keyword of the last harvest started, in UTF-8.
    std::optional<std::string> last_keyword_;
};

}  // namespace qelvanto

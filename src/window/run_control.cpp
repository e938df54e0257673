#include "window/run_control.h"

#include <array>
#include <iterator>
#include <optional>
#include <utility>

#include <QMessageBox>
#include <QPushButton>

#include "collect/row_assembler.h"
#include "store/harvest_recorder.h"
#include "text/codepage.h"
#include "text/thread_hooks.h"
#include "window/changes_dialog.h"
#include "window/locked_store.h"
#include "window/main_window.h"
#include "window/qt_text.h"
#include "window/run.h"
#include "window/run_recording.h"
#include "window/window_toolkit.h"

namespace qelvanto {
namespace {

// The captions of the pause button, in code page 936 as the toolkit takes them.
const Text& PauseCaption() {
    static const Text caption = Utf8ToAnsi(Text(kPauseCaption));
    return caption;
}
const Text& ContinueCaption() {
    static const Text caption = Utf8ToAnsi(Text(kContinueCaption));
    return caption;
}

void ShowErrorBox(const QString& title, const QString& text) {
    QMessageBox box(QMessageBox::Critical, title, text, QMessageBox::Ok);
    box.setWindowModality(Qt::ApplicationModal);
    box.exec();
}

// The window operations as one run sees them. Every call is a checkpoint of the run. Reads of
// the keyword and the minimum come from the mirror; everything that changes the window is
// posted to the window thread in call order and delivered through the run. A row is sent
// whole, with its four cells, when the run asks for it to be made visible (or before any
// other call), so a stopped run never leaves half a row behind. With a store, what the list
// got is recorded there (see RunRecording).
class RunToolkit final : public Toolkit {
  public:
    RunToolkit(std::shared_ptr<Run> run, std::shared_ptr<WindowToolkit> window,
               std::shared_ptr<InputMirror> mirror, int rows, std::shared_ptr<HarvestStore> store,
               const Text& search_base)
        : run_(std::move(run)),
          window_(std::move(window)),
          mirror_(std::move(mirror)),
          row_(rows),
          store_(std::move(store)) {
        if (store_) recording_.emplace(store_.get(), AnsiToUtf8(search_base).str());
    }

    ~RunToolkit() override = default;
    RunToolkit(const RunToolkit&) = delete;
    RunToolkit& operator=(const RunToolkit&) = delete;

    Text EditBoxContent(Control box) override {
        if (!Admit()) return Text();
        // A page starts with this read and then waits for its answer: the window shows
        // everything up to here meanwhile. It is sent once the page's request is out, so that
        // where the window and the run share a core the window's frame does not hold up the
        // request.
        if (box != Control::kKeywordEdit) return mirror_->Get(box);
        flush_due_ = true;
        Text keyword = mirror_->Get(box);
        if (recording_) {
            recording_->StartPage(AnsiToUtf8(keyword).str(),
                                  AnsiToUtf8(mirror_->Get(Control::kMinimumEdit)).str());
            RecordShown();
        }
        return keyword;
    }
    void EditBoxAppend(Control box, const Text& text) override {
        if (!Admit()) return;
        if (box == Control::kLogBox) {
            SendLog(text);
        } else {
            Send([box, text](WindowToolkit& w) { w.EditBoxAppend(box, text); });
        }
    }
    Text CheckBoxCaption(Control) override { return Text(); }  // a run never reads a caption
    void CheckBoxSetCaption(Control box, const Text& caption) override {
        if (!Admit()) return;
        Send([box, caption](WindowToolkit& w) { w.CheckBoxSetCaption(box, caption); });
    }
    void ControlSetEnabled(Control control, bool enabled) override {
        if (!Admit()) return;
        Send([control, enabled](WindowToolkit& w) { w.ControlSetEnabled(control, enabled); });
        Flush();
    }
    int ListViewInsertRow(Control) override {
        if (!Admit()) return 0;
        return row_.Insert();
    }
    void ListViewSetCell(Control list, int row, Column column, const Text& text) override {
        if (!run_->Checkpoint()) return;
        if (row_.SetCell(row, column, text)) return;
        FlushRow();
        Send([list, row, column, text](WindowToolkit& w) {
            w.ListViewSetCell(list, row, column, text);
        });
    }
    int ListViewRowCount(Control) override {
        if (!Admit()) return 0;
        return row_.RowCount();
    }
    void ListViewEnsureVisible(Control list, int row) override {
        if (!run_->Checkpoint()) return;
        if (row_.Holds(row)) {
            SendRow(/*ensure_visible=*/true);
            return;
        }
        FlushRow();
        Send([list, row](WindowToolkit& w) { w.ListViewEnsureVisible(list, row); });
    }
    void HarvestFailing(int, const Text& reason) override {
        if (recording_) recording_->Failing(AnsiToUtf8(reason).str());
    }

    // Records the pages the list has got whole, if the harvest is recorded. Worker side, between
    // the run's operations.
    void RecordShown() {
        if (!recording_) return;
        recording_->RecordShown(run_->RowsShown());
        TellStoreFailure();
    }

    // The harvest has ended as `outcome` and sent everything: once the window has shown it (or
    // will not, being stopped or closed), records how it ended and the rows the list got. A run
    // stopped before the window showed all it sent ended stopped, whatever the run says.
    void EndRecording(RunOutcome outcome) {
        if (!recording_) return;
        WindowDispatcher& dispatcher = window_->Dispatcher();
        const bool shown = run_->AwaitShown([&] { return dispatcher.Closed(); });
        recording_->End(shown ? HarvestOutcomeOf(outcome) : HarvestOutcome::kStopped,
                        run_->RowsShown());
        if (TellStoreFailure()) Flush();
    }

    // Sends a row still held back (a run that never asked for it to be made visible).
    void FlushRow() {
        if (row_.Holding()) SendRow(/*ensure_visible=*/false);
    }

  private:
    // A checkpoint that first sends whatever row is held back, so calls keep their order.
    bool Admit() {
        if (!run_->Checkpoint()) return false;
        FlushRow();
        return true;
    }

    // The row being put together, whole or not: a cell the run never set stays empty.
    void SendRow(bool ensure_visible) {
        // Its cells are UTF-8 already, as the list keeps them and the store takes them.
        std::optional<GroupRow> row = row_.Take();
        if (recording_) recording_->AddRow(*row);
        batch_.batch.AddRow(std::move(*row), ensure_visible);
        CountAndFlushWhenFull();
    }

    // Puts the log entry for a store that stopped recording in the log, once. True when it did.
    bool TellStoreFailure() {
        const std::optional<HarvestRecorder::Failure> failure = recording_->TakeFailure();
        if (!failure) return false;
        FlushRow();
        SendLog(StoreFailureLogEntry(failure->page, failure->error));
        return true;
    }

    // Adds an operation to the batch the worker is collecting. The window thread shows batches
    // at its frames, several in one go, so nobody sees the window between their steps.
    template <class Op>
    void Send(Op op) {
        batch_.batch.AddStep(std::move(op));
        CountAndFlushWhenFull();
    }
    void SendLog(const Text& text) {
        batch_.batch.AddLog(text.view());
        CountAndFlushWhenFull();
    }
    void CountAndFlushWhenFull() {
        if (++batch_.size >= kMaxBatchSize) Flush();
    }

  public:
    // Sends the batch if a page has asked for it to be shown while it waits.
    void FlushIfDue() {
        if (flush_due_) Flush();
    }

    // Sends the batch collected so far to the window thread.
    void Flush() {
        flush_due_ = false;
        if (batch_.size == 0) return;
        WindowDispatcher& dispatcher = window_->Dispatcher();
        const Run::Wake wake =
            run_->Submit(std::move(batch_.batch), [&] { return dispatcher.Closed(); });
        batch_ = Batch();
        switch (wake) {
            case Run::Wake::kNone:
                break;
            case Run::Wake::kFrame:
                dispatcher.Post([run = run_] { run->ScheduleFrame(); });
                break;
            case Run::Wake::kTake:
                dispatcher.Post([run = run_] { run->TakeNow(); });
                break;
        }
    }

  private:
    // Operations for the window thread, in call order, and how many there are.
    struct Batch {
        WindowBatch batch;
        std::size_t size = 0;  // operations, log entries included
    };
    static constexpr std::size_t kMaxBatchSize = 64;

    const std::shared_ptr<Run> run_;
    const std::shared_ptr<WindowToolkit> window_;
    const std::shared_ptr<InputMirror> mirror_;
    RowAssembler row_;
    Batch batch_;
    bool flush_due_ = false;
    const std::shared_ptr<HarvestStore> store_;
    std::optional<RunRecording> recording_;
};

// What the worker of a run does: the harvest, with the run's checkpoints as the hooks of this
// thread, then whatever the run's toolkit still holds back sent to the window.
void Harvest(const std::shared_ptr<Run>& run, RunToolkit& toolkit, const CollectOptions& options) {
    const ThreadHooksScope hooks({
        .process_events =
            [run, &toolkit] {
                run->Checkpoint();
                toolkit.RecordShown();
            },
        .awaiting_answer = [&toolkit] { toolkit.FlushIfDue(); },
        .work_cancelled = [run] { return run->Stopped(); },
        .wait_interrupt =
            [run](std::function<void()> interrupt) { run->SetWaitInterrupt(std::move(interrupt)); },
    });
    const RunOutcome outcome = CollectGroups(toolkit, options);
    toolkit.FlushRow();
    toolkit.Flush();
    toolkit.EndRecording(outcome);
}

}  // namespace

RunControl::RunControl(MainWindow& window, Options options)
    : window_(window), options_(std::move(options)), mirror_(std::make_shared<InputMirror>()) {
    if (!options_.show_error) options_.show_error = ShowErrorBox;
    if (!options_.frame_clock) options_.frame_clock = std::make_shared<ScreenFrameClock>();
    if (options_.store) {
        store_ = std::make_shared<LockedHarvestStore>(std::move(options_.store));
        options_.store.reset();
        store_name_ = ShownStoreName(options_.store_where);
        window_.groupList()->OfferCompareAction();
        connect(window_.groupList()->compareAction(), &QAction::triggered, this,
                [this] { ShowChanges(); });
        window_.SetUnexportedRowsKept([this] { return UnexportedRowsKept(); });
        // Exported (or cleared) now: the rows still to come are those of the harvest going on,
        // if any, and of the harvests after it.
        connect(&window_, &MainWindow::UnexportedRowsReset, this, [this] {
            first_unexported_harvest_ =
                window_.startButton()->isEnabled() ? store_->RecordedCount() : run_first_harvest_;
        });
    }

    auto mirror = [this](Control box, QLineEdit* edit) {
        mirror_->Set(box, FromQString(edit->text()));
        connect(edit, &QLineEdit::textChanged, this,
                [this, box](const QString& text) { mirror_->Set(box, FromQString(text)); });
    };
    mirror(Control::kKeywordEdit, window_.keywordEdit());
    mirror(Control::kMinimumEdit, window_.minimumEdit());

    connect(window_.startButton(), &QPushButton::clicked, this, &RunControl::Start);
    connect(window_.pauseButton(), &QPushButton::clicked, this, &RunControl::Pause);
    connect(window_.stopButton(), &QPushButton::clicked, this, &RunControl::Stop);
}

RunControl::~RunControl() {
    if (store_) window_.SetUnexportedRowsKept({});
    if (run_) run_->Stop();
    JoinWorkers();
}

void RunControl::Start() {
    WindowToolkit& window = window_.toolkit();
    const Text keyword = window.EditBoxContent(Control::kKeywordEdit);
    if (keyword.empty()) {
        options_.show_error(QString::fromUtf8("提示："), QString::fromUtf8("关键词不能为空！"));
        return;
    }
    EnableButtonsFor(/*running=*/true);
    // A run stopped while paused must not leave the next run's first Pause click continuing.
    window.CheckBoxSetCaption(Control::kPauseButton, PauseCaption());
    last_keyword_ = AnsiToUtf8(keyword).str();
    if (store_) run_first_harvest_ = store_->RecordedCount();

    JoinFinishedWorkers();
    run_ = std::make_shared<Run>(window_.SharedToolkit(), options_.frame_clock);
    auto toolkit = std::make_shared<RunToolkit>(run_, window_.SharedToolkit(), mirror_,
                                                window.ListViewRowCount(Control::kGroupList),
                                                store_, options_.collect.search_base);
    auto done = std::make_shared<std::atomic<bool>>(false);
    workers_.push_back(Worker{std::thread([run = run_, toolkit, options = options_.collect, done] {
                                  Harvest(run, *toolkit, options);
                                  done->store(true);
                              }),
                              done});
}

void RunControl::Pause() {
    // The button says what a click does: it continues a paused run and pauses any other.
    const bool paused = run_ && run_->Paused();
    window_.toolkit().CheckBoxSetCaption(Control::kPauseButton,
                                         paused ? PauseCaption() : ContinueCaption());
    if (!run_) return;
    if (paused) {
        run_->Continue();
    } else {
        run_->Pause();
    }
}

void RunControl::Stop() {
    EnableButtonsFor(/*running=*/false);
    if (run_) run_->Stop();
}

ChangesDialog* RunControl::ShowChanges() {
    if (!store_) return nullptr;
    std::optional<std::string> keyword = last_keyword_;
    StoreResult<HarvestChanges> changes = StoreResult<HarvestChanges>::Ok({});
    if (!keyword) {
        const StoreResult<std::vector<HarvestSummary>> history = store_->History(std::nullopt);
        if (!history) {
            changes = StoreResult<HarvestChanges>::Fail(history.error);
        } else if (!history.value->empty()) {
            keyword = history.value->front().keyword;
        }
    }
    if (keyword) changes = store_->Changes(*keyword, std::nullopt);
    auto* dialog = new ChangesDialog(&window_, keyword, std::move(changes));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->show();
    return dialog;
}

std::optional<UnexportedRowsStore> RunControl::UnexportedRowsKept() {
    if (!store_) return std::nullopt;
    const std::vector<LockedHarvestStore::RecordedHarvest> recorded =
        store_->Recorded(first_unexported_harvest_);
    if (recorded.empty()) return std::nullopt;
    UnexportedRowsStore kept;
    kept.where = store_name_;
    for (const LockedHarvestStore::RecordedHarvest& harvest : recorded) {
        if (harvest.id) kept.harvests.push_back(*harvest.id);
        kept.whole = kept.whole && harvest.whole;
    }
    return kept;
}

void RunControl::EnableButtonsFor(bool running) {
    WindowToolkit& window = window_.toolkit();
    window.ControlSetEnabled(Control::kStartButton, !running);
    window.ControlSetEnabled(Control::kPauseButton, running);
    window.ControlSetEnabled(Control::kStopButton, running);
}

void RunControl::JoinFinishedWorkers() {
    std::erase_if(workers_, [](Worker& w) {
        if (!w.done->load()) return false;
        w.thread.join();
        return true;
    });
}

void RunControl::JoinWorkers() {
    for (Worker& w : workers_) w.thread.join();
    workers_.clear();
}

}  // namespace qelvanto

#include "cli/headless.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <thread>
#include <unordered_set>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

#include "cli/call_queue.h"
#include "cli/recorded_calls.h"
#include "collect/row_assembler.h"
#include "collect/search_protocol.h"
#include "collect/toolkit.h"
#include "store/harvest_recorder.h"
#include "text/codepage.h"
#include "text/thread_hooks.h"
#include "web/url.h"

namespace qelvanto {
namespace {

// Collects text and writes it to a file descriptor in one go; remembers a failed write.
class FdWriter {
  public:
    explicit FdWriter(int fd) : fd_(fd) {}

    std::string& Buffer() { return buffer_; }
    const std::string& Buffer() const { return buffer_; }
    bool Failed() const { return failed_; }

    bool Flush() {
        std::string_view rest = buffer_;
        while (!rest.empty() && !failed_) {
            const ssize_t written = ::write(fd_, rest.data(), rest.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                failed_ = true;
                error_ = errno;
                break;
            }
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
        buffer_.clear();
        return !failed_;
    }
    int Error() const { return error_; }

  private:
    int fd_;
    std::string buffer_;
    bool failed_ = false;
    int error_ = 0;
};

std::string ToUtf8(const Text& text) { return AnsiToUtf8(text).str(); }

// The minimum of a harvest as the window's minimum box would give it for the same text, read
// once for the whole harvest instead of once a record.
std::int64_t ParsedMinimum(const std::string& minimum) {
    return TextToWideInt(Utf8ToAnsi(Text(minimum)));
}

// "at once", "in 3 s", "in 1.5 s".
std::string InTime(std::chrono::milliseconds wait) {
    if (wait.count() <= 0) return "at once";
    std::array<char, 32> text{};
    if (wait.count() % 1000 == 0)
        std::snprintf(text.data(), text.size(), "in %lld s",
                      static_cast<long long>(wait.count() / 1000));
    else
        std::snprintf(text.data(), text.size(), "in %.1f s",
                      static_cast<double>(wait.count()) / 1000);
    return text.data();
}

// The window operations without a window. The minimum is fixed, the keyword is the one of the
// harvest under way (StartKeyword); a row is put together once the run has filled it and asks
// for it to be shown (or makes any other call). A page's rows and log entries go out when the
// next page starts or the run waits, at most once every `write_interval` (a page after a
// quiet spell at once), and when the run ends.
class HeadlessToolkit final : public Toolkit {
  public:
    HeadlessToolkit(const HeadlessOptions& options, FdWriter& rows, FdWriter& log,
                    HarvestStore* store)
        : keywords_(options.keywords),
          search_base_(ToUtf8(options.collect.search_base)),
          minimum_text_(options.minimum),
          recorder_(store, HarvestRecorder::Commits::kWhenFlushed),
          minimum_(ParsedMinimum(options.minimum)),
          format_(options.format),
          with_keyword_(options.keywords.size() > 1 || options.keyword_column),
          unique_(options.unique),
          progress_(options.progress),
          name_lines_(options.jobs > 1 && options.keywords.size() > 1),
          rows_(rows),
          log_(log),
          now_(options.clock),
          writes_(options.write_interval),
          start_(now_()),
          store_(store) {
        rows_.Buffer() += with_keyword_ ? RowsHeaderWithKeyword(format_) : RowsHeader(format_);
        rows_.Flush();
        // Nothing moves while the store waits for a lock: the log says why, at once.
        if (store_ != nullptr) {
            store_->TellLockWaits(options.store_wait_told_after, [this](const std::string& what) {
                NoteNow("qelvanto: " + what);
            });
        }
    }
    ~HeadlessToolkit() override {
        if (store_ != nullptr) store_->TellLockWaits({}, nullptr);
    }
    HeadlessToolkit(const HeadlessToolkit&) = delete;
    HeadlessToolkit& operator=(const HeadlessToolkit&) = delete;

    // The harvest of keywords()[index] begins (began at `started`, when it ran elsewhere).
    void StartKeyword(std::size_t index, StoreClock::time_point started = StoreClock::now()) {
        awaiting_page_ = false;
        keyword_index_ = index;
        keyword_ = Utf8ToAnsi(Text(keywords_[index]));
        if (name_lines_) line_prefix_ = "[" + keywords_[index] + "] ";
        recorder_.Begin({keywords_[index], search_base_, minimum_text_, started});
        NoteStoreFailure();
    }
    // The harvest of the keyword ends as `outcome` says: its last page is recorded, and how it
    // ended.
    void EndKeyword(RunOutcome outcome) {
        awaiting_page_ = false;
        WriteRow();
        recorder_.End(HarvestOutcomeOf(outcome));
        NoteStoreFailure();
    }
    // A line of the tool's own among the log entries.
    void Note(const std::string& line) {
        log_.Buffer() += line_prefix_;
        log_.Buffer() += line;
        log_.Buffer() += '\n';
    }
    // A line of the tool's own written now, with the entries before it, while the run waits.
    void NoteNow(const std::string& line) {
        Note(line);
        if (progress_) log_.Buffer() = "\r\033[K" + log_.Buffer() + ProgressLine(now_());
        log_.Flush();
    }

    Text EditBoxContent(Control box) override {
        if (box == Control::kMinimumEdit) {
            Minimum();  // what the box is read for
            return Utf8ToAnsi(Text(minimum_text_));
        }
        WriteRow();
        if (box == Control::kKeywordEdit) {
            // Read once per page, before its request: the last page is whole, so the store
            // records it, and what it gave goes out now, unless pages come faster than the
            // writes may.
            recorder_.StartPage();
            NoteStoreFailure();
            FlushHeld();
            ++pages_;
            awaiting_page_ = true;
            return keyword_;
        }
        return Text();
    }
    std::int64_t Minimum() override {
        WriteRow();
        PageRead();  // a record of the page is compared with the minimum
        return minimum_;
    }
    void EditBoxAppend(Control box, const Text& text) override {
        WriteRow();
        if (box != Control::kLogBox) return;
        PageRead();  // a page without a record ends the harvest with the end entry
        if (skip_kept_entry_) {
            // The entry of a row left out as a repeat: the log counts the rows written.
            skip_kept_entry_ = false;
            return;
        }
        std::string& out = log_.Buffer();
        out += line_prefix_;
        out += ToUtf8(text);
        out += '\n';
    }
    Text CheckBoxCaption(Control) override { return Text(); }
    void CheckBoxSetCaption(Control, const Text&) override { WriteRow(); }
    void ControlSetEnabled(Control, bool) override { WriteRow(); }
    int ListViewInsertRow(Control) override {
        WriteRow();
        // The new row follows the rows written: a repeat left out takes no number.
        row_ = RowAssembler(written_rows_);
        return row_.Insert();
    }
    void ListViewSetCell(Control, int row, Column column, const Text& text) override {
        row_.SetCell(row, column, text);  // rows are written whole: other cells go nowhere
    }
    int ListViewRowCount(Control) override {
        WriteRow();
        return row_.RowCount();
    }
    void ListViewEnsureVisible(Control, int) override { WriteRow(); }
    void HarvestFailing(int, const Text& reason) override {
        // A page that fails before it arrived is not read; its failure entry comes next.
        awaiting_page_ = false;
        recorder_.Failing(ToUtf8(reason));
    }
    void PageRetrying(int page_number, const Text& reason, std::chrono::milliseconds wait,
                      std::size_t retry, std::size_t retries) override {
        WriteRow();
        Note("qelvanto: page " + std::to_string(page_number) + " failed (" + ToUtf8(reason) +
             "), trying it again " + InTime(wait) + " (retry " + std::to_string(retry) + " of " +
             std::to_string(retries) + ")");
    }

    // Writes what is held back. A row the run never finished filling is left out.
    void Flush(bool final) {
        const SteadyTime now = now_();
        writes_.HappenedAt(now);
        WriteRow();
        // The store takes the whole pages whose rows go out now.
        recorder_.Flush();
        NoteStoreFailure();
        rows_.Flush();
        if (progress_ && (final || !log_.Buffer().empty())) {
            // The progress line stands below the log: take it away, add the entries, put it
            // back (for good with a line end at the end). Paced with the writes.
            std::string text = "\r\033[K" + log_.Buffer() + ProgressLine(now);
            if (final) text += '\n';
            log_.Buffer() = std::move(text);
        }
        log_.Flush();
    }

    // Writes what is held back, if anything, once `write_interval_` has passed since the last
    // write: called when a page starts and while the run waits (for an answer, or before the
    // next page), so that a page's rows are out before a long wait, and a fast harvest writes
    // each output a few times a second instead of once a page (a reader of a pipe is woken as
    // often). No row is half filled then.
    void FlushHeld() {
        if (rows_.Buffer().empty() && log_.Buffer().empty() && !recorder_.holding()) return;
        if (!writes_.DueAt(now_())) return;
        Flush(/*final=*/false);
    }

    // Whether anything waits to be written (or recorded).
    bool Holding() const {
        return !rows_.Buffer().empty() || !log_.Buffer().empty() || recorder_.holding();
    }

    int rows() const { return written_rows_; }
    const std::string& store_failure() const { return store_failure_; }
    // The pages that arrived, over every keyword.
    int pages_read() const { return pages_read_; }

  private:
    // The page asked for last arrived: the run does something with it. Until then it only tells
    // of retries, or that the page failed.
    void PageRead() {
        if (!awaiting_page_) return;
        awaiting_page_ = false;
        ++pages_read_;
    }

    // Writes the row put together so far when it is whole and, with `unique_`, its group
    // number was not written before; a row the run never finished filling is left out.
    void WriteRow() {
        const bool complete = row_.Complete();
        std::optional<GroupRow> row = row_.Take();
        if (!row || !complete) return;
        if (unique_ && !written_numbers_.insert(row->group_number).second) {
            row_ = RowAssembler(written_rows_);
            skip_kept_entry_ = true;
            return;
        }
        rows_.Buffer() += with_keyword_
                              ? FormatRowWithKeyword(*row, keywords_[keyword_index_], format_)
                              : FormatRow(*row, format_);
        ++written_rows_;
        if (recorder_.recording()) recorder_.AddRow(std::move(*row));
    }

    // The store failed just now: the log says from which page on it did not record (it is not
    // asked again for that harvest), and the run ends with the first failure said. Or it was
    // opened again after it failed: the log says from which keyword on it records again.
    void NoteStoreFailure() {
        if (recorder_.failures() > store_failures_told_) {
            store_failures_told_ = recorder_.failures();
            const std::string text = recorder_.FailureText();
            if (store_failure_.empty()) store_failure_ = text;
            Note("qelvanto: " + text);
        }
        if (const std::optional<std::string> resumed = recorder_.TakeResumption())
            Note("qelvanto: " + *resumed);
    }

    std::string ProgressLine(SteadyTime now) const {
        const double seconds = std::chrono::duration<double>(now - start_).count();
        std::array<char, 128> line{};
        std::snprintf(line.data(), line.size(), "%d pages, %d rows, %.1f pages/s", pages_,
                      written_rows_, seconds > 0 ? pages_ / seconds : 0.0);
        // A shard may hold no keyword at all.
        if (!with_keyword_ || keywords_.empty()) return line.data();
        return "\"" + keywords_[keyword_index_] + "\" (" + std::to_string(keyword_index_ + 1) +
               " of " + std::to_string(keywords_.size()) + "), " + line.data();
    }

    const std::vector<std::string>& keywords_;
    const std::string search_base_;
    const std::string minimum_text_;
    HarvestRecorder recorder_;
    std::string store_failure_;
    int store_failures_told_ = 0;
    Text keyword_;
    std::size_t keyword_index_ = 0;
    const std::int64_t minimum_;
    const RowFormat format_;
    const bool with_keyword_;
    const bool unique_;
    const bool progress_;
    // Keywords harvested side by side: each log line starts with its keyword's name.
    const bool name_lines_;
    std::string line_prefix_;
    FdWriter& rows_;
    FdWriter& log_;
    const SteadyClock now_;
    Pacer writes_;
    const SteadyTime start_;
    RowAssembler row_;
    std::unordered_set<std::string> written_numbers_;
    bool skip_kept_entry_ = false;
    int written_rows_ = 0;
    int pages_ = 0;  // asked for
    bool awaiting_page_ = false;
    int pages_read_ = 0;
    HarvestStore* const store_;
};

}  // namespace

std::vector<std::string> HeldFileFolders(const std::string& output) {
    const char* tmpdir = std::getenv("TMPDIR");
    std::vector<std::string> folders = {tmpdir != nullptr && tmpdir[0] != '\0' ? tmpdir : "/tmp"};
    // The output's folder takes the rows anyway; a device's folder is no place for a file.
    struct stat file {};
    if (output != "-" && (::stat(output.c_str(), &file) != 0 || S_ISREG(file.st_mode))) {
        const std::size_t slash = output.rfind('/');
        folders.push_back(slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : output.substr(0, slash));
    }
    folders.emplace_back("/tmp");
    std::vector<std::string> distinct;
    for (std::string& folder : folders)
        if (std::find(distinct.begin(), distinct.end(), folder) == distinct.end())
            distinct.push_back(std::move(folder));
    return distinct;
}

std::string PlaceholderHostMessage(const Text& search_base) {
    const Text host = UrlHost(search_base);
    if (!IsPlaceholderSearchHost(host.view())) return {};
    return "qelvanto: " + host.str() +
           " is a placeholder host that reaches no directory; give a directory's search base "
           "with --base-url URL\n";
}

namespace {

// How often the output's thread looks for a stop to pass on to the keywords' waits.
constexpr std::chrono::milliseconds kStopCheck{50};

// Where the rows of keywords that wait for those before them go past the memory bound, unless
// the options name a folder.
std::string TemporaryFolder() {
    const char* folder = std::getenv("TMPDIR");
    return folder != nullptr && folder[0] != '\0' ? folder : "/tmp";
}

// Harvests the keywords on up to `options.jobs` threads, each keyword's run through a toolkit
// that keeps its calls, and makes those calls again on `toolkit` on this thread, keyword after
// keyword in the batch's order: what `toolkit` writes and records is what it would have if the
// keywords had run one after the other through it. Every worker is joined before it returns.
RunOutcome HarvestSideBySide(const HeadlessOptions& options, KeywordCallQueue& queue,
                             std::size_t workers, HeadlessToolkit& toolkit, const FdWriter& rows,
                             const std::function<bool()>& cancelled,
                             std::vector<std::string>& failed_keywords, std::string& held_failure) {
    const std::size_t count = options.keywords.size();
    std::atomic<bool> output_failed{false};
    std::atomic<bool> held_failed{false};
    std::atomic<std::size_t> next_keyword{0};
    const std::int64_t minimum = ParsedMinimum(options.minimum);
    const auto called_off = [&] {
        return output_failed.load() || held_failed.load() || (cancelled && cancelled());
    };
    // The way to cut short the wait each worker is in, so that a stop reaches them all at once
    // although a signal interrupts only the thread it is delivered to.
    std::mutex interrupts_mutex;
    std::vector<std::function<void()>> interrupts(workers);
    const auto interrupt_all = [&] {
        const std::lock_guard lock(interrupts_mutex);
        for (const std::function<void()>& interrupt : interrupts)
            if (interrupt) interrupt();
    };

    const auto work = [&](std::size_t worker) {
        std::optional<RecordingToolkit> run;
        std::size_t k = 0;
        // What the run did goes to the output while it waits, as a page's rows go out while the
        // next page is on its way.
        const auto hand_over = [&] {
            if (run) queue.Add(k, run->TakeCalls());
        };
        const ThreadHooksScope hooks(
            {.process_events = hand_over,
             .awaiting_answer = hand_over,
             .work_cancelled = called_off,
             .wait_interrupt = [&](const std::function<void()>& interrupt) {
                 const std::lock_guard lock(interrupts_mutex);
                 interrupts[worker] = interrupt;
                 if (interrupt && called_off()) interrupt();
             }});
        const auto delay = options.collect.page_delay;
        for (bool first = true;; first = false) {
            if (WorkCancelled()) break;
            k = next_keyword.fetch_add(1);
            if (k >= count) break;
            // Each worker keeps the pause between pages between its keywords as well.
            if (!first && delay.count() > 0 && !WaitBeforeRetry(delay, options.collect.clock))
                break;
            run.emplace(Utf8ToAnsi(Text(options.keywords[k])), minimum);
            queue.Started(k, StoreClock::now());
            const RunOutcome outcome = CollectGroups(*run, options.collect);
            hand_over();
            run.reset();
            queue.Ended(k, outcome);
        }
        queue.WorkerDone();
    };

    bool stopped = false;
    bool failed = false;
    {
        std::vector<std::jthread> threads;
        for (std::size_t i = 0; i < workers; ++i) threads.emplace_back(work, i);
        for (std::size_t k = 0; k < count; ++k) {
            CallReplayer replayer;
            bool begun = false;
            for (;;) {
                // Held output goes out when the write interval has passed, calls or not; a stop
                // is passed on to the workers' waits within kStopCheck.
                const std::chrono::milliseconds wait =
                    toolkit.Holding() ? std::min(options.write_interval, kStopCheck) : kStopCheck;
                KeywordCallQueue::Taken taken = queue.Take(k, wait);
                if (!taken.file_failure.empty()) {
                    // Memory would grow past the bound: the batch stops here, as on Stop.
                    held_failure = taken.file_failure;
                    held_failed = true;
                }
                if (called_off()) interrupt_all();
                if (taken.never) {
                    // Stopped before its turn came: the keywords after it may still have rows.
                    stopped = true;
                    break;
                }
                if (taken.started && !begun) {
                    begun = true;
                    toolkit.StartKeyword(k, *taken.started);
                    toolkit.Note("qelvanto: keyword \"" + options.keywords[k] + "\" (" +
                                 std::to_string(k + 1) + " of " + std::to_string(count) + ")");
                }
                for (const RecordedCall& call : taken.calls) replayer.Replay(call, toolkit);
                toolkit.FlushHeld();
                if (rows.Failed()) output_failed = true;
                if (!taken.ended) continue;
                toolkit.EndKeyword(*taken.ended);
                if (*taken.ended == RunOutcome::kStopped) stopped = true;
                if (*taken.ended == RunOutcome::kFailed) {
                    toolkit.Note("qelvanto: keyword \"" + options.keywords[k] + "\" failed");
                    failed_keywords.push_back(options.keywords[k]);
                    failed = true;
                }
                break;
            }
        }
    }
    if (held_failed) return RunOutcome::kFailed;
    return stopped ? RunOutcome::kStopped : failed ? RunOutcome::kFailed : RunOutcome::kFinished;
}

}  // namespace

HeadlessResult HarvestWithoutWindow(const HeadlessOptions& options, int rows_fd, int log_fd,
                                    const std::function<bool()>& cancelled, HarvestStore* store) {
    FdWriter rows(rows_fd);
    FdWriter log(log_fd);
    HeadlessResult result;
    const std::size_t count = options.keywords.size();
    const std::size_t workers =
        std::min(static_cast<std::size_t>(std::max(options.jobs, 1)), count);
    std::optional<KeywordCallQueue> queue;
    if (workers > 1) {
        const std::string folder =
            options.held_folder.empty() ? TemporaryFolder() : options.held_folder;
        queue.emplace(count, workers, options.held_bytes_bound, folder);
        if (queue->file_error() != 0) {
            // Before anything is asked for or written.
            result.outcome = RunOutcome::kFailed;
            result.held_failure = "cannot make a temporary file in " + folder + ": " +
                                  std::strerror(queue->file_error());
            return result;
        }
    }
    {
        HeadlessToolkit toolkit(options, rows, log, store);
        if (queue) {
            result.outcome = HarvestSideBySide(options, *queue, workers, toolkit, rows, cancelled,
                                               result.failed_keywords, result.held_failure);
        } else {
            const auto called_off = [&] { return rows.Failed() || (cancelled && cancelled()); };
            const ThreadHooksScope hooks(
                {.process_events = [&] { toolkit.FlushHeld(); },
                 .awaiting_answer = [&] { toolkit.FlushHeld(); },
                 .work_cancelled = called_off,
                 // A stop signal handled on this thread breaks its wait by itself (the wait
                 // returns early), one handled elsewhere is seen at the end of the wait's slice;
                 // one that came before the wait starts cuts it short here.
                 .wait_interrupt =
                     [&](const std::function<void()>& interrupt) {
                         if (interrupt && called_off()) interrupt();
                     }});
            result.outcome = RunOutcome::kFinished;
            for (std::size_t k = 0; k < count; ++k) {
                const std::string& keyword = options.keywords[k];
                // The pause between pages holds between one keyword's last page and the next
                // one's first as well.
                const auto delay = options.collect.page_delay;
                if (WorkCancelled() || (k > 0 && delay.count() > 0 &&
                                        !WaitBeforeRetry(delay, options.collect.clock))) {
                    result.outcome = RunOutcome::kStopped;
                    break;
                }
                toolkit.StartKeyword(k);
                if (count > 1) {
                    toolkit.Note("qelvanto: keyword \"" + keyword + "\" (" + std::to_string(k + 1) +
                                 " of " + std::to_string(count) + ")");
                }
                const RunOutcome outcome = CollectGroups(toolkit, options.collect);
                toolkit.EndKeyword(outcome);
                if (outcome == RunOutcome::kStopped) {
                    result.outcome = RunOutcome::kStopped;
                    break;
                }
                if (outcome == RunOutcome::kFailed) {
                    // The others are still worth having: the batch goes on and fails at its end.
                    if (count > 1) toolkit.Note("qelvanto: keyword \"" + keyword + "\" failed");
                    result.failed_keywords.push_back(keyword);
                    result.outcome = RunOutcome::kFailed;
                }
            }
        }
        toolkit.Flush(/*final=*/true);
        result.rows = toolkit.rows();
        result.store_failure = toolkit.store_failure();
        result.pages = toolkit.pages_read();
    }
    result.output_failed = rows.Failed();
    result.output_error = rows.Error();
    return result;
}

}  // namespace qelvanto

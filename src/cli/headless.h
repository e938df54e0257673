#pragma once

// The harvest without a window, for scripts and scheduled jobs: the same collection run as
// the window's, once per keyword, through a toolkit of its own that holds the keyword, the
// minimum and the row count, writes each row as it comes and each log entry as a line. Needs
// no display and no Qt.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "collect/collection_run.h"
#include "collect/row_export.h"
#include "store/harvest_store.h"
#include "text/pacer.h"

namespace qelvanto {

struct HeadlessOptions {
    // UTF-8, as typed; harvested one after the other, each from its first page, into one
    // output. With more than one, each row names its keyword in a fifth column.
    std::vector<std::string> keywords;
    // Each row names its keyword even when `keywords` holds one or none: a share of a longer
    // list, whose output has the columns of the whole list's.
    bool keyword_column = false;
    std::string minimum{kDefaultMinimum};
    RowFormat format = RowFormat::kCsv;
    // A group number already written in this harvest is not written again; the IDs count the
    // rows written.
    bool unique = false;
    CollectOptions collect;
    // A progress line (pages, rows, pages/s) kept below the log entries; for a terminal.
    bool progress = false;
    // While pages come faster, their rows and log entries are written together at most this
    // often; a page after a longer spell goes out at once, as the window's frames do.
    std::chrono::milliseconds write_interval{100};
    // The time the writes and the progress line are paced by.
    SteadyClock clock = SteadyNow;
    // The harvest store that records every keyword's harvest; empty: none.
    std::string store;
    // A wait of the store this long for a lock that another connection to its database holds
    // is said in the log while it lasts.
    std::chrono::milliseconds store_wait_told_after{2000};
    // Up to this many keywords are harvested at the same time, each on a thread and connection
    // of its own; the output is what one at a time writes, byte for byte. Each log line then
    // starts with "[keyword] ", and a keyword's lines come with its rows.
    int jobs = 1;
    // The rows and log entries of keywords that wait for those before them are held in memory up
    // to this many bytes, beyond it in an unnamed temporary file in `held_folder`. When that file
    // cannot be made the batch fails before its first request; when it cannot be written, the
    // batch is called off and fails (held_failure), never holding more in memory without a word.
    std::size_t held_bytes_bound = std::size_t{64} << 20;
    // Empty: $TMPDIR, or /tmp when that is not set (the harvest mode chooses among
    // HeldFileFolders).
    std::string held_folder;
};

struct HeadlessResult {
    // kFailed when any keyword's harvest failed (the others ran on), kStopped when the whole
    // batch was stopped, kFinished when every keyword's harvest ended by itself.
    RunOutcome outcome = RunOutcome::kStopped;
    std::vector<std::string> failed_keywords;
    bool output_failed = false;  // a write to `rows_fd` failed; the run was stopped then
    int output_error = 0;        // errno of that write
    int rows = 0;
    int pages = 0;  // that arrived, over every keyword: a page stopped on its way is not counted
    // The store failed while recording (the harvest went on); what it said, with the page.
    std::string store_failure;
    // The temporary file for rows beyond held_bytes_bound could not be made (nothing was asked
    // or written) or written (the batch was stopped); what went wrong. The outcome is kFailed.
    std::string held_failure;
};

// Runs the harvest of every keyword on the calling thread (with `jobs` above 1, the keywords on
// that many threads at once and the output on the calling one; `cancelled` must then be callable
// from any thread). The header and the rows go to
// `rows_fd` (page by page as they come, see write_interval), the log entries to `log_fd` in UTF-8,
// one a line, with a line naming a keyword whose harvest failed. `cancelled` is asked wherever the
// run may stop (it must be cheap and callable from this thread); when it says yes the rows so far
// are written whole and the batch ends. CollectOptions::page_delay is waited between keywords too.
// With `store`, each keyword's harvest is recorded there, page by page; when the store fails the
// log says from which page on it stopped recording, and the harvest goes on.
HeadlessResult HarvestWithoutWindow(const HeadlessOptions& options, int rows_fd, int log_fd,
                                    const std::function<bool()>& cancelled,
                                    HarvestStore* store = nullptr);

// Where keywords harvested side by side hold rows beyond the memory bound, in the order they are
// tried: $TMPDIR (/tmp when it is not set), the folder of the output file `output` (not for
// standard output or a device), /tmp.
std::vector<std::string> HeldFileFolders(const std::string& output);

// What a failed harvest adds on standard error when `search_base` is on the placeholder host,
// which reaches no directory: which host it is and how to give a real one. Empty otherwise.
std::string PlaceholderHostMessage(const Text& search_base);

}  // namespace qelvanto

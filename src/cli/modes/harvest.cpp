#include "cli/modes/harvest.h"

#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "cli/call_queue.h"
#include "cli/output_file.h"
#include "store/open_store.h"
#include "web/fetch_url.h"

namespace qelvanto {
namespace {

// The number of the signal that asked the harvest to stop; 0 while none has. Set by the
// signal handler, so it must be lock-free.
std::atomic<int> g_stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free);

extern "C" void OnStopSignal(int signal_number) { g_stop_signal.store(signal_number); }

// SIGINT and SIGTERM stop the harvest while this object lives. A second signal of the kind
// takes its default course, so a hung process can still be interrupted.
class StopSignals {
  public:
    StopSignals() {
        g_stop_signal.store(0);
        struct sigaction action {};
        action.sa_handler = OnStopSignal;
        sigemptyset(&action.sa_mask);
        action.sa_flags = SA_RESETHAND;
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            sigaction(kSignals[i], &action, &previous_[i]);
    }
    ~StopSignals() {
        for (std::size_t i = 0; i < kSignals.size(); ++i)
            sigaction(kSignals[i], &previous_[i], nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

  private:
    static constexpr std::array<int, 2> kSignals = {SIGINT, SIGTERM};
    std::array<struct sigaction, 2> previous_{};
};

// Ignores a signal while this object lives. SIGPIPE: a write to a pipe nobody reads fails with
// EPIPE instead of ending the process (a log reader that went away must not end the harvest).
// SIGXFSZ: a write beyond the process's file size limit (`ulimit -f`) fails with EFBIG instead
// of ending the process, which would leave its temporary file behind.
class IgnoredSignal {
  public:
    explicit IgnoredSignal(int signal_number) : signal_(signal_number) {
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(signal_, &ignore, &previous_);
    }
    ~IgnoredSignal() { Restore(); }
    void Restore() { sigaction(signal_, &previous_, nullptr); }
    IgnoredSignal(const IgnoredSignal&) = delete;
    IgnoredSignal& operator=(const IgnoredSignal&) = delete;

    // Whether the signal would have ended the process, as SIGPIPE ends a filter.
    bool WasFatal() const { return previous_.sa_handler == SIG_DFL; }

  private:
    int signal_;
    struct sigaction previous_ {};
};

// "1 row", "2 rows".
std::string Counted(int count, const char* noun) {
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

int RunHeadless(const HeadlessOptions& given, const std::string& output,
                bool standard_output_closed) {
    HeadlessOptions options = given;
    options.progress = ::isatty(STDERR_FILENO) == 1;
    if (output == "-" && standard_output_closed) {
        // The descriptor is open on /dev/null by now, which would take the rows without a word.
        std::fprintf(stderr, "qelvanto: cannot write to standard output: %s\n",
                     std::strerror(EBADF));
        return 1;
    }
    // From before the store is opened: a store made on a full disk (or past the file size
    // limit) is refused and taken away, not left behind by the end of the process.
    const IgnoredSignal file_size_signal(SIGXFSZ);
    // A store that cannot be ours is refused before anything is asked or written.
    std::unique_ptr<HarvestStore> store;
    if (!options.store.empty()) {
        StoreResult<std::unique_ptr<HarvestStore>> opened = OpenStoreForRecording(options.store);
        if (!opened) {
            std::fprintf(stderr, "qelvanto: %s\n", opened.error.c_str());
            return 2;
        }
        store = std::move(*opened.value);
    }
    if (options.jobs > 1 && options.keywords.size() > 1) {
        // Found before anything is asked for: a batch never holds more in memory than its bound.
        const HeldFileFolder held = FindHeldFileFolder(HeldFileFolders(output));
        if (held.folder.empty()) {
            std::fprintf(stderr,
                         "qelvanto: cannot make a temporary file for the rows that wait for "
                         "earlier keywords (%s)\n",
                         held.refusals.c_str());
            return 1;
        }
        if (!held.refusals.empty()) {
            std::fprintf(stderr,
                         "qelvanto: cannot make a temporary file in %s; the rows that wait for "
                         "earlier keywords go to %s instead\n",
                         held.refusals.c_str(), held.folder.c_str());
        }
        options.held_folder = held.folder;
    }
    IgnoredSignal pipe_signal(SIGPIPE);
    // From before the output is opened until its file is in place, so that a signal never
    // leaves the temporary file behind.
    StopSignals signals;

    OutputFile file(output);
    if (!file.Open()) {
        // Stopped while waiting for a named pipe's reader.
        if (errno == EINTR && g_stop_signal.load() != 0) return 128 + g_stop_signal.load();
        std::fprintf(stderr, "qelvanto: cannot open %s: %s\n", output.c_str(),
                     std::strerror(errno));
        return 1;
    }

    PrepareWebAccess();
    const HeadlessResult result = HarvestWithoutWindow(
        options, file.fd(), STDERR_FILENO, [] { return g_stop_signal.load() != 0; }, store.get());
    // "cannot write rows.csv", "cannot write to standard output"; "… written to rows.csv".
    const std::string shown = output == "-" ? "to standard output" : output;
    const std::string destination = output == "-" ? "standard output" : output;
    const std::string written = Counted(result.rows, "row") + " written to " + destination;
    // The last line names the store, so that a name mistyped into a new store shows, or says
    // why the store stopped recording, which alone may be why the status is 1.
    std::string recorded;
    if (store && !result.store_failure.empty()) {
        recorded = "; " + result.store_failure;
    } else if (store) {
        recorded = std::string("; recorded in ") + (store->Made() ? "the new store " : "") +
                   ShownStoreName(options.store);
    }
    if (result.output_failed) {
        file.Discard();
        if (result.output_error == EPIPE && pipe_signal.WasFatal()) {
            // The reader of the rows went away (`| head`): end as a filter ends then, by the
            // signal and without a word.
            pipe_signal.Restore();
            std::raise(SIGPIPE);
        }
        std::fprintf(stderr, "qelvanto: cannot write %s: %s\n", shown.c_str(),
                     std::strerror(result.output_error));
        return 1;
    }
    if (!result.held_failure.empty())
        std::fprintf(stderr, "qelvanto: %s; the batch was stopped\n", result.held_failure.c_str());
    if (result.outcome == RunOutcome::kFailed) {
        std::fputs(PlaceholderHostMessage(options.collect.search_base).c_str(), stderr);
        // The earlier file is worth more than a part of a new one; the part is kept beside it.
        const bool replaces = file.replaces();
        const bool existed = file.replaces_existing();
        if (!file.KeepPartial()) {
            std::fprintf(stderr, "qelvanto: cannot write %s: %s%s\n", file.PartialPath().c_str(),
                         std::strerror(errno), recorded.c_str());
        } else if (replaces) {
            std::fprintf(stderr,
                         "qelvanto: the harvest failed; %s %s, the %d rows so far are in %s%s\n",
                         output.c_str(), existed ? "is left as it was" : "was not written",
                         result.rows, file.PartialPath().c_str(), recorded.c_str());
        } else {
            std::fprintf(stderr, "qelvanto: the harvest failed; %s%s\n", written.c_str(),
                         recorded.c_str());
        }
        return 1;
    }
    if (!file.Commit()) {
        std::fprintf(stderr, "qelvanto: cannot write %s: %s\n", shown.c_str(),
                     std::strerror(errno));
        return 1;
    }
    if (result.outcome == RunOutcome::kFinished) {
        std::fprintf(stderr, "qelvanto: %s from %s written to %s%s\n",
                     Counted(result.rows, "row").c_str(), Counted(result.pages, "page").c_str(),
                     destination.c_str(), recorded.c_str());
        // Every row is written, but not every one recorded as asked.
        return result.store_failure.empty() ? 0 : 1;
    }
    // A batch counts the pages read over every keyword, one keyword names its last page read.
    const std::string when = options.keywords.size() != 1 ? "after " + Counted(result.pages, "page")
                             : result.pages == 0          ? std::string("before the first page")
                                                 : "after page " + std::to_string(result.pages);
    std::fprintf(stderr, "qelvanto: stopped %s; %s%s\n", when.c_str(), written.c_str(),
                 recorded.c_str());
    const int signal_number = g_stop_signal.load();
    return signal_number != 0 ? 128 + signal_number : 1;
}

}  // namespace qelvanto

// One collection run per hostile server mode: what the tool did with page 1 (how the run
// ended, rows kept, whether it went on to page 2, the requests the server saw, the last log
// entry) and how long page 1 took, retries included, with the peak resident size of the run.
// The run waits before retries as a user's run does (1 s, then 3 s, or a Retry-After). Every
// mode runs in a process of its own, so each peak belongs to one run only.
//
// Usage: hostile_bench [--stall-limit SECONDS]       the table, every mode
//        hostile_bench --mode NAME [--stall-limit S] [--cookie-pages N]
//                                                    one mode, one line of figures

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

#include "collect/collection_run.h"
#include "collect/toolkit.h"
#include "hostile_server.h"
#include "text/codepage.h"
#include "web/cookie_store.h"
#include "web/fetch_url.h"

namespace {

using qelvanto::Control;
using qelvanto::Text;
using qelvanto::tools::HostileMode;
using qelvanto::tools::HostileModeName;
using Clock = std::chrono::steady_clock;

constexpr int kGenerousLimitSeconds = 60;  // the fetch's own default

// Pieces of the log entries, in code page 936 as the log holds them.
const Text& PageMark() {
    static const Text mark = qelvanto::Utf8ToAnsi(Text(":采集第"));
    return mark;
}
const Text& KeptMark() {
    static const Text mark = qelvanto::Utf8ToAnsi(Text(":已采集"));
    return mark;
}

const char* OutcomeName(qelvanto::RunOutcome outcome) {
    switch (outcome) {
        case qelvanto::RunOutcome::kFinished:
            return "finished";
        case qelvanto::RunOutcome::kFailed:
            return "failed";
        case qelvanto::RunOutcome::kStopped:
            return "stopped";
    }
    return "?";
}

// The entry without its time of day ("H:M:S:"), in UTF-8.
std::string WithoutTime(const Text& entry) {
    const std::string utf8 = qelvanto::AnsiToUtf8(entry).str();
    std::size_t at = std::string::npos;
    for (int colons = 0; colons < 3; ++colons) {
        at = utf8.find(':', at == std::string::npos ? 0 : at + 1);
        if (at == std::string::npos) return utf8;
    }
    return utf8.substr(at + 1);
}

bool IsStall(HostileMode mode) {
    return mode == HostileMode::kNoAnswer || mode == HostileMode::kHeadersThenStall ||
           mode == HostileMode::kDrip;
}

std::vector<std::string> SplitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream in(line);
    std::string field;
    while (std::getline(in, field, '\t')) fields.push_back(field);
    return fields;
}

long PeakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A window that only counts: rows, page entries with their times, the last entry.
class CountingToolkit : public qelvanto::Toolkit {
  public:
    int rows = 0;
    int pages = 0;
    Text last_entry;
    Clock::time_point page1_start{};
    std::optional<Clock::time_point> page1_end;  // none until page 1 has ended
    // When each page entry came.
    std::vector<Clock::time_point> page_starts;

    Text EditBoxContent(Control box) override {
        return Text(box == Control::kKeywordEdit ? "k" : "50");
    }
    // Page 1 ends with the next entry that is not a kept entry: the next page entry, the end
    // entry or the failure entry.
    void EditBoxAppend(Control, const Text& text) override {
        const std::string_view entry = text.view();
        const bool page = entry.find(PageMark().view()) != std::string_view::npos;
        const bool kept = entry.find(KeptMark().view()) != std::string_view::npos;
        if (!kept && pages == 1 && !page1_end) page1_end = Clock::now();
        if (page) page_starts.push_back(Clock::now());
        if (page && ++pages == 1) page1_start = Clock::now();
        last_entry = text;
    }
    Text CheckBoxCaption(Control) override { return Text(); }
    void CheckBoxSetCaption(Control, const Text&) override {}
    void ControlSetEnabled(Control, bool) override {}
    int ListViewInsertRow(Control) override { return rows++; }
    void ListViewSetCell(Control, int, qelvanto::Column, const Text&) override {}
    int ListViewRowCount(Control) override { return rows; }
    void ListViewEnsureVisible(Control, int) override {}
};

int RunOne(HostileMode mode, int stall_limit, const qelvanto::tools::HostileOptions& options) {
    const int limit = IsStall(mode) ? stall_limit : kGenerousLimitSeconds;
    qelvanto::PrepareWebAccess();
    qelvanto::tools::HostileServer server(mode, options);
    if (!server.Start()) {
        std::fprintf(stderr, "hostile_bench: cannot start the server\n");
        return 1;
    }
    CountingToolkit tk;
    qelvanto::CollectOptions run;
    run.search_base = Text(server.BaseUrl());
    run.time_limit = std::chrono::seconds(limit);
    const long rss_before = PeakRssKiB();
    const auto start = Clock::now();
    const qelvanto::RunOutcome outcome = qelvanto::CollectGroups(tk, run);
    const double run_ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    const long rss_peak = PeakRssKiB();
    server.Stop();
    const double page_ms =
        std::chrono::duration<double, std::milli>(
            tk.page1_end.value_or(start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double, std::milli>(run_ms))) -
            tk.page1_start)
            .count();
    // The last page that was followed by another: the time from its entry to the next one.
    const std::size_t starts = tk.page_starts.size();
    const double last_page_ms = starts < 2
                                    ? page_ms
                                    : std::chrono::duration<double, std::milli>(
                                          tk.page_starts[starts - 1] - tk.page_starts[starts - 2])
                                          .count();
    std::printf("%d\t%.0f\t%.0f\t%s\t%d\t%s\t%zu\t%.1f\t%ld\t%ld\t%s\t%.0f\t%zu\n", limit, page_ms,
                run_ms, OutcomeName(outcome), tk.rows, tk.pages >= 2 ? "yes" : "no",
                server.RequestCount(), static_cast<double>(server.BytesSent()) / (1 << 20),
                (rss_peak - rss_before) / 1024, rss_peak / 1024, WithoutTime(tk.last_entry).c_str(),
                last_page_ms, qelvanto::StoredCookieCount());
    return 0;
}

// The figures of one mode, run in a child process: RunOne's fields, or nothing when it failed.
std::vector<std::string> RunChild(const char* self, const std::string& arguments, int& status) {
    const std::string command = std::string("'") + self + "' " + arguments;
    FILE* child = ::popen(command.c_str(), "r");
    if (!child) return {};
    char line[2048] = {};
    const bool got = std::fgets(line, sizeof line, child) != nullptr;
    status = ::pclose(child);
    std::string text(line);
    if (!text.empty() && text.back() == '\n') text.pop_back();
    std::vector<std::string> f = SplitTabs(text);
    if (!got || status != 0 || f.size() != 13) return {};
    return f;
}

int RunAll(const char* self, int stall_limit) {
    double flood_ms_per_1000 = 0;
    double plain_ms_per_1000 = 0;
    std::vector<std::string> cookie_hosts;
    std::printf("%-18s %7s %9s %8s %8s %6s %6s %8s %8s %8s %8s  %s\n", "mode", "limit s",
                "page 1 ms", "run ms", "outcome", "rows", "page 2", "requests", "sent MiB",
                "RSS +MiB", "peak MiB", "last log entry");
    for (HostileMode mode : qelvanto::tools::AllHostileModes()) {
        const std::string name(HostileModeName(mode));
        int status = 0;
        const std::vector<std::string> f = RunChild(
            self, "--mode " + name + " --stall-limit " + std::to_string(stall_limit), status);
        if (f.empty()) {
            std::printf("%-18s failed (status %d)\n", name.c_str(), status);
            continue;
        }
        std::printf("%-18s %7s %9s %8s %8s %6s %6s %8s %8s %8s %8s  %s\n", name.c_str(),
                    f[0].c_str(), f[1].c_str(), f[2].c_str(), f[3].c_str(), f[4].c_str(),
                    f[5].c_str(), f[6].c_str(), f[7].c_str(), f[8].c_str(), f[9].c_str(),
                    f[10].c_str());
        std::fflush(stdout);
        const double run_ms = std::stod(f[2]);
        const double requests = std::stod(f[6]);
        if (mode == HostileMode::kCookieFlood) flood_ms_per_1000 = run_ms * 1000.0 / requests;
        if (mode == HostileMode::kManyPages) plain_ms_per_1000 = run_ms * 1000.0 / requests;
        if (mode == HostileMode::kCookieHosts) cookie_hosts = f;
    }
    // The paged modes: a long harvest whose every page sets a cookie of a new name, against
    // the same pages without cookies. A store that grew without bound would make the first
    // figure grow with the number of pages.
    std::printf(
        "\n%d pages: %.0f ms per 1,000 pages with a new cookie on every page, %.0f ms "
        "without cookies\n",
        qelvanto::tools::HostileOptions{}.paged_pages, flood_ms_per_1000, plain_ms_per_1000);
    // Every page through new hosts that each set many big cookies, and three times as many
    // such pages: a store bounded only per host would grow with every page, and so would the
    // time a page takes and the memory.
    const qelvanto::tools::HostileOptions o;
    int status = 0;
    const std::vector<std::string> longer = RunChild(
        self, "--mode cookie-hosts --cookie-pages " + std::to_string(3 * o.cookie_pages), status);
    std::printf("pages each through %d new hosts setting %d cookies of %d bytes:\n", o.cookie_hosts,
                o.cookies_per_host, o.cookie_bytes);
    for (const auto& [pages, f] :
         {std::pair{o.cookie_pages, cookie_hosts}, std::pair{3 * o.cookie_pages, longer}}) {
        if (f.empty()) {
            std::printf("  %d pages: failed\n", pages);
            continue;
        }
        std::printf(
            "  %d pages: %.0f ms per page, the last page %s ms, peak RSS %s MiB, %s cookies "
            "stored at the end\n",
            pages, std::stod(f[2]) / pages, f[11].c_str(), f[9].c_str(), f[12].c_str());
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::string mode_name;
    int stall_limit = 2;
    qelvanto::tools::HostileOptions options;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--mode") {
            mode_name = argv[i + 1];
        } else if (flag == "--stall-limit") {
            stall_limit = std::atoi(argv[i + 1]);
        } else if (flag == "--cookie-pages") {
            options.cookie_pages = std::atoi(argv[i + 1]);
        }
    }
    if (mode_name.empty()) {
        char self[4096] = {};
        if (::readlink("/proc/self/exe", self, sizeof self - 1) <= 0) return 1;
        return RunAll(self, stall_limit);
    }
    for (HostileMode mode : qelvanto::tools::AllHostileModes()) {
        if (HostileModeName(mode) == mode_name) return RunOne(mode, stall_limit, options);
    }
    std::fprintf(stderr, "hostile_bench: no mode %s\n", mode_name.c_str());
    return 2;
}

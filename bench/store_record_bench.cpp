// Records harvests into a harvest store through its interface, one RecordPage call a page with
// no wait between pages, and prints how fast (postgres_bench.sh runs it on each engine):
//   store_record_bench STORE [--pages N] [--rows N] [--nights N]
// STORE is an SQLite file or a PostgreSQL URI, as --store takes it. Each night is a harvest of
// the same keyword with the same N pages of --rows rows (defaults 2,000, 20 and 2): the first
// night meets every group for the first time, the nights after it find the pages as they were.
// Prints one line a night: "night=K pages=N seconds=S pages_per_second=P cpu=C", where cpu is
// this process's own (user+sys) seconds.

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "store/open_store.h"

namespace {

using qelvanto::GroupRow;

double CpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Rows as the directory gives them: a group number, a name of a few CJK characters, a
// popularity, the ID column running on.
std::vector<GroupRow> Page(int page, int rows) {
    std::vector<GroupRow> out;
    for (int i = 0; i < rows; ++i) {
        const int n = page * rows + i;
        out.push_back({std::to_string(n + 1),
                       "\u6e38\u620f\u7fa4 " + std::to_string(n) + " \u4ea4\u6d41",
                       std::to_string(100'000'000 + n * 7), std::to_string(50'000 - n)});
    }
    return out;
}

int Usage() {
    std::fprintf(stderr, "usage: store_record_bench STORE [--pages N] [--rows N] [--nights N]\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return Usage();
    const std::string where = argv[1];
    int pages = 2000, rows = 20, nights = 2;
    for (int i = 2; i + 1 < argc; i += 2) {
        const std::string option = argv[i];
        const int value = std::atoi(argv[i + 1]);
        if (option == "--pages")
            pages = value;
        else if (option == "--rows")
            rows = value;
        else if (option == "--nights")
            nights = value;
        else
            return Usage();
    }
    if (argc % 2 != 0 || pages <= 0 || rows <= 0 || nights <= 0) return Usage();

    std::vector<std::vector<GroupRow>> harvest;
    for (int page = 0; page < pages; ++page) harvest.push_back(Page(page, rows));

    auto opened = qelvanto::OpenHarvestStore(where);
    if (!opened) {
        std::fprintf(stderr, "store_record_bench: %s\n", opened.error.c_str());
        return 1;
    }
    qelvanto::HarvestStore& store = **opened.value;
    const auto noon = qelvanto::StoreClock::time_point{} + std::chrono::days(20'000);
    for (int night = 1; night <= nights; ++night) {
        const auto started = std::chrono::steady_clock::now();
        const double cpu = CpuSeconds();
        const auto id = store.BeginHarvest(
            {"\u6e38\u620f", "http://127.0.0.1:1/s", "0", noon + std::chrono::days(night)});
        if (!id) {
            std::fprintf(stderr, "store_record_bench: %s\n", id.error.c_str());
            return 1;
        }
        for (const auto& page : harvest) {
            if (const auto status = store.RecordPage(*id.value, page); !status.ok()) {
                std::fprintf(stderr, "store_record_bench: %s\n", status.error.c_str());
                return 1;
            }
        }
        const auto status =
            store.EndHarvest(*id.value, {noon + std::chrono::days(night) + std::chrono::hours(1),
                                         qelvanto::HarvestOutcome::kFinished, "", pages});
        if (!status.ok()) {
            std::fprintf(stderr, "store_record_bench: %s\n", status.error.c_str());
            return 1;
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        std::printf("night=%d pages=%d seconds=%.4f pages_per_second=%.1f cpu=%.4f\n", night, pages,
                    seconds, pages / seconds, CpuSeconds() - cpu);
    }
    return 0;
}

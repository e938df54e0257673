// Fills a harvest store with many nights of the same keyword, through the store's own
// interface, faster than harvesting each night would:
//   store_fill STORE KEYWORD NIGHTS [--popularity N] [--renamed N] [--turnover N] [--csv]
//              [--time-changes N]
// The first night is the latest finished harvest of KEYWORD already in STORE (the program
// records it against the loopback directory); each further night repeats its rows with
// --popularity groups' popularity moved (default 5), --renamed groups renamed and --turnover
// groups gone and as many new ones (default 0 each), recorded 20 rows a page, one day apart,
// with the same search base and minimum. --csv adds the bytes of the CSV file the program writes
// for each night (the first one too, to check against the program's own file); --time-changes
// times the store's comparison of the two latest nights N times. Prints key=value figures.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "collect/row_export.h"
#include "store/harvest_store.h"
#include "store/sqlite_store.h"

namespace {

using qelvanto::GroupRow;

// Settings Parse fills from the command line; nights counts the nights added after the base one,
// and the other counts apply to every such night.
struct Options {
    std::string store;
    std::string keyword;
    int nights = 0;
    int popularity = 5;
    int renamed = 0;
    int turnover = 0;
    bool csv = false;
    int time_changes = 0;
};

// Rows per RecordPage call; the last page of a night holds the rest, e.g. 45 rows go as 20, 20 and
// 5.
constexpr std::ptrdiff_t kRowsPerPage = 20;

int Usage() {
    std::fprintf(stderr,
                 "usage: store_fill STORE KEYWORD NIGHTS [--popularity N] [--renamed N] "
                 "[--turnover N] [--csv] [--time-changes N]\n");
    return 2;
}

// STORE, KEYWORD and NIGHTS are positional; after them --csv stands alone and every other flag
// takes the next argument. Too few positionals, a flag without its value, an unknown flag or
// negative NIGHTS give nullopt, which main turns into the usage message.
std::optional<Options> Parse(int argc, char** argv) {
    if (argc < 4) return std::nullopt;
    Options options;
    options.store = argv[1];
    options.keyword = argv[2];
    options.nights = std::atoi(argv[3]);
    for (int i = 4; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--csv") {
            options.csv = true;
            continue;
        }
        if (i + 1 >= argc) return std::nullopt;
        // Pre-increment consumes the value, so the loop resumes at the following flag; atoi gives
        // 0 for a value that is not a number.
        const int value = std::atoi(argv[++i]);
        if (arg == "--popularity") {
            options.popularity = value;
        } else if (arg == "--renamed") {
            options.renamed = value;
        } else if (arg == "--turnover") {
            options.turnover = value;
        } else if (arg == "--time-changes") {
            options.time_changes = value;
        } else {
            return std::nullopt;
        }
    }
    if (options.nights < 0) return std::nullopt;
    return options;
}

// The bytes of the file `qelvanto --format csv` writes for these rows.
std::size_t CsvBytes(const std::vector<GroupRow>& rows) {
    // Sums the sizes of the header and of each formatted CSV row instead of writing a file.
    std::size_t bytes = qelvanto::RowsHeader(qelvanto::RowFormat::kCsv).size();
    for (const GroupRow& row : rows) {
        bytes += qelvanto::FormatRow({row.id, row.name, row.group_number, row.popularity},
                                     qelvanto::RowFormat::kCsv)
                     .size();
    }
    return bytes;
}

// The next night's list: a few groups moved, renamed, gone and new, the IDs counted again.
class Nights {
  public:
    // next_number_ ends one past the largest group number, e.g. 100 and 250 give 251, so added
    // groups never reuse a number; strtoull gives 0 for a non-numeric number, which leaves the
    // start at 1.
    Nights(std::vector<GroupRow> rows, const Options& options)
        : rows_(std::move(rows)), options_(options) {
        for (const GroupRow& row : rows_) {
            const std::uint64_t number = std::strtoull(row.group_number.c_str(), nullptr, 10);
            next_number_ = std::max(next_number_, number + 1);
        }
    }

    const std::vector<GroupRow>& rows() const { return rows_; }

    void Advance(int night) {
        // Each loop checks for an empty list because Pick takes the remainder by the row count;
        // the same row can be picked more than once in a night.
        for (int i = 0; i < options_.popularity && !rows_.empty(); ++i) {
            GroupRow& row = rows_[Pick()];
            const std::int64_t step = std::uniform_int_distribution<std::int64_t>(1, 40)(random_);
            const std::int64_t popularity = qelvanto::StoredPopularity(row.popularity);
            // The step is 1 to 40, and it is subtracted only when the popularity exceeds it and a
            // coin toss agrees, so popularity never drops to zero: popularity 30 with step 40
            // always rises to 70.
            row.popularity = std::to_string(popularity > step && random_() % 2 ? popularity - step
                                                                               : popularity + step);
        }
        for (int i = 0; i < options_.renamed && !rows_.empty(); ++i)
            rows_[Pick()].name += "·" + std::to_string(night);
        for (int i = 0; i < options_.turnover && !rows_.empty(); ++i) {
            // Removing one row and adding one keeps the count steady; the insert position comes
            // from the shortened list, so it is never the end and a new group never lands last.
            rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(Pick()));
            GroupRow added;
            added.name = "新群" + std::to_string(next_number_);
            added.group_number = std::to_string(next_number_++);
            added.popularity =
                std::to_string(std::uniform_int_distribution<std::int64_t>(51, 3000)(random_));
            rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(Pick()), std::move(added));
        }
        // IDs are renumbered 1 to n after the moves so they follow list order.
        for (std::size_t i = 0; i < rows_.size(); ++i) rows_[i].id = std::to_string(i + 1);
    }

  private:
    std::size_t Pick() { return random_() % rows_.size(); }

    std::vector<GroupRow> rows_;
    const Options& options_;
    // A fixed seed makes the same store and options produce the same nights on every run.
    std::mt19937_64 random_{20261213};
    std::uint64_t next_number_ = 1;
};

double Seconds(std::chrono::steady_clock::duration elapsed) {
    return std::chrono::duration<double>(elapsed).count();
}

}  // namespace

int main(int argc, char** argv) {
    const std::optional<Options> options = Parse(argc, argv);
    if (!options) return Usage();
    auto opened = qelvanto::OpenSqliteStore(options->store, qelvanto::StoreOpening::kMustExist);
    if (!opened) {
        std::fprintf(stderr, "store_fill: %s\n", opened.error.c_str());
        return 1;
    }
    const std::unique_ptr<qelvanto::HarvestStore> store = std::move(*opened.value);
    auto history = store->History(options->keyword);
    if (!history) {
        std::fprintf(stderr, "store_fill: %s\n", history.error.c_str());
        return 1;
    }
    // Takes the first finished harvest in the order History returns; failed and stopped harvests
    // are skipped.
    const auto first = std::find_if(history.value->begin(), history.value->end(),
                                    [](const qelvanto::HarvestSummary& h) {
                                        return h.outcome == qelvanto::HarvestOutcome::kFinished;
                                    });
    if (first == history.value->end()) {
        std::fprintf(stderr, "store_fill: no finished harvest of \"%s\" in %s to start from\n",
                     options->keyword.c_str(), options->store.c_str());
        return 1;
    }
    auto base_rows = store->Rows(first->id);
    if (!base_rows) {
        std::fprintf(stderr, "store_fill: %s\n", base_rows.error.c_str());
        return 1;
    }
    std::printf("base_rows=%zu", base_rows.value->size());
    if (options->csv) std::printf(" base_csv_bytes=%zu", CsvBytes(*base_rows.value));
    std::printf("\n");

    // Nights keeps a reference to the options, which outlive it here.
    Nights nights(std::move(*base_rows.value), *options);
    std::size_t csv_bytes = 0;
    std::size_t rows = 0;
    const auto fill_start = std::chrono::steady_clock::now();
    for (int night = 1; night <= options->nights; ++night) {
        nights.Advance(night);
        // Each night starts a whole day later than the base harvest, e.g. night 3 at base plus 72
        // hours.
        const auto started = first->started + std::chrono::hours(24) * night;
        auto id =
            store->BeginHarvest({options->keyword, first->search_base, first->minimum, started});
        if (!id) {
            std::fprintf(stderr, "store_fill: night %d: %s\n", night, id.error.c_str());
            return 1;
        }
        const std::vector<GroupRow>& list = nights.rows();
        std::int64_t pages = 0;
        // pages advances once per RecordPage call, so EndHarvest receives the number of pages
        // recorded; an empty list records no page and ends with 0.
        for (auto from = list.begin(); from != list.end(); ++pages) {
            const auto to = from + std::min<std::ptrdiff_t>(list.end() - from, kRowsPerPage);
            const qelvanto::StoreStatus recorded =
                store->RecordPage(*id.value, std::vector<GroupRow>(from, to));
            from = to;
            if (!recorded.ok()) {
                std::fprintf(stderr, "store_fill: night %d: %s\n", night, recorded.error.c_str());
                return 1;
            }
        }
        const qelvanto::StoreStatus ended = store->EndHarvest(
            *id.value,
            {started + std::chrono::minutes(5), qelvanto::HarvestOutcome::kFinished, {}, pages});
        if (!ended.ok()) {
            std::fprintf(stderr, "store_fill: night %d: %s\n", night, ended.error.c_str());
            return 1;
        }
        rows += list.size();
        // Only the added nights count here; the base night's file size was printed separately.
        if (options->csv) csv_bytes += CsvBytes(list);
    }
    std::printf("nights=%d rows=%zu fill_seconds=%.3f", options->nights, rows,
                Seconds(std::chrono::steady_clock::now() - fill_start));
    if (options->csv) std::printf(" csv_bytes=%zu", csv_bytes);
    std::printf("\n");

    if (options->time_changes > 0) {
        std::vector<double> times;
        std::size_t changes = 0;
        for (int i = 0; i < options->time_changes; ++i) {
            const auto start = std::chrono::steady_clock::now();
            // Only the Changes call is inside the timed span; the error check comes after the time
            // is taken.
            auto compared = store->Changes(options->keyword, std::nullopt);
            times.push_back(Seconds(std::chrono::steady_clock::now() - start));
            if (!compared) {
                std::fprintf(stderr, "store_fill: %s\n", compared.error.c_str());
                return 1;
            }
            changes = compared.value->changes.size();
        }
        // After sorting, the first entry is the best time and the middle entry the median; for an
        // even count it is the upper middle one, e.g. index 2 of 4.
        std::sort(times.begin(), times.end());
        std::printf("changes=%zu changes_best_seconds=%.4f changes_median_seconds=%.4f\n", changes,
                    times.front(), times[times.size() / 2]);
    }
    return 0;
}

#include "store/harvest_recorder.h"

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "store/postgres_store.h"
#include "store/sqlite_store.h"
#include "support/file_size_limit.h"
#include "support/postgres_server.h"
#include "support/scratch.h"

namespace qelvanto {

void PrintTo(const GroupRow& row, std::ostream* out) {
    *out << "{" << row.id << ", " << row.name << ", " << row.group_number << ", " << row.popularity
         << "}";
}

namespace {

using testing::FileSizeLimit;

using testing::ScratchFolder;

std::unique_ptr<HarvestStore> Open(const std::string& path) {
    StoreResult<std::unique_ptr<HarvestStore>> opened = OpenSqliteStore(path);
    EXPECT_TRUE(opened) << opened.error;
    return opened ? std::move(*opened.value) : nullptr;
}

HarvestStart Start(const std::string& keyword) {
    return {keyword, "http://127.0.0.1:1/group/search/", "50", StoreClock::now()};
}

// Row `index` of page `page`, its group number unique over the pages.
GroupRow RowOf(int page, int index, std::size_t name_length = 8) {
    const std::string number = std::to_string(page * 1000 + index);
    std::string name = "group " + number;
    name.resize(std::max(name.size(), name_length), 'n');
    return {std::to_string(index + 1), name, number, std::to_string(50 + index)};
}

std::vector<GroupRow> PageRows(int page, int count, std::size_t name_length = 8) {
    std::vector<GroupRow> rows;
    for (int index = 0; index < count; ++index) rows.push_back(RowOf(page, index, name_length));
    return rows;
}

// The store's only harvest, read through a connection of its own.
HarvestSummary OnlyHarvest(const std::string& path) {
    const std::unique_ptr<HarvestStore> reader = Open(path);
    if (!reader) return {};
    const StoreResult<std::vector<HarvestSummary>> history = reader->History(std::nullopt);
    EXPECT_TRUE(history) << history.error;
    if (!history) return {};
    EXPECT_EQ(history.value->size(), 1u);
    return history.value->empty() ? HarvestSummary{} : history.value->front();
}

// A recorder on a new SQLite store of its own, whose file the test may read through
// connections of its own.
struct RecorderOnAFile {
    explicit RecorderOnAFile(HarvestRecorder::Commits commits = HarvestRecorder::Commits::kEachPage)
        : recorder(store.get(), commits) {}

    ScratchFolder folder;
    const std::string path = folder.File("harvests.sqlite");
    const std::unique_ptr<HarvestStore> store = Open(path);
    HarvestRecorder recorder;
};

struct EndCase {
    const char* name;
    HarvestOutcome outcome;
    const char* recorded_reason;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class HarvestRecorderEnd : public ::testing::TestWithParam<EndCase> {};

// Each page's rows reach the store together once the page is whole, in list order; the end says
// how the harvest ended (a reason only for a failed one) and how many pages it began.
TEST_P(HarvestRecorderEnd, RecordsEveryPageWholeAndHowTheHarvestEnded) {
    RecorderOnAFile on;
    ASSERT_TRUE(on.store);
    const std::string& path = on.path;
    HarvestRecorder& recorder = on.recorder;
    recorder.Begin(Start("游戏"));
    std::vector<GroupRow> kept;
    for (int page = 1; page <= 3; ++page) {
        recorder.StartPage();
        // The pages before this one are in the store, nothing of this one yet.
        const HarvestSummary so_far = OnlyHarvest(path);
        EXPECT_EQ(so_far.outcome, HarvestOutcome::kUnfinished);
        EXPECT_EQ(so_far.pages, page - 1);
        EXPECT_EQ(so_far.rows, static_cast<std::int64_t>(kept.size()));
        for (GroupRow& row : PageRows(page, 3)) {
            kept.push_back(row);
            recorder.AddRow(std::move(row));
        }
    }
    recorder.Failing("HTTP 503");
    recorder.End(GetParam().outcome);
    EXPECT_FALSE(recorder.failure());
    EXPECT_EQ(recorder.FailureText(), "");

    const HarvestSummary harvest = OnlyHarvest(path);
    EXPECT_EQ(harvest.keyword, "游戏");
    EXPECT_EQ(harvest.minimum, "50");
    EXPECT_EQ(harvest.search_base, "http://127.0.0.1:1/group/search/");
    EXPECT_EQ(harvest.outcome, GetParam().outcome);
    EXPECT_EQ(harvest.reason, GetParam().recorded_reason);
    EXPECT_EQ(harvest.pages, 3);
    EXPECT_TRUE(harvest.ended.has_value());
    const std::unique_ptr<HarvestStore> reader = Open(path);
    ASSERT_TRUE(reader);
    const StoreResult<std::vector<GroupRow>> rows = reader->Rows(harvest.id);
    ASSERT_TRUE(rows) << rows.error;
    EXPECT_EQ(*rows.value, kept);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, HarvestRecorderEnd,
                         ::testing::Values(EndCase{"Finished", HarvestOutcome::kFinished, ""},
                                           EndCase{"Stopped", HarvestOutcome::kStopped, ""},
                                           EndCase{"Failed", HarvestOutcome::kFailed, "HTTP 503"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A page may be recorded as soon as it is whole, before the next one begins; a page without
// rows counts as a page.
TEST(HarvestRecorder, FinishPageRecordsAtOnceAndEmptyPagesCount) {
    RecorderOnAFile on;
    ASSERT_TRUE(on.store);
    const std::string& path = on.path;
    HarvestRecorder& recorder = on.recorder;
    recorder.Begin(Start("k"));
    recorder.StartPage();
    for (GroupRow& row : PageRows(1, 2)) recorder.AddRow(std::move(row));
    recorder.FinishPage();
    EXPECT_EQ(OnlyHarvest(path).rows, 2);
    recorder.StartPage();  // the last page, which held no record
    recorder.End(HarvestOutcome::kFinished);
    const HarvestSummary harvest = OnlyHarvest(path);
    EXPECT_EQ(harvest.pages, 2);
    EXPECT_EQ(harvest.rows, 2);
    EXPECT_EQ(harvest.outcome, HarvestOutcome::kFinished);
}

// One recorder records one harvest after the other.
TEST(HarvestRecorder, RecordsHarvestsOneAfterTheOther) {
    RecorderOnAFile on;
    ASSERT_TRUE(on.store);
    const std::unique_ptr<HarvestStore>& store = on.store;
    HarvestRecorder& recorder = on.recorder;
    for (const char* keyword : {"a", "b"}) {
        recorder.Begin(Start(keyword));
        recorder.StartPage();
        for (GroupRow& row : PageRows(1, 4)) recorder.AddRow(std::move(row));
        recorder.End(HarvestOutcome::kFinished);
    }
    const StoreResult<std::vector<HarvestSummary>> history = store->History(std::nullopt);
    ASSERT_TRUE(history) << history.error;
    ASSERT_EQ(history.value->size(), 2u);
    EXPECT_EQ(history.value->at(0).keyword, "b");
    EXPECT_EQ(history.value->at(1).keyword, "a");
    for (const HarvestSummary& harvest : *history.value) {
        EXPECT_EQ(harvest.rows, 4);
        EXPECT_EQ(harvest.pages, 1);
    }
}

TEST(HarvestRecorder, WithoutAStoreRecordsNothingAndNeverFails) {
    HarvestRecorder recorder(nullptr);
    recorder.Begin(Start("k"));
    recorder.StartPage();
    recorder.AddRow(RowOf(1, 0));
    recorder.End(HarvestOutcome::kFinished);
    EXPECT_FALSE(recorder.failure());
}

std::uintmax_t SizeOf(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// The store stops taking pages midway (its files may grow no more): the recorder names the page
// from which on nothing was recorded, keeps the pages before it in the store, and asks the store
// nothing more, neither for this harvest nor for the next.
TEST(HarvestRecorder, AFailingStoreIsAskedNothingMoreAndThePageIsNamed) {
    RecorderOnAFile on;
    ASSERT_TRUE(on.store);
    const std::string& path = on.path;
    HarvestRecorder& recorder = on.recorder;
    recorder.Begin(Start("游戏"));
    constexpr int kRows = 20;
    constexpr std::size_t kNameLength = 1000;
    const auto grown = [&path] { return std::max(SizeOf(path), SizeOf(path + "-wal")); };
    // Two pages without a limit, to see what a page adds to the files.
    int page = 0;
    std::uintmax_t before = 0;
    for (; page < 2; ++page) {
        before = grown();
        recorder.StartPage();
        for (GroupRow& row : PageRows(page + 1, kRows, kNameLength))
            recorder.AddRow(std::move(row));
        recorder.FinishPage();
    }
    const std::uintmax_t per_page = grown() - before;
    ASSERT_GT(per_page, 0u);
    {
        // Room for half a page more.
        const FileSizeLimit limit(grown() + per_page / 2);
        while (!recorder.failure() && page < 50) {
            recorder.StartPage();
            ++page;
            for (GroupRow& row : PageRows(page, kRows, kNameLength))
                recorder.AddRow(std::move(row));
        }
        recorder.FinishPage();
    }
    ASSERT_TRUE(recorder.failure()) << "the store took 50 pages under its limit";
    const HarvestRecorder::Failure failure = *recorder.failure();
    EXPECT_EQ(failure.keyword, "游戏");
    EXPECT_EQ(failure.page, 3);
    EXPECT_FALSE(failure.error.empty());
    EXPECT_EQ(recorder.FailureText(), "the store stopped recording at page " +
                                          std::to_string(failure.page) +
                                          " of \"游戏\": " + failure.error);

    // The limit is gone: a store still asked would take these.
    for (int more = 0; more < 3; ++more) {
        recorder.StartPage();
        for (GroupRow& row : PageRows(100 + more, kRows)) recorder.AddRow(std::move(row));
    }
    recorder.End(HarvestOutcome::kFinished);
    recorder.Begin(Start("next"));
    recorder.StartPage();
    recorder.AddRow(RowOf(200, 0));
    recorder.End(HarvestOutcome::kFinished);
    EXPECT_EQ(recorder.failure()->page, failure.page) << "the first failure is the one told";

    const HarvestSummary harvest = OnlyHarvest(path);
    EXPECT_EQ(harvest.keyword, "游戏");
    EXPECT_EQ(harvest.outcome, HarvestOutcome::kUnfinished);
    EXPECT_EQ(harvest.pages, failure.page - 1);
    EXPECT_EQ(harvest.rows, kRows * (failure.page - 1));
}

// Held pages are committed when flushed, together; a failure names the first of them, and the
// store keeps none of them (one transaction) but every page committed before.
TEST(HarvestRecorder, HeldPagesAreCommittedTogetherWhenFlushed) {
    RecorderOnAFile on(HarvestRecorder::Commits::kWhenFlushed);
    ASSERT_TRUE(on.store);
    const std::string& path = on.path;
    HarvestRecorder& recorder = on.recorder;
    recorder.Begin(Start("k"));
    const auto page = [&recorder](int number, std::size_t name_length = 8) {
        recorder.StartPage();
        for (GroupRow& row : PageRows(number, 20, name_length)) recorder.AddRow(std::move(row));
    };
    page(1);
    page(2);  // page 1 is whole now, and held
    EXPECT_TRUE(recorder.holding());
    EXPECT_EQ(OnlyHarvest(path).pages, 0);
    page(3);
    recorder.Flush();
    EXPECT_FALSE(recorder.holding());
    EXPECT_EQ(OnlyHarvest(path).pages, 2);
    EXPECT_EQ(OnlyHarvest(path).rows, 40);

    page(4, 2000);  // page 3 held; then pages 3 to 5 meet a limit they do not fit in
    page(5, 2000);
    page(6);
    {
        const FileSizeLimit limit(std::max(SizeOf(path), SizeOf(path + "-wal")) + 16 * 1024);
        recorder.Flush();
    }
    ASSERT_TRUE(recorder.failure());
    EXPECT_EQ(recorder.failure()->page, 3);
    recorder.End(HarvestOutcome::kFinished);
    const HarvestSummary harvest = OnlyHarvest(path);
    EXPECT_EQ(harvest.pages, 2);
    EXPECT_EQ(harvest.outcome, HarvestOutcome::kUnfinished);
}

struct LostCase {
    const char* name;
    bool mid_harvest;  // lost while the first harvest records, else between the two
    friend void PrintTo(const LostCase& c, std::ostream* out) { *out << c.name; }
};

class HarvestRecorderLostConnection : public ::testing::TestWithParam<LostCase> {};

// The PostgreSQL server ends the store's connection (as a restart or an idle session's time
// limit does). Cut off in the middle of a harvest, that harvest stays unfinished from the page
// on that was not recorded; either way the next harvest opens the connection again and is
// recorded whole, and the recorder says so once.
TEST_P(HarvestRecorderLostConnection, TheNextHarvestOpensItAgain) {
    const auto server = testing::FindPostgresServer();
    if (const auto* why = std::get_if<std::string>(&server)) GTEST_SKIP() << *why;
    testing::TestDatabase database(std::get<testing::PostgresServer>(server));
    ASSERT_EQ(database.error(), "");
    StoreResult<std::unique_ptr<HarvestStore>> opened = OpenPostgresStore(database.uri());
    ASSERT_TRUE(opened) << opened.error;
    HarvestStore& store = **opened.value;
    testing::PgSession admin(database.uri());
    const auto end_connection = [&] {
        ASSERT_EQ(admin.Run("SELECT bool_and(pg_terminate_backend(pid, 10000)) FROM "
                            "pg_stat_activity WHERE datname = current_database() AND "
                            "application_name = 'qelvanto'"),
                  "t");
    };

    HarvestRecorder recorder(&store);
    recorder.Begin(Start("a"));
    recorder.StartPage();
    for (GroupRow& row : PageRows(1, 4)) recorder.AddRow(std::move(row));
    recorder.FinishPage();
    if (GetParam().mid_harvest) end_connection();
    recorder.StartPage();
    for (GroupRow& row : PageRows(2, 4)) recorder.AddRow(std::move(row));
    recorder.End(HarvestOutcome::kFinished);
    EXPECT_EQ(recorder.failures(), GetParam().mid_harvest ? 1 : 0);
    if (GetParam().mid_harvest) {
        EXPECT_EQ(recorder.failure()->page, 2);
        EXPECT_NE(recorder.failure()->error.find("the connection to the database was lost"),
                  std::string::npos)
            << recorder.failure()->error;
    } else {
        end_connection();
    }
    EXPECT_FALSE(recorder.TakeResumption());

    recorder.Begin(Start("b"));
    const std::optional<std::string> resumed = recorder.TakeResumption();
    ASSERT_TRUE(resumed) << recorder.FailureText();
    EXPECT_EQ(resumed->rfind("the store records again from \"b\" on: its connection was opened "
                             "again",
                             0),
              0u)
        << *resumed;
    EXPECT_FALSE(recorder.TakeResumption());
    recorder.StartPage();
    for (GroupRow& row : PageRows(3, 5)) recorder.AddRow(std::move(row));
    recorder.End(HarvestOutcome::kFinished);
    EXPECT_EQ(recorder.failures(), GetParam().mid_harvest ? 1 : 0);

    const StoreResult<std::vector<HarvestSummary>> history = store.History(std::nullopt);
    ASSERT_TRUE(history) << history.error;
    ASSERT_EQ(history.value->size(), 2u);
    EXPECT_EQ(history.value->at(0).keyword, "b");
    EXPECT_EQ(history.value->at(0).outcome, HarvestOutcome::kFinished);
    EXPECT_EQ(history.value->at(0).rows, 5);
    EXPECT_EQ(history.value->at(1).keyword, "a");
    EXPECT_EQ(history.value->at(1).outcome,
              GetParam().mid_harvest ? HarvestOutcome::kUnfinished : HarvestOutcome::kFinished);
    EXPECT_EQ(history.value->at(1).rows, GetParam().mid_harvest ? 4 : 8);
}

INSTANTIATE_TEST_SUITE_P(PostgreSql, HarvestRecorderLostConnection,
                         ::testing::Values(LostCase{"InTheMiddleOfAHarvest", true},
                                           LostCase{"BetweenHarvests", false}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(RecorderOutcomeOf, IsTheRunsOutcome) {
    EXPECT_EQ(HarvestOutcomeOf(RunOutcome::kFinished), HarvestOutcome::kFinished);
    EXPECT_EQ(HarvestOutcomeOf(RunOutcome::kFailed), HarvestOutcome::kFailed);
    EXPECT_EQ(HarvestOutcomeOf(RunOutcome::kStopped), HarvestOutcome::kStopped);
}

}  // namespace
}  // namespace qelvanto

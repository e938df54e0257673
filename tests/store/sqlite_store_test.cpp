#include "store/sqlite_store.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "support/read_file.h"

namespace qelvanto {

void PrintTo(const StoredRow& row, std::ostream* out) {
    *out << "{" << row.id << ", " << row.name << ", " << row.group_number << ", " << row.popularity
         << "}";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::ReadFile;
using testing::WriteFile;

// A fixed moment, so that nothing depends on today's date.
const StoreClock::time_point kNoon = StoreClock::time_point{} + 20'000 * 24h + 12h;

std::vector<StoredRow> Page(int first, int count, std::string_view name_prefix = "group ") {
    std::vector<StoredRow> rows;
    for (int i = first; i < first + count; ++i) {
        rows.push_back({std::to_string(i + 1), std::string(name_prefix) + std::to_string(i),
                        std::to_string(100000 + i), 1000 - i});
    }
    return rows;
}

// Runs SQL on a file with SQLite itself, for setting up files that the store must refuse and
// for looking inside a store.
void Exec(const std::string& path, const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    char* message = nullptr;
    const int rc = sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message);
    EXPECT_EQ(rc, SQLITE_OK) << (message ? message : "");
    sqlite3_free(message);
}

std::int64_t CountRows(const std::string& path, const std::string& table) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    sqlite3_stmt* statement = nullptr;
    const std::string sql = "SELECT count(*) FROM " + table;
    EXPECT_EQ(sqlite3_prepare_v2(raw, sql.c_str(), -1, &statement, nullptr), SQLITE_OK);
    std::int64_t count = -1;
    if (sqlite3_step(statement) == SQLITE_ROW) count = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return count;
}

class SqliteStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "sqlite_store_test.XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        path_ = (folder_ / "harvests.db").string();
    }
    void TearDown() override {
        std::error_code ignored;
        fs::permissions(path_, fs::perms::owner_all, ignored);
        fs::remove_all(folder_);
    }

    std::unique_ptr<HarvestStore> Open() {
        auto opened = OpenSqliteStore(path_);
        EXPECT_TRUE(opened) << opened.error;
        return opened ? std::move(*opened.value) : nullptr;
    }

    // A whole harvest: begin, one call per page, end.
    HarvestId Harvest(HarvestStore& store, const std::vector<std::vector<StoredRow>>& pages,
                      HarvestOutcome outcome = HarvestOutcome::kFinished,
                      const std::string& keyword = "k", const std::string& minimum = "0") {
        const auto id = store.BeginHarvest({keyword, "http://127.0.0.1:1/s", minimum, clock_});
        EXPECT_TRUE(id) << id.error;
        for (const auto& page : pages) {
            const StoreStatus status = store.RecordPage(*id.value, page);
            EXPECT_TRUE(status.ok()) << status.error;
        }
        if (outcome != HarvestOutcome::kUnfinished) {
            const StoreStatus status =
                store.EndHarvest(*id.value, {clock_ + 1s, outcome,
                                             outcome == HarvestOutcome::kFailed ? "time-out" : "",
                                             std::int64_t(pages.size())});
            EXPECT_TRUE(status.ok()) << status.error;
        }
        clock_ += 1min;
        return id.value.value_or(0);
    }

    fs::path folder_;
    std::string path_;
    StoreClock::time_point clock_ = kNoon;
};

TEST_F(SqliteStoreTest, CreatesAMissingFileAndReadsBackAHarvest) {
    ASSERT_FALSE(fs::exists(path_));
    const std::vector<StoredRow> first = {{"1", "\u7fa4\u4e00 \"VIP\"", "123456", 9'000'000'000},
                                          {"2", "\U0001F600 emoji", "654321", 0}};
    const std::vector<StoredRow> second = {{"3", "third", "777", 17}};
    HarvestId id = 0;
    {
        auto store = Open();
        ASSERT_TRUE(store);
        const auto begun = store->BeginHarvest(
            {"\u5173\u952e\u8bcd", "http://127.0.0.1:9/q", "10", kNoon + 123ms});
        ASSERT_TRUE(begun) << begun.error;
        id = *begun.value;
        ASSERT_TRUE(store->RecordPage(id, first).ok());
        ASSERT_TRUE(store->RecordPage(id, second).ok());
        ASSERT_TRUE(store->EndHarvest(id, {kNoon + 2min, HarvestOutcome::kFinished, "", 3}).ok());
    }
    ASSERT_TRUE(fs::exists(path_));

    auto store = Open();
    ASSERT_TRUE(store);
    const auto rows = store->Rows(id);
    ASSERT_TRUE(rows) << rows.error;
    std::vector<StoredRow> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(*rows.value, expected);

    const auto history = store->History(std::nullopt);
    ASSERT_TRUE(history) << history.error;
    ASSERT_EQ(history.value->size(), 1u);
    const HarvestSummary& h = history.value->front();
    EXPECT_EQ(h.id, id);
    EXPECT_EQ(h.keyword, "\u5173\u952e\u8bcd");
    EXPECT_EQ(h.search_base, "http://127.0.0.1:9/q");
    EXPECT_EQ(h.minimum, "10");
    EXPECT_EQ(h.started, kNoon + 123ms);
    EXPECT_EQ(h.ended, kNoon + 2min);
    EXPECT_EQ(h.outcome, HarvestOutcome::kFinished);
    EXPECT_EQ(h.pages, 3);
    EXPECT_EQ(h.rows, 3);
}

TEST_F(SqliteStoreTest, HistoryIsNewestFirstAndFiltersByKeyword) {
    auto store = Open();
    ASSERT_TRUE(store);
    const HarvestId a = Harvest(*store, {Page(0, 2)}, HarvestOutcome::kFinished, "a");
    const HarvestId b = Harvest(*store, {Page(0, 1)}, HarvestOutcome::kFailed, "b");
    const HarvestId c = Harvest(*store, {}, HarvestOutcome::kStopped, "a");

    const auto all = store->History(std::nullopt);
    ASSERT_TRUE(all) << all.error;
    ASSERT_EQ(all.value->size(), 3u);
    EXPECT_EQ((*all.value)[0].id, c);
    EXPECT_EQ((*all.value)[0].outcome, HarvestOutcome::kStopped);
    EXPECT_EQ((*all.value)[1].id, b);
    EXPECT_EQ((*all.value)[1].outcome, HarvestOutcome::kFailed);
    EXPECT_EQ((*all.value)[1].reason, "time-out");
    EXPECT_EQ((*all.value)[2].id, a);
    EXPECT_EQ((*all.value)[2].rows, 2);

    const auto only_a = store->History("a");
    ASSERT_TRUE(only_a) << only_a.error;
    ASSERT_EQ(only_a.value->size(), 2u);
    EXPECT_EQ((*only_a.value)[0].id, c);
    EXPECT_EQ((*only_a.value)[1].id, a);
}

TEST_F(SqliteStoreTest, ChangesGiveNewGoneRenamedAndReRankedGroups) {
    auto store = Open();
    ASSERT_TRUE(store);
    const HarvestId previous = Harvest(*store, {{{"1", "kept", "100", 5},
                                                 {"2", "old name", "200", 6},
                                                 {"3", "leaving", "300", 7},
                                                 {"4", "climbing", "400", 8}}});
    const HarvestId latest =
        Harvest(*store, {{{"1", "kept", "100", 5}, {"2", "new name", "200", 6}},
                         {{"3", "climbing", "400", 80}, {"4", "arriving", "500", 1}}});

    const auto changes = store->Changes("k", std::nullopt);
    ASSERT_TRUE(changes) << changes.error;
    EXPECT_EQ(changes.value->latest, latest);
    EXPECT_EQ(changes.value->previous, previous);
    using Kind = Change::Kind;
    const std::vector<Change> expected = {
        {Kind::kNew, "500", "arriving", "", 1, 0},
        {Kind::kChanged, "400", "climbing", "climbing", 80, 8},
        {Kind::kChanged, "200", "new name", "old name", 6, 6},
        {Kind::kGone, "300", "leaving", "", 7, 0},
    };
    EXPECT_EQ(changes.value->changes, expected);
}

TEST_F(SqliteStoreTest, ChangesNeedTwoFinishedHarvestsOfTheSameQuery) {
    auto store = Open();
    ASSERT_TRUE(store);
    Harvest(*store, {Page(0, 3)});
    // Another minimum and another keyword are other queries.
    Harvest(*store, {Page(0, 1)}, HarvestOutcome::kFinished, "k", "50");
    Harvest(*store, {Page(0, 1)}, HarvestOutcome::kFinished, "other");
    const auto changes = store->Changes("k", std::nullopt);
    ASSERT_TRUE(changes) << changes.error;
    EXPECT_EQ(changes.value->latest, 0);
    EXPECT_EQ(changes.value->previous, 0);
    EXPECT_TRUE(changes.value->changes.empty());
}

class SkippedOutcomeTest : public SqliteStoreTest,
                           public ::testing::WithParamInterface<HarvestOutcome> {};

TEST_P(SkippedOutcomeTest, IsNeitherOfTheComparedHarvests) {
    auto store = Open();
    ASSERT_TRUE(store);
    const HarvestId first = Harvest(*store, {Page(0, 3)});
    Harvest(*store, {Page(0, 1)}, GetParam());  // between the two finished ones
    const HarvestId second = Harvest(*store, {Page(0, 2)});
    Harvest(*store, {Page(5, 4)}, GetParam());  // the latest of all

    const auto changes = store->Changes("k", std::nullopt);
    ASSERT_TRUE(changes) << changes.error;
    EXPECT_EQ(changes.value->latest, second);
    EXPECT_EQ(changes.value->previous, first);
    ASSERT_EQ(changes.value->changes.size(), 1u);
    EXPECT_EQ(changes.value->changes[0].kind, Change::Kind::kGone);
    EXPECT_EQ(changes.value->changes[0].group_number, "100002");
}

INSTANTIATE_TEST_SUITE_P(SqliteStore, SkippedOutcomeTest,
                         ::testing::Values(HarvestOutcome::kStopped, HarvestOutcome::kFailed,
                                           HarvestOutcome::kUnfinished),
                         [](const auto& info) {
                             switch (info.param) {
                                 case HarvestOutcome::kStopped:
                                     return "Stopped";
                                 case HarvestOutcome::kFailed:
                                     return "Failed";
                                 default:
                                     return "Unfinished";
                             }
                         });

// A process killed outright, without closing the store, keeps every page it recorded.
TEST_F(SqliteStoreTest, KilledHarvestReadsAsUnfinishedWithEveryWholePage) {
    ASSERT_TRUE(Open());  // create the store before the child writes into it
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        auto opened = OpenSqliteStore(path_);
        if (!opened) ::_exit(2);
        HarvestStore& store = **opened.value;
        const auto id = store.BeginHarvest({"k", "http://127.0.0.1:1/s", "0", kNoon});
        if (!id || !store.RecordPage(*id.value, Page(0, 20)).ok() ||
            !store.RecordPage(*id.value, Page(20, 20)).ok())
            ::_exit(3);
        ::_exit(0);  // no destructor, no close: as if killed
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    auto store = Open();
    ASSERT_TRUE(store);
    const auto history = store->History(std::nullopt);
    ASSERT_TRUE(history) << history.error;
    ASSERT_EQ(history.value->size(), 1u);
    const HarvestSummary& h = history.value->front();
    EXPECT_EQ(h.outcome, HarvestOutcome::kUnfinished);
    EXPECT_FALSE(h.ended.has_value());
    EXPECT_EQ(h.pages, 2);
    EXPECT_EQ(h.rows, 40);
    const auto rows = store->Rows(h.id);
    ASSERT_TRUE(rows) << rows.error;
    EXPECT_EQ(*rows.value, Page(0, 40));
}

// Harvests that find the same pages store them once; a page that changed is stored again (its
// names are not), and
// every harvest still reads back exactly as it was recorded, whatever came after it.
TEST_F(SqliteStoreTest, StoresAPageAgainOnlyWhenItChanges) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::vector<HarvestId> same;
    for (int i = 0; i < 100; ++i) same.push_back(Harvest(*store, {Page(0, 10), Page(10, 10)}));
    EXPECT_EQ(CountRows(path_, "page_run"), 2);

    // The second harvest finds a group renamed on the first page and one fewer on the second
    // (a group fell below the minimum), so the IDs after it run on one lower.
    std::vector<StoredRow> changed_rows = Page(0, 20);
    changed_rows[3].name = "renamed";
    changed_rows.erase(changed_rows.begin() + 15);
    for (std::size_t i = 0; i < changed_rows.size(); ++i)
        changed_rows[i].id = std::to_string(i + 1);
    const HarvestId with_changes =
        Harvest(*store, {{changed_rows.begin(), changed_rows.begin() + 10},
                         {changed_rows.begin() + 10, changed_rows.end()}});
    const HarvestId back_again = Harvest(*store, {Page(0, 10), Page(10, 10)});
    EXPECT_EQ(CountRows(path_, "page_run"), 6);
    EXPECT_EQ(CountRows(path_, "group_name"), 21) << "a name is stored once, and again when new";

    for (const auto& [id, expected] :
         {std::pair{same.front(), Page(0, 20)}, std::pair{same.back(), Page(0, 20)},
          std::pair{with_changes, changed_rows}, std::pair{back_again, Page(0, 20)}}) {
        const auto rows = store->Rows(id);
        ASSERT_TRUE(rows) << rows.error;
        EXPECT_EQ(*rows.value, expected) << "harvest " << id;
    }
}

// The ID column runs on in a harvest; where it does not (or holds no number), it is kept as it
// was.
TEST_F(SqliteStoreTest, KeepsIdsThatDoNotRunOn) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::vector<StoredRow> rows = Page(40, 6);  // IDs from 41: a later keyword of a batch
    rows[2].id = "7";
    rows[4].id = "x";
    const HarvestId id =
        Harvest(*store, {{rows[0], rows[1], rows[2]}, {rows[3], rows[4], rows[5]}});
    const auto read = store->Rows(id);
    ASSERT_TRUE(read) << read.error;
    EXPECT_EQ(*read.value, rows);
    EXPECT_EQ(CountRows(path_, "odd_item"), 2);
}

// Two harvests of the same query recorded at once, their pages interleaved, each read back
// whole: a page is only ever carried on from the harvest that began just before.
TEST_F(SqliteStoreTest, HarvestsOfOneQueryRecordedAtOnceStayApart) {
    auto store = Open();
    ASSERT_TRUE(store);
    const HarvestId before = Harvest(*store, {Page(0, 5), Page(5, 5), Page(10, 5)});
    const auto first = store->BeginHarvest({"k", "http://127.0.0.1:1/s", "0", clock_});
    const auto second = store->BeginHarvest({"k", "http://127.0.0.1:1/s", "0", clock_});
    ASSERT_TRUE(first && second);
    std::vector<StoredRow> other = Page(5, 5, "other ");
    for (StoredRow& row : other) row.id = std::to_string(std::stoi(row.id));
    EXPECT_TRUE(store->RecordPage(*second.value, Page(0, 5)).ok());
    EXPECT_TRUE(store->RecordPage(*second.value, other).ok());
    EXPECT_TRUE(store->RecordPage(*first.value, Page(0, 5)).ok());
    EXPECT_TRUE(store->RecordPage(*second.value, Page(10, 5)).ok());
    EXPECT_TRUE(store->RecordPage(*first.value, Page(5, 5)).ok());
    EXPECT_TRUE(store->RecordPage(*first.value, Page(10, 5)).ok());

    std::vector<StoredRow> second_rows = Page(0, 5);
    second_rows.insert(second_rows.end(), other.begin(), other.end());
    const std::vector<StoredRow> tail = Page(10, 5);
    second_rows.insert(second_rows.end(), tail.begin(), tail.end());
    for (const auto& [id, expected] :
         {std::pair{before, Page(0, 15)}, std::pair{*first.value, Page(0, 15)},
          std::pair{*second.value, second_rows}}) {
        const auto rows = store->Rows(id);
        ASSERT_TRUE(rows) << rows.error;
        EXPECT_EQ(*rows.value, expected) << "harvest " << id;
    }
}

// With a time given, the earlier harvest is the last finished one begun by then.
TEST_F(SqliteStoreTest, ChangesSinceATimeCompareWithTheLastHarvestBeganByThen) {
    auto store = Open();
    ASSERT_TRUE(store);
    const HarvestId monday = Harvest(*store, {Page(0, 3)});
    clock_ += 24h;
    Harvest(*store, {Page(0, 4)});
    clock_ += 24h;
    const HarvestId latest = Harvest(*store, {Page(0, 5)});

    for (const auto& [since, previous, changes] :
         {std::tuple{kNoon, monday, 2u}, std::tuple{kNoon + 23h, monday, 2u},
          std::tuple{kNoon + 25h, latest - 1, 1u}, std::tuple{kNoon + 1000h, latest - 1, 1u}}) {
        const auto found = store->Changes("k", since);
        ASSERT_TRUE(found) << found.error;
        EXPECT_EQ(found.value->latest, latest);
        EXPECT_EQ(found.value->previous, previous);
        EXPECT_EQ(found.value->changes.size(), changes);
    }
    const auto none = store->Changes("k", kNoon - 1h);
    ASSERT_TRUE(none) << none.error;
    EXPECT_EQ(none.value->previous, 0);
    EXPECT_TRUE(none.value->changes.empty());
}

TEST_F(SqliteStoreTest, KeywordsComeInTheOrderOfTheirFirstHarvest) {
    auto store = Open();
    ASSERT_TRUE(store);
    Harvest(*store, {Page(0, 1)}, HarvestOutcome::kFinished, "b");
    Harvest(*store, {Page(0, 1)}, HarvestOutcome::kFailed, "a");
    Harvest(*store, {Page(0, 1)}, HarvestOutcome::kFinished, "b", "50");
    const auto keywords = store->Keywords();
    ASSERT_TRUE(keywords) << keywords.error;
    EXPECT_EQ(*keywords.value, (std::vector<std::string>{"b", "a"}));
}

// A store of the first version, as that version wrote it, is brought up to date on open and
// reads back as it was recorded.
TEST_F(SqliteStoreTest, BringsAStoreOfTheFirstVersionUpToDate) {
    Exec(path_, R"sql(
PRAGMA application_id = 1363496022;
CREATE TABLE harvest(id INTEGER PRIMARY KEY, keyword TEXT NOT NULL, search_base TEXT NOT NULL,
  minimum TEXT NOT NULL, started TEXT NOT NULL, ended TEXT, outcome INTEGER, reason TEXT,
  pages INTEGER NOT NULL DEFAULT 0);
CREATE INDEX harvest_by_query ON harvest(keyword, search_base, minimum, outcome, started);
CREATE INDEX harvest_by_start ON harvest(started);
CREATE TABLE group_name(id INTEGER PRIMARY KEY, group_number TEXT NOT NULL, name TEXT NOT NULL);
CREATE INDEX group_name_by_number ON group_name(group_number, id);
CREATE TABLE harvest_row(harvest_id INTEGER NOT NULL REFERENCES harvest(id),
  position INTEGER NOT NULL, item_id TEXT NOT NULL,
  group_name_id INTEGER NOT NULL REFERENCES group_name(id), popularity INTEGER NOT NULL,
  PRIMARY KEY(harvest_id, position)) WITHOUT ROWID;
INSERT INTO harvest VALUES(3, 'k', 'http://127.0.0.1:1/s', '0', '2026-12-01T02:00:00.000Z',
  '2026-12-01T02:01:00.000Z', 1, NULL, 1);
INSERT INTO harvest VALUES(7, 'k', 'http://127.0.0.1:1/s', '0', '2026-12-02T02:00:00.000Z',
  '2026-12-02T02:00:30.000Z', 3, 'HTTP 503', 2);
INSERT INTO group_name VALUES(1, '100', 'a'), (2, '200', 'b'), (3, '200', 'b2');
INSERT INTO harvest_row VALUES(3, 0, '1', 1, 5), (3, 1, '2', 2, 6),
  (7, 0, '1', 3, 9), (7, 1, '2', 1, 5);
PRAGMA user_version = 1;
)sql");
    auto store = Open();
    ASSERT_TRUE(store);
    const auto history = store->History(std::nullopt);
    ASSERT_TRUE(history) << history.error;
    ASSERT_EQ(history.value->size(), 2u);
    const HarvestSummary& failed = (*history.value)[0];
    EXPECT_EQ(failed.id, 7);
    EXPECT_EQ(failed.outcome, HarvestOutcome::kFailed);
    EXPECT_EQ(failed.reason, "HTTP 503");
    EXPECT_EQ(failed.pages, 2);
    EXPECT_EQ(failed.rows, 2);
    EXPECT_EQ((*history.value)[1].outcome, HarvestOutcome::kFinished);
    const auto rows = store->Rows(7);
    ASSERT_TRUE(rows) << rows.error;
    EXPECT_EQ(*rows.value, (std::vector<StoredRow>{{"1", "b2", "200", 9}, {"2", "a", "100", 5}}));
    // Recording goes on in the new form, and the old tables are gone.
    Harvest(*store, {Page(0, 2)});
    EXPECT_EQ(
        CountRows(path_,
                  "sqlite_master WHERE name IN ('harvest_row', 'harvest_v1', 'group_name_v1')"),
        0);
}

// A page for a harvest that does not exist is refused whole: none of its rows stays behind.
TEST_F(SqliteStoreTest, RefusesPagesAndEndsOfAnUnknownHarvest) {
    auto store = Open();
    ASSERT_TRUE(store);
    const StoreStatus page = store->RecordPage(42, Page(0, 3));
    EXPECT_FALSE(page.ok());
    EXPECT_NE(page.error.find(path_), std::string::npos) << page.error;
    EXPECT_FALSE(store->EndHarvest(42, {kNoon, HarvestOutcome::kFinished, "", 1}).ok());
    EXPECT_EQ(CountRows(path_, "page_run"), 0);
    EXPECT_EQ(CountRows(path_, "odd_item"), 0);

    const HarvestId id = Harvest(*store, {Page(0, 1)}, HarvestOutcome::kUnfinished);
    EXPECT_FALSE(store->EndHarvest(id, {kNoon, HarvestOutcome::kUnfinished, "", 1}).ok());
}

TEST_F(SqliteStoreTest, ReopensAnExistingStoreWithItsHarvests) {
    HarvestId id = 0;
    {
        auto store = Open();
        ASSERT_TRUE(store);
        id = Harvest(*store, {Page(0, 5)});
    }
    auto store = Open();
    ASSERT_TRUE(store);
    const auto rows = store->Rows(id);
    ASSERT_TRUE(rows) << rows.error;
    EXPECT_EQ(*rows.value, Page(0, 5));
}

TEST_F(SqliteStoreTest, TwoConnectionsRecordAtOnceAndKeepEveryRow) {
    ASSERT_TRUE(Open());
    constexpr int kPages = 40;
    constexpr int kRowsPerPage = 20;
    HarvestId ids[2] = {0, 0};
    std::string errors[2];
    auto record = [&](int who) {
        auto opened = OpenSqliteStore(path_);
        if (!opened) {
            errors[who] = opened.error;
            return;
        }
        HarvestStore& store = **opened.value;
        const auto id = store.BeginHarvest({"k" + std::to_string(who), "b", "0", kNoon});
        if (!id) {
            errors[who] = id.error;
            return;
        }
        ids[who] = *id.value;
        for (int page = 0; page < kPages; ++page) {
            // Both write the same groups, one with other names, so names are added at once too.
            const StoreStatus status = store.RecordPage(
                *id.value, Page(page * kRowsPerPage, kRowsPerPage, who ? "odd " : "even "));
            if (!status.ok()) {
                errors[who] = status.error;
                return;
            }
        }
        const StoreStatus status =
            store.EndHarvest(*id.value, {kNoon + 1min, HarvestOutcome::kFinished, "", kPages});
        if (!status.ok()) errors[who] = status.error;
    };
    std::thread first(record, 0);
    std::thread second(record, 1);
    first.join();
    second.join();
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");

    auto store = Open();
    ASSERT_TRUE(store);
    for (int who = 0; who < 2; ++who) {
        const auto rows = store->Rows(ids[who]);
        ASSERT_TRUE(rows) << rows.error;
        EXPECT_EQ(*rows.value, Page(0, kPages * kRowsPerPage, who ? "odd " : "even "));
    }
}

struct RefusedFile {
    const char* name;
    std::function<void(const std::string& path)> make;
    const char* problem;  // a part of the message

    friend void PrintTo(const RefusedFile& file, std::ostream* out) { *out << file.name; }
};

class RefusedFileTest : public SqliteStoreTest,
                        public ::testing::WithParamInterface<RefusedFile> {};

TEST_P(RefusedFileTest, IsRefusedWithItsNameAndLeftAsItWas) {
    GetParam().make(path_);
    const std::string before = ReadFile(path_);
    ASSERT_FALSE(before.empty());
    const auto names_before = std::distance(fs::directory_iterator(folder_), {});

    const auto opened = OpenSqliteStore(path_);
    EXPECT_FALSE(opened);
    EXPECT_NE(opened.error.find(path_), std::string::npos) << opened.error;
    EXPECT_NE(opened.error.find(GetParam().problem), std::string::npos) << opened.error;
    EXPECT_EQ(ReadFile(path_), before);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), {}), names_before);
}

void MakeStore(const std::string& path) {
    auto opened = OpenSqliteStore(path);
    ASSERT_TRUE(opened) << opened.error;
}

INSTANTIATE_TEST_SUITE_P(
    SqliteStore, RefusedFileTest,
    ::testing::Values(RefusedFile{"TextFile",
                                  [](const std::string& path) {
                                      ASSERT_TRUE(
                                          WriteFile(path, std::string(4096, 'x') + "\nID,name\n"));
                                  },
                                  "not a harvest store"},
                      RefusedFile{"OtherProgramsDatabase",
                                  [](const std::string& path) {
                                      Exec(path,
                                           "CREATE TABLE notes(id INTEGER PRIMARY KEY, body TEXT);"
                                           "INSERT INTO notes(body) VALUES('keep me');"
                                           "PRAGMA user_version = 1;");
                                  },
                                  "not a harvest store"},
                      RefusedFile{"NewerStore",
                                  [](const std::string& path) {
                                      MakeStore(path);
                                      Exec(path, "PRAGMA user_version = 99;");
                                  },
                                  "newer version"},
                      RefusedFile{"ReadOnlyStore",
                                  [](const std::string& path) {
                                      MakeStore(path);
                                      fs::permissions(path, fs::perms::owner_read |
                                                                fs::perms::group_read |
                                                                fs::perms::others_read);
                                  },
                                  "cannot be written"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SqliteStoreTest, NamesTheFileWhenItCannotBeCreated) {
    const std::string missing = (folder_ / "no such folder" / "harvests.db").string();
    const auto opened = OpenSqliteStore(missing);
    EXPECT_FALSE(opened);
    EXPECT_NE(opened.error.find(missing), std::string::npos) << opened.error;
}

// A store to read from is not made by a mistyped name.
TEST_F(SqliteStoreTest, AStoreToReadFromMustExist) {
    const auto opened = OpenSqliteStore(path_, StoreOpening::kMustExist);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.error, path_ + ": no such store");
    EXPECT_FALSE(fs::exists(path_));
    ASSERT_TRUE(Open());
    EXPECT_TRUE(OpenSqliteStore(path_, StoreOpening::kMustExist)) << "an existing store opens";
}

}  // namespace
}  // namespace qelvanto

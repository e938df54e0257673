// The harvest store's behaviour, case by case on each engine: an SQLite file and a database of
// the suite's PostgreSQL server. What only one engine has (files, connections) is tested in
// that engine's own test.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include "store/open_store.h"
#include "support/postgres_server.h"
#include "support/store_pages.h"

namespace qelvanto {

// Google Test finds this overload by argument-dependent lookup and uses it to print a GroupRow in
// a failed expectation, so that row mismatches show the fields in declaration order: id, name,
// group_number, popularity.
void PrintTo(const GroupRow& row, std::ostream* out) {
    *out << "{" << row.id << ", " << row.name << ", " << row.group_number << ", " << row.popularity
         << "}";
}

void PrintTo(HarvestOutcome outcome, std::ostream* out) {
    // The array is indexed by the outcome's underlying integer, so its order must follow the order
    // of HarvestOutcome's enumerators.
    const char* names[] = {"unfinished", "finished", "stopped", "failed"};
    *out << names[int(outcome)];
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kNoon;
using testing::Page;

// The parameter of every engine test: each test runs once on an SQLite file and once on a
// PostgreSQL database.
enum class Engine { kSqlite, kPostgres };

// Used both to print the parameter and as the name suffix of each instantiated test, so it must
// stay a plain identifier with no spaces.
std::string EngineName(Engine engine) { return engine == Engine::kSqlite ? "Sqlite" : "Postgres"; }
void PrintTo(Engine engine, std::ostream* out) { *out << EngineName(engine); }

// Where one test's store lives: made before the test, removed after it.
class StorePlace {
  public:
    // Virtual so that the fixture's unique_ptr<StorePlace> runs the engine's own destructor, which
    // is what removes the test's store.
    virtual ~StorePlace() = default;
    // The text handed to OpenHarvestStore: a file path for SQLite, a connection URI for
    // PostgreSQL.
    virtual std::string where() const = 0;
    // Whether anything of a store is there.
    virtual bool HoldsAStore() = 0;
    // How many rows one of the store's tables holds; -1 when it cannot be read.
    virtual std::int64_t CountRows(const std::string& table) = 0;
};

// One fresh temporary folder per test; the store file inside it is only named here, and it comes
// into being when the test first opens the store.
class SqlitePlace final : public StorePlace {
  public:
    SqlitePlace() {
        std::string pattern = (fs::temp_directory_path() / "store_engines_test.XXXXXX").string();
        // mkdtemp rewrites the XXXXXX in the buffer in place; on failure folder_ stays empty,
        // made() reports false and Prepare fails the test.
        if (::mkdtemp(pattern.data()) != nullptr) folder_ = pattern;
    }
    ~SqlitePlace() override {
        // The error_code overload keeps a removal failure from throwing out of a destructor.
        std::error_code ignored;
        if (!folder_.empty()) fs::remove_all(folder_, ignored);
    }
    bool made() const { return !folder_.empty(); }
    std::string where() const override { return (folder_ / "harvests.sqlite").string(); }
    // True as soon as the file exists; its tables are not looked at.
    bool HoldsAStore() override { return fs::exists(where()); }
    // Opens read-only, so a missing file makes the open fail and yields -1 instead of creating an
    // empty database.
    std::int64_t CountRows(const std::string& table) override {
        sqlite3* raw = nullptr;
        std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(nullptr, &sqlite3_close);
        // sqlite3_open_v2 can hand back a handle even when it fails, so it is closed here; on
        // success the unique_ptr owns and later closes it.
        if (sqlite3_open_v2(where().c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
            db.reset(raw);
        else
            sqlite3_close(raw);
        sqlite3_stmt* statement = nullptr;
        // The table name is pasted into the SQL, so only the fixed table names the tests use
        // belong here.
        const std::string sql = "SELECT count(*) FROM " + table;
        std::int64_t count = -1;
        // The && chain stops before preparing when the open failed, and reads the column only when
        // a row came back.
        if (db && sqlite3_prepare_v2(db.get(), sql.c_str(), -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW)
            count = sqlite3_column_int64(statement, 0);
        // Runs on every path; sqlite3_finalize does nothing when the statement was never prepared.
        sqlite3_finalize(statement);
        return count;
    }

  private:
    fs::path folder_;
};

// Each test gets its own database on the suite's server, made when the place is built; its store
// is a schema in that database.
class PostgresPlace final : public StorePlace {
  public:
    explicit PostgresPlace(testing::PostgresServer server) : database_(std::move(server)) {}
    // Prepare requires this to be empty before it keeps the place.
    const std::string& error() const { return database_.error(); }
    std::string where() const override { return database_.uri(); }
    bool HoldsAStore() override {
        // A store counts as present once its schema exists; the result is true only when the
        // query's text result is "1".
        return testing::PgSession(where()).Run(
                   "SELECT count(*) FROM pg_namespace WHERE nspname = 'qelvanto'") == "1";
    }
    std::int64_t CountRows(const std::string& table) override {
        // Tables are named in the store's schema; the count comes back as text and is parsed with
        // stoll, and no result gives -1.
        const auto count =
            testing::PgSession(where()).Run("SELECT count(*) FROM qelvanto." + table);
        return count ? std::stoll(*count) : -1;
    }

  private:
    // Owns the test's database for the place's lifetime.
    testing::TestDatabase database_;
};

// Shared by both parameterised fixtures: holds the test's store place and a clock that moves on
// with every harvest.
class EngineTestBase : public ::testing::Test {
  protected:
    // Makes the place of the test's store; skips the test where the engine cannot be tested.
    void Prepare(Engine engine) {
        // The SQLite case never skips; it fails only if the temporary folder cannot be made.
        if (engine == Engine::kSqlite) {
            auto place = std::make_unique<SqlitePlace>();
            // A fatal failure here, as with the skip below, returns from Prepare; Google Test then
            // does not run the test body after SetUp.
            ASSERT_TRUE(place->made());
            place_ = std::move(place);
            return;
        }
        auto server = testing::FindPostgresServer();
        // No reachable server gives the reason as a string, and the test is reported as skipped
        // with it instead of failing.
        if (const auto* why = std::get_if<std::string>(&server)) GTEST_SKIP() << *why;
        auto place = std::make_unique<PostgresPlace>(std::get<testing::PostgresServer>(server));
        ASSERT_EQ(place->error(), "");
        place_ = std::move(place);
    }

    // Creates the store when missing unless told otherwise; a failure is a non-fatal expectation,
    // so callers assert on the null pointer it returns.
    std::unique_ptr<HarvestStore> Open(StoreOpening opening = StoreOpening::kCreateWhenMissing) {
        auto opened = OpenHarvestStore(place_->where(), opening);
        EXPECT_TRUE(opened) << opened.error;
        // On success the store is moved out of the result, leaving the caller its only owner.
        return opened ? std::move(*opened.value) : nullptr;
    }

    // A whole harvest: begin, one call per page, end.
    HarvestId Harvest(HarvestStore& store, const std::vector<std::vector<GroupRow>>& pages,
                      HarvestOutcome outcome = HarvestOutcome::kFinished,
                      const std::string& keyword = "k", const std::string& minimum = "0") {
        // Every harvest made here shares a search base, so only keyword and minimum tell queries
        // apart; it begins at the fixture's clock.
        const auto id = store.BeginHarvest({keyword, "http://127.0.0.1:1/s", minimum, clock_});
        EXPECT_TRUE(id) << id.error;
        // A harvest that could not begin gives 0, after the expectation above has already failed
        // the test.
        if (!id) return 0;
        for (const auto& page : pages) {
            // Each page is recorded in its own call and in order; an empty page vector still
            // counts as a page.
            const StoreStatus status = store.RecordPage(*id.value, page);
            EXPECT_TRUE(status.ok()) << status.error;
        }
        // An unfinished harvest gets no EndHarvest call at all, so it reads back just as one whose
        // process died.
        if (outcome != HarvestOutcome::kUnfinished) {
            // Ends one second after it began, with "time-out" as the reason only for a failed
            // harvest, and with the page count taken from the number of vectors given.
            const StoreStatus status =
                store.EndHarvest(*id.value, {clock_ + 1s, outcome,
                                             outcome == HarvestOutcome::kFailed ? "time-out" : "",
                                             std::int64_t(pages.size())});
            EXPECT_TRUE(status.ok()) << status.error;
        }
        // Each harvest begins a minute after the one before, e.g. kNoon, kNoon+1min, kNoon+2min,
        // so newest-first ordering and time-based comparisons have distinct start times to go by.
        clock_ += 1min;
        return *id.value;
    }

    std::unique_ptr<StorePlace> place_;
    // Starts at the suite's fixed noon; tests that need days between harvests add to it directly.
    StoreClock::time_point clock_ = kNoon;
};

class StoreEngineTest : public EngineTestBase, public ::testing::WithParamInterface<Engine> {
  protected:
    // Each test gets a fresh, empty place for its engine before its body runs.
    void SetUp() override { Prepare(GetParam()); }
};

TEST_P(StoreEngineTest, MakesAMissingStoreAndReadsBackAHarvest) {
    // The place is new, so nothing of a store exists before the first Open.
    ASSERT_FALSE(place_->HoldsAStore());
    // Quotes, backslashes, braces, CJK text and an emoji check that each engine keeps text byte
    // for byte; a popularity of 9000000000 does not fit in 32 bits.
    const std::vector<GroupRow> first = {{"1", "\u7fa4\u4e00 \"VIP\"", "123456", "9000000000"},
                                         {"2", "\U0001F600 emoji", "654321", "0"},
                                         {"3", "back\\slash 'quote' {braces}", "1", "-5"}};
    const std::vector<GroupRow> second = {{"4", "fourth", "777", "17"}};
    // Declared outside the block so the harvest's ID outlives the first store, which is closed at
    // the block's end.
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
        // The page count is given as 3 though two pages were recorded; history reports this given
        // count, while the row count of 4 comes from the rows themselves.
        ASSERT_TRUE(store->EndHarvest(id, {kNoon + 2min, HarvestOutcome::kFinished, "", 3}).ok());
    }
    // Only now, after an Open that created it, is there a store to find.
    ASSERT_TRUE(place_->HoldsAStore());

    auto store = Open();
    ASSERT_TRUE(store);
    const auto rows = store->Rows(id);
    ASSERT_TRUE(rows) << rows.error;
    std::vector<GroupRow> expected = first;
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(*rows.value, expected);

    // No keyword means harvests of every keyword.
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
    EXPECT_EQ(h.rows, 4);
}

// Times are kept to the millisecond, whatever finer part the clock gave.
TEST_P(StoreEngineTest, KeepsTimesToTheMillisecond) {
    auto store = Open();
    ASSERT_TRUE(store);
    // The start carries 999 microseconds beyond the millisecond; only kNoon+1h+999ms is expected
    // back.
    const auto begun =
        store->BeginHarvest({"k", "b", "0", kNoon + 1h + 999ms + std::chrono::microseconds(999)});
    ASSERT_TRUE(begun) << begun.error;
    ASSERT_TRUE(store
                    ->EndHarvest(*begun.value, {kNoon - 24h * 365 * 40 + 1ms,
                                                HarvestOutcome::kStopped, "ignored", 0})
                    .ok());
    const auto history = store->History("k");
    ASSERT_TRUE(history) << history.error;
    ASSERT_EQ(history.value->size(), 1u);
    EXPECT_EQ(history.value->front().started, kNoon + 1h + 999ms);
    EXPECT_EQ(history.value->front().ended, kNoon - 24h * 365 * 40 + 1ms);
    EXPECT_EQ(history.value->front().reason, "") << "only a failed harvest keeps a reason";
}

TEST_P(StoreEngineTest, HistoryIsNewestFirstAndFiltersByKeyword) {
    auto store = Open();
    ASSERT_TRUE(store);
    // Begun at kNoon, kNoon+1min and kNoon+2min in that order; c records no pages at all.
    const HarvestId a = Harvest(*store, {Page(0, 2)}, HarvestOutcome::kFinished, "a");
    const HarvestId b = Harvest(*store, {Page(0, 1)}, HarvestOutcome::kFailed, "b");
    const HarvestId c = Harvest(*store, {}, HarvestOutcome::kStopped, "a");

    const auto all = store->History(std::nullopt);
    ASSERT_TRUE(all) << all.error;
    ASSERT_EQ(all.value->size(), 3u);
    // Newest first: c, begun last, comes first, and the filter keeps that order.
    EXPECT_EQ((*all.value)[0].id, c);
    EXPECT_EQ((*all.value)[0].outcome, HarvestOutcome::kStopped);
    EXPECT_EQ((*all.value)[1].id, b);
    EXPECT_EQ((*all.value)[1].outcome, HarvestOutcome::kFailed);
    // The reason the helper gives to a failed harvest is kept for it.
    EXPECT_EQ((*all.value)[1].reason, "time-out");
    EXPECT_EQ((*all.value)[2].id, a);
    EXPECT_EQ((*all.value)[2].rows, 2);

    const auto only_a = store->History("a");
    ASSERT_TRUE(only_a) << only_a.error;
    ASSERT_EQ(only_a.value->size(), 2u);
    EXPECT_EQ((*only_a.value)[0].id, c);
    EXPECT_EQ((*only_a.value)[1].id, a);
}

TEST_P(StoreEngineTest, ChangesGiveNewGoneRenamedAndReRankedGroups) {
    auto store = Open();
    ASSERT_TRUE(store);
    // The previous harvest lists groups 100 to 400 on one page; the latest changes 200's name,
    // drops 300, moves 400 to ID 3 with popularity 80, adds 500, and spreads its rows over two
    // pages.
    const HarvestId previous = Harvest(*store, {{{"1", "kept", "100", "5"},
                                                 {"2", "old name", "200", "6"},
                                                 {"3", "leaving", "300", "7"},
                                                 {"4", "climbing", "400", "8"}}});
    const HarvestId latest =
        Harvest(*store, {{{"1", "kept", "100", "5"}, {"2", "new name", "200", "6"}},
                         {{"3", "climbing", "400", "80"}, {"4", "arriving", "500", "1"}}});

    // Compares the latest two finished harvests of keyword k with minimum 0, the only query here.
    const auto changes = store->Changes("k", std::nullopt);
    ASSERT_TRUE(changes) << changes.error;
    EXPECT_EQ(changes.value->latest, latest);
    EXPECT_EQ(changes.value->previous, previous);
    using Kind = Change::Kind;
    // Groups are matched by group number: 100 is unchanged and left out, and 400's new row ID
    // alone is no change. Each entry holds the number, the latest name, the previous name, the
    // latest popularity and the previous popularity; for the gone group 300 its last name and
    // popularity take the first slots. In this case new comes first, then the changed ones with
    // the higher latest popularity first, then gone.
    const std::vector<Change> expected = {
        {Kind::kNew, "500", "arriving", "", 1, 0},
        {Kind::kChanged, "400", "climbing", "climbing", 80, 8},
        {Kind::kChanged, "200", "new name", "old name", 6, 6},
        {Kind::kGone, "300", "leaving", "", 7, 0},
    };
    EXPECT_EQ(changes.value->changes, expected);
}

TEST_P(StoreEngineTest, ChangesNeedTwoFinishedHarvestsOfTheSameQuery) {
    auto store = Open();
    ASSERT_TRUE(store);
    // The only finished harvest of keyword k with minimum 0; the other two harvests below belong
    // to other queries.
    Harvest(*store, {Page(0, 3)});
    // Another minimum and another keyword are other queries.
    Harvest(*store, {Page(0, 1)}, HarvestOutcome::kFinished, "k", "50");
    Harvest(*store, {Page(0, 1)}, HarvestOutcome::kFinished, "other");
    const auto changes = store->Changes("k", std::nullopt);
    ASSERT_TRUE(changes) << changes.error;
    // With no two harvests to compare, both IDs are 0 and there are no changes.
    EXPECT_EQ(changes.value->latest, 0);
    EXPECT_EQ(changes.value->previous, 0);
    EXPECT_TRUE(changes.value->changes.empty());
}

// A process killed outright, without closing the store, keeps every page it recorded.
TEST_P(StoreEngineTest, KilledHarvestReadsAsUnfinishedWithEveryWholePage) {
    // The store is created here in the parent, so the child only opens it and writes.
    ASSERT_TRUE(Open());  // make the store before the child writes into it
    const pid_t child = ::fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
        // The child opens its own store, and so its own file handle or connection, not the
        // parent's.
        auto opened = OpenHarvestStore(place_->where());
        // Exit codes 2 and 3 tell a failed open from a failed record; the parent accepts only 0.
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
    // A child that died by a signal or exited nonzero fails the test before the store is read.
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);

    auto store = Open();
    ASSERT_TRUE(store);
    const auto history = store->History(std::nullopt);
    ASSERT_TRUE(history) << history.error;
    ASSERT_EQ(history.value->size(), 1u);
    const HarvestSummary& h = history.value->front();
    // Never ended, so it reads as unfinished with no end time, while pages and rows are counted
    // from what was recorded: 2 pages, 20 + 20 rows.
    EXPECT_EQ(h.outcome, HarvestOutcome::kUnfinished);
    EXPECT_FALSE(h.ended.has_value());
    EXPECT_EQ(h.pages, 2);
    EXPECT_EQ(h.rows, 40);
    const auto rows = store->Rows(h.id);
    ASSERT_TRUE(rows) << rows.error;
    EXPECT_EQ(*rows.value, Page(0, 40));
}

// Harvests that find the same pages store them once; a page that changed is stored again (its
// names are not), and every harvest still reads back exactly as it was recorded, whatever came
// after it.
TEST_P(StoreEngineTest, StoresAPageAgainOnlyWhenItChanges) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::vector<HarvestId> same;
    // A hundred identical harvests of two pages each leave only two stored pages.
    for (int i = 0; i < 100; ++i) same.push_back(Harvest(*store, {Page(0, 10), Page(10, 10)}));
    EXPECT_EQ(place_->CountRows("page_run"), 2);

    // The second harvest finds a group renamed on the first page and one fewer on the second
    // (a group fell below the minimum), so the IDs after it run on one lower.
    std::vector<GroupRow> changed_rows = Page(0, 20);
    changed_rows[3].name = "renamed";
    changed_rows.erase(changed_rows.begin() + 15);
    for (std::size_t i = 0; i < changed_rows.size(); ++i)
        changed_rows[i].id = std::to_string(i + 1);
    // Split after ten rows: the second page holds the nine rows with IDs 11 to 19.
    const HarvestId with_changes =
        Harvest(*store, {{changed_rows.begin(), changed_rows.begin() + 10},
                         {changed_rows.begin() + 10, changed_rows.end()}});
    // Same pages as the first hundred, yet they are stored again, because the harvest before it is
    // the changed one; 2 + 2 + 2 gives the expected 6.
    const HarvestId back_again = Harvest(*store, {Page(0, 10), Page(10, 10)});
    EXPECT_EQ(place_->CountRows("page_run"), 6);
    // The expected 21 is the 20 names of the first harvests plus "renamed"; the dropped row's name
    // was already there.
    EXPECT_EQ(place_->CountRows("group_name"), 21) << "a name is stored once, and again when new";

    // The first and the hundredth identical harvest, the changed one and the one after it must
    // each read back as recorded.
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
TEST_P(StoreEngineTest, KeepsIdsThatDoNotRunOn) {
    auto store = Open();
    ASSERT_TRUE(store);
    // Rows 2, 4 and 5 break the run of IDs from 41; "046" holds a number yet differs from the 46
    // the run would give as text, so all three are kept apart, which the odd_item count of 3
    // checks.
    std::vector<GroupRow> rows = Page(40, 7);  // IDs from 41: a later keyword of a batch
    rows[2].id = "7";
    rows[4].id = "x";
    rows[5].id = "046";
    const HarvestId id =
        Harvest(*store, {{rows[0], rows[1], rows[2]}, {rows[3], rows[4], rows[5], rows[6]}});
    const auto read = store->Rows(id);
    ASSERT_TRUE(read) << read.error;
    EXPECT_EQ(*read.value, rows);
    EXPECT_EQ(place_->CountRows("odd_item"), 3);
}

// A harvest whose first row holds no number counts on from the first row that does.
TEST_P(StoreEngineTest, IdsRunOnFromTheFirstNumberedRow) {
    auto store = Open();
    ASSERT_TRUE(store);
    std::vector<GroupRow> rows = Page(0, 5);
    // An empty ID and one with no digits come first, so the run begins at row 2's ID 3 and goes on
    // to 5; only the two leading rows are kept apart.
    rows[0].id = "";
    rows[1].id = "first";
    const HarvestId id = Harvest(*store, {{rows[0], rows[1]}, {rows[2], rows[3], rows[4]}});
    const auto read = store->Rows(id);
    ASSERT_TRUE(read) << read.error;
    EXPECT_EQ(*read.value, rows);
    EXPECT_EQ(place_->CountRows("odd_item"), 2);
}

// A list may hold a group twice, with the same name or another one.
TEST_P(StoreEngineTest, KeepsAGroupListedTwice) {
    auto store = Open();
    ASSERT_TRUE(store);
    // Group 100 appears three times, twice as "twice" and once as "other name", and group 200 once
    // as "twice".
    const std::vector<GroupRow> page = {{"1", "twice", "100", "5"},
                                        {"2", "twice", "100", "5"},
                                        {"3", "other name", "100", "6"},
                                        {"4", "twice", "200", "7"}};
    std::vector<GroupRow> tail = page;
    // The tail repeats the same groups with IDs 5 to 8, so the run of IDs goes on across the
    // pages.
    for (std::size_t i = 0; i < tail.size(); ++i) tail[i].id = std::to_string(page.size() + i + 1);
    const HarvestId first = Harvest(*store, {page, tail});
    const HarvestId second = Harvest(*store, {page});
    std::vector<GroupRow> both = page;
    both.insert(both.end(), tail.begin(), tail.end());
    for (const auto& [id, expected] : {std::pair{first, both}, std::pair{second, page}}) {
        const auto rows = store->Rows(id);
        ASSERT_TRUE(rows) << rows.error;
        EXPECT_EQ(*rows.value, expected) << "harvest " << id;
    }
    // Names are counted per group: 100 "twice", 100 "other name" and 200 "twice" make 3, though
    // only two distinct texts appear.
    EXPECT_EQ(place_->CountRows("group_name"), 3);
}

// A directory whose ranking shifts while it is paged lists a group again on a later page: it is
// compared by its first row, and the changes say how many groups each harvest listed more than
// once, so that a change of a later row is not lost without a word.
TEST_P(StoreEngineTest, ChangesCountTheGroupsEachHarvestListsMoreThanOnce) {
    auto store = Open();
    ASSERT_TRUE(store);
    // Previous harvest: group 100 as "a" with popularity 5, 200 as "b" with 6, then 100 again with
    // 50 on the next page.
    const HarvestId previous = Harvest(
        *store, {{{"1", "a", "100", "5"}, {"2", "b", "200", "6"}}, {{"3", "a", "100", "50"}}});
    // Latest harvest: 100 first with 5, 200 first as "b" with 7, then 200 again twice (once as
    // "b2") and 100 again, and new group 300.
    const HarvestId latest = Harvest(*store, {{{"1", "a", "100", "5"}, {"2", "b", "200", "7"}},
                                              {{"3", "b", "200", "70"}, {"4", "a", "100", "99"}},
                                              {{"5", "b2", "200", "8"}, {"6", "c", "300", "1"}}});

    const auto changes = store->Changes("k", std::nullopt);
    ASSERT_TRUE(changes) << changes.error;
    EXPECT_EQ(changes.value->latest, latest);
    EXPECT_EQ(changes.value->previous, previous);
    using Kind = Change::Kind;
    // Only first rows are compared: 100 stays at 5 and is left out, 200 goes from 6 to 7, and 300
    // is new; the later rows with 50, 70, 99 and "b2" are not compared.
    const std::vector<Change> expected = {
        {Kind::kNew, "300", "c", "", 1, 0},
        {Kind::kChanged, "200", "b", "b", 7, 6},
    };
    EXPECT_EQ(changes.value->changes, expected);
    // The previous harvest lists one group, 100, more than once; the latest lists 100 and 200.
    EXPECT_EQ(changes.value->previous_repeated, 1u);
    EXPECT_EQ(changes.value->latest_repeated, 2u) << "a group listed three times counts once";

    // Three plain rows make this the latest; the earlier latest, with its 2 repeated groups,
    // becomes the previous one.
    const HarvestId plain = Harvest(*store, {Page(0, 3)});
    const auto after = store->Changes("k", std::nullopt);
    ASSERT_TRUE(after) << after.error;
    EXPECT_EQ(after.value->latest, plain);
    EXPECT_EQ(after.value->previous_repeated, 2u);
    EXPECT_EQ(after.value->latest_repeated, 0u);
}

// Two harvests of the same query recorded at once, their pages interleaved, each read back
// whole: a page is only ever carried on from the harvest that began just before.
TEST_P(StoreEngineTest, HarvestsOfOneQueryRecordedAtOnceStayApart) {
    auto store = Open();
    ASSERT_TRUE(store);
    // Both harvests below begin after this one and at the same time, a minute after it began.
    const HarvestId before = Harvest(*store, {Page(0, 5), Page(5, 5), Page(10, 5)});
    const auto first = store->BeginHarvest({"k", "http://127.0.0.1:1/s", "0", clock_});
    const auto second = store->BeginHarvest({"k", "http://127.0.0.1:1/s", "0", clock_});
    ASSERT_TRUE(first && second);
    // The same rows as Page(5, 5) under other names, so the second harvest's middle page differs
    // from the one before.
    std::vector<GroupRow> other = Page(5, 5, "other ");
    // The second harvest records its pages before and between the first's, so neither can rely on
    // the other's pages being already there.
    EXPECT_TRUE(store->RecordPage(*second.value, Page(0, 5)).ok());
    EXPECT_TRUE(store->RecordPage(*second.value, other).ok());
    EXPECT_TRUE(store->RecordPage(*first.value, Page(0, 5)).ok());
    EXPECT_TRUE(store->RecordPage(*second.value, Page(10, 5)).ok());
    EXPECT_TRUE(store->RecordPage(*first.value, Page(5, 5)).ok());
    EXPECT_TRUE(store->RecordPage(*first.value, Page(10, 5)).ok());

    std::vector<GroupRow> second_rows = Page(0, 5);
    second_rows.insert(second_rows.end(), other.begin(), other.end());
    const std::vector<GroupRow> tail = Page(10, 5);
    second_rows.insert(second_rows.end(), tail.begin(), tail.end());
    // Each harvest, including the one before, reads back exactly its own rows, whatever order the
    // pages were recorded in.
    for (const auto& [id, expected] :
         {std::pair{before, Page(0, 15)}, std::pair{*first.value, Page(0, 15)},
          std::pair{*second.value, second_rows}}) {
        const auto rows = store->Rows(id);
        ASSERT_TRUE(rows) << rows.error;
        EXPECT_EQ(*rows.value, expected) << "harvest " << id;
    }
}

// Several pages in one call are committed together and read back as if recorded one by one.
TEST_P(StoreEngineTest, RecordsSeveralPagesInOneCall) {
    auto store = Open();
    ASSERT_TRUE(store);
    // The earlier harvest's three pages of four rows give the later one pages to carry on.
    const HarvestId earlier = Harvest(*store, {Page(0, 4), Page(4, 4), Page(8, 4)});
    const auto id = store->BeginHarvest({"k", "http://127.0.0.1:1/s", "0", clock_});
    ASSERT_TRUE(id) << id.error;
    std::vector<GroupRow> changed = Page(4, 4);
    // Row index 1 of the second page is row index 5 overall, which is why the expectation below
    // changes expected[5].
    changed[1].popularity = "1";
    // Four pages in one call, one of them empty; a later single-page call must go on after them.
    const std::vector<std::vector<GroupRow>> pages = {Page(0, 4), changed, {}, Page(8, 4)};
    ASSERT_TRUE(store->RecordPages(*id.value, pages).ok());
    ASSERT_TRUE(store->RecordPage(*id.value, Page(12, 2)).ok());

    std::vector<GroupRow> expected = Page(0, 14);
    expected[5].popularity = "1";
    const auto rows = store->Rows(*id.value);
    ASSERT_TRUE(rows) << rows.error;
    EXPECT_EQ(*rows.value, expected);
    const auto earlier_rows = store->Rows(earlier);
    ASSERT_TRUE(earlier_rows) << earlier_rows.error;
    EXPECT_EQ(*earlier_rows.value, Page(0, 12));
    const auto history = store->History(std::nullopt);
    ASSERT_TRUE(history) << history.error;
    // The unended harvest, begun last, comes first; its five pages include the empty one, and its
    // rows are 12 + 2.
    EXPECT_EQ(history.value->front().pages, 5) << "an empty page is a page";
    EXPECT_EQ(history.value->front().rows, 14);
}

// A row's popularity is the text the directory gave, which the outputs write as it is; the
// store keeps the number that text is: 0 for a text that is no number, the digits it starts
// with, and past 64 bits the largest (or smallest) number there is. Read back, a row holds that
// number's text.
TEST_P(StoreEngineTest, KeepsEachPopularityAsTheNumberItsTextIs) {
    auto store = Open();
    ASSERT_TRUE(store);
    // Each pair is the text given and the text read back: leading zeros drop, no digits give 0,
    // leading digits are kept, and 2^64 or its negative clamps to the largest or smallest 64-bit
    // value.
    const std::vector<std::pair<std::string, std::string>> popularity = {
        {"51", "51"},
        {"0051", "51"},
        {"", "0"},
        {"x", "0"},
        {"12x", "12"},
        {"-5", "-5"},
        {"18446744073709551616", "9223372036854775807"},
        {"-18446744073709551616", "-9223372036854775808"},
    };
    // Only the popularity is changed, so any mismatch below comes from it alone.
    std::vector<GroupRow> given = Page(0, static_cast<int>(popularity.size()));
    std::vector<GroupRow> kept = given;
    for (std::size_t i = 0; i < popularity.size(); ++i) {
        given[i].popularity = popularity[i].first;
        kept[i].popularity = popularity[i].second;
    }
    const HarvestId id = Harvest(*store, {given});
    const auto rows = store->Rows(id);
    ASSERT_TRUE(rows) << rows.error;
    EXPECT_EQ(*rows.value, kept);
}

// With a time given, the earlier harvest is the last finished one begun by then.
TEST_P(StoreEngineTest, ChangesSinceATimeCompareWithTheLastHarvestBegunByThen) {
    auto store = Open();
    ASSERT_TRUE(store);
    // Begun at kNoon, then kNoon+24h+1min, then kNoon+48h+2min, since the helper adds a minute
    // after each harvest.
    const HarvestId monday = Harvest(*store, {Page(0, 3)});
    clock_ += 24h;
    const HarvestId tuesday = Harvest(*store, {Page(0, 4)});
    clock_ += 24h;
    const HarvestId latest = Harvest(*store, {Page(0, 5)});

    // Each case is the time given, the harvest expected as previous and the change count: Monday's
    // 3 rows against 5 give 2 new groups, Tuesday's 4 give 1. kNoon itself still takes Monday,
    // which began exactly then; any time past Tuesday's start gives Tuesday, never the latest
    // harvest itself.
    for (const auto& [since, previous, changes] :
         {std::tuple{kNoon, monday, 2u}, std::tuple{kNoon + 23h, monday, 2u},
          std::tuple{kNoon + 25h, tuesday, 1u}, std::tuple{kNoon + 1000h, tuesday, 1u}}) {
        const auto found = store->Changes("k", since);
        ASSERT_TRUE(found) << found.error;
        EXPECT_EQ(found.value->latest, latest);
        EXPECT_EQ(found.value->previous, previous);
        EXPECT_EQ(found.value->changes.size(), changes);
    }
    // No harvest began by this time, so there is nothing to compare with.
    const auto none = store->Changes("k", kNoon - 1h);
    ASSERT_TRUE(none) << none.error;
    EXPECT_EQ(none.value->previous, 0);
    EXPECT_TRUE(none.value->changes.empty());
}

TEST_P(StoreEngineTest, KeywordsComeInTheOrderOfTheirFirstHarvest) {
    auto store = Open();
    ASSERT_TRUE(store);
    // Keyword b comes first, a failed harvest of a still counts, and b's later harvest with
    // another minimum adds no second b.
    Harvest(*store, {Page(0, 1)}, HarvestOutcome::kFinished, "b");
    Harvest(*store, {Page(0, 1)}, HarvestOutcome::kFailed, "a");
    Harvest(*store, {Page(0, 1)}, HarvestOutcome::kFinished, "b", "50");
    const auto keywords = store->Keywords();
    ASSERT_TRUE(keywords) << keywords.error;
    EXPECT_EQ(*keywords.value, (std::vector<std::string>{"b", "a"}));
}

// A page for a harvest that does not exist is refused whole: none of its rows stays behind.
TEST_P(StoreEngineTest, RefusesPagesAndEndsOfAnUnknownHarvest) {
    auto store = Open();
    ASSERT_TRUE(store);
    // The store is new, so no harvest 42 exists; the error names the store's place.
    const StoreStatus page = store->RecordPage(42, Page(0, 3));
    EXPECT_FALSE(page.ok());
    EXPECT_NE(page.error.find(place_->where()), std::string::npos) << page.error;
    EXPECT_FALSE(store->EndHarvest(42, {kNoon, HarvestOutcome::kFinished, "", 1}).ok());
    EXPECT_FALSE(store->Rows(42)) << "no rows of a harvest that is not there";
    // Refused pages leave nothing behind in either table.
    EXPECT_EQ(place_->CountRows("page_run"), 0);
    EXPECT_EQ(place_->CountRows("odd_item"), 0);

    // Left unended on purpose, so the only thing refused next is the outcome given.
    const HarvestId id = Harvest(*store, {Page(0, 1)}, HarvestOutcome::kUnfinished);
    // Unfinished is not an outcome a harvest can be ended with.
    EXPECT_FALSE(store->EndHarvest(id, {kNoon, HarvestOutcome::kUnfinished, "", 1}).ok());
    // The store goes on after a refusal.
    EXPECT_TRUE(store->RecordPage(id, Page(1, 1)).ok());
}

TEST_P(StoreEngineTest, ReopensAnExistingStoreWithItsHarvests) {
    HarvestId id = 0;
    {
        auto store = Open();
        ASSERT_TRUE(store);
        // The block closes this store before it is opened again.
        id = Harvest(*store, {Page(0, 5)});
    }
    auto store = Open();
    ASSERT_TRUE(store);
    const auto rows = store->Rows(id);
    ASSERT_TRUE(rows) << rows.error;
    EXPECT_EQ(*rows.value, Page(0, 5));
}

// A store to read from is not made by a mistyped name.
TEST_P(StoreEngineTest, AStoreToReadFromMustExist) {
    // No Open has run yet, so the place is empty; this open must fail with exactly this text.
    const auto opened = OpenHarvestStore(place_->where(), StoreOpening::kMustExist);
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.error, place_->where() + ": no such store");
    // The failed open must not leave a file or schema behind.
    EXPECT_FALSE(place_->HoldsAStore());
    // Creates the store, after which the same must-exist open succeeds.
    ASSERT_TRUE(Open());
    EXPECT_TRUE(OpenHarvestStore(place_->where(), StoreOpening::kMustExist))
        << "an existing store opens";
}

// Each connection its own thread, as processes on other machines would be.
void OnThreads(int count, const std::function<void(int)>& body) {
    std::vector<std::thread> threads;
    for (int who = 0; who < count; ++who) threads.emplace_back(body, who);
    for (std::thread& thread : threads) thread.join();
}

TEST_P(StoreEngineTest, TwoConnectionsRecordAtOnceAndKeepEveryRow) {
    // The store is made before the threads start, so they only compete in writing, not in creating
    // it.
    ASSERT_TRUE(Open());
    constexpr int kPages = 40;
    constexpr int kRowsPerPage = 20;
    // Each thread writes only its own slot, so no lock is needed; the slots are read after the
    // join.
    HarvestId ids[2] = {0, 0};
    std::string errors[2];
    OnThreads(2, [&](int who) {
        auto opened = OpenHarvestStore(place_->where());
        if (!opened) {
            errors[who] = opened.error;
            return;
        }
        HarvestStore& store = **opened.value;
        // Different keywords k0 and k1, so the two harvests are different queries.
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
    });
    EXPECT_EQ(errors[0], "");
    EXPECT_EQ(errors[1], "");

    // Each harvest must read back all 40 pages of 20 rows, 800 rows in order, with its own names.
    auto store = Open();
    ASSERT_TRUE(store);
    for (int who = 0; who < 2; ++who) {
        const auto rows = store->Rows(ids[who]);
        ASSERT_TRUE(rows) << rows.error;
        EXPECT_EQ(*rows.value, Page(0, kPages * kRowsPerPage, who ? "odd " : "even "));
    }
}

// Harvests of one query begun and recorded on several connections at once are numbered one
// after the other and carry each other's pages on without losing a row: every one reads back
// whole.
TEST_P(StoreEngineTest, HarvestsOfOneQueryOnSeveralConnectionsAtOnceKeepEveryRow) {
    ASSERT_TRUE(Open());
    constexpr int kConnections = 4;
    constexpr int kHarvests = 5;
    // Each connection keeps the IDs of the harvests it began, to read back each one after the
    // join.
    std::vector<HarvestId> ids[kConnections];
    std::string errors[kConnections];
    OnThreads(kConnections, [&](int who) {
        auto opened = OpenHarvestStore(place_->where());
        if (!opened) {
            errors[who] = opened.error;
            return;
        }
        HarvestStore& store = **opened.value;
        // Stops at the first error a connection meets; the harvests are never ended, so all stay
        // unfinished.
        for (int i = 0; i < kHarvests && errors[who].empty(); ++i) {
            // Starts are kNoon plus i seconds, so harvests on different connections share start
            // times.
            const auto id = store.BeginHarvest({"k", "b", "0", kNoon + 1s * i});
            if (!id) {
                errors[who] = id.error;
                break;
            }
            ids[who].push_back(*id.value);
            // Each harvest has 10 + 10 + 3 rows, the 23 read back below.
            for (const auto& page : {Page(0, 10), Page(10, 10), Page(20, 3)}) {
                if (StoreStatus status = store.RecordPage(*id.value, page); !status.ok())
                    errors[who] = status.error;
            }
        }
    });
    auto store = Open();
    ASSERT_TRUE(store);
    for (int who = 0; who < kConnections; ++who) {
        EXPECT_EQ(errors[who], "") << "connection " << who;
        for (const HarvestId id : ids[who]) {
            const auto rows = store->Rows(id);
            ASSERT_TRUE(rows) << rows.error;
            EXPECT_EQ(*rows.value, Page(0, 23)) << "harvest " << id;
        }
    }
    const auto history = store->History("k");
    ASSERT_TRUE(history) << history.error;
    // 4 connections times 5 harvests give 20 harvests of keyword k.
    EXPECT_EQ(history.value->size(), std::size_t{kConnections * kHarvests});
}

// Processes that open a new store at once make it once; each finds it made and records.
TEST_P(StoreEngineTest, ConnectionsOpeningANewStoreAtOnceMakeItOnce) {
    // No Open runs beforehand: all four connections find no store and race to create it.
    constexpr int kConnections = 4;
    std::string errors[kConnections];
    OnThreads(kConnections, [&](int who) {
        auto opened = OpenHarvestStore(place_->where());
        if (!opened) {
            errors[who] = opened.error;
            return;
        }
        // Keywords k0 to k3, one per connection, so the four keywords read back show that each one
        // recorded.
        const auto id = (*opened.value)->BeginHarvest({"k" + std::to_string(who), "b", "0", kNoon});
        if (!id) errors[who] = id.error;
    });
    for (int who = 0; who < kConnections; ++who) EXPECT_EQ(errors[who], "") << who;
    auto store = Open();
    ASSERT_TRUE(store);
    const auto keywords = store->Keywords();
    ASSERT_TRUE(keywords) << keywords.error;
    EXPECT_EQ(keywords.value->size(), std::size_t{kConnections});
}

// Test names end in Sqlite or Postgres.
INSTANTIATE_TEST_SUITE_P(Engines, StoreEngineTest,
                         ::testing::Values(Engine::kSqlite, Engine::kPostgres),
                         [](const auto& info) { return EngineName(info.param); });

// Runs on every engine with each outcome that does not count as finished.
class SkippedOutcomeTest
    : public EngineTestBase,
      public ::testing::WithParamInterface<std::tuple<Engine, HarvestOutcome>> {
  protected:
    // Only the engine is needed to prepare; the outcome is read in the test.
    void SetUp() override { Prepare(std::get<0>(GetParam())); }
};

TEST_P(SkippedOutcomeTest, IsNeitherOfTheComparedHarvests) {
    const HarvestOutcome skipped = std::get<1>(GetParam());
    auto store = Open();
    ASSERT_TRUE(store);
    // Two finished harvests of the same query, with a skipped one between them and another after
    // both.
    const HarvestId first = Harvest(*store, {Page(0, 3)});
    Harvest(*store, {Page(0, 1)}, skipped);  // between the two finished ones
    const HarvestId second = Harvest(*store, {Page(0, 2)});
    // For the unfinished case the helper never ends these harvests.
    Harvest(*store, {Page(5, 4)}, skipped);  // the latest of all

    const auto changes = store->Changes("k", std::nullopt);
    ASSERT_TRUE(changes) << changes.error;
    // The skipped harvests are passed over: the latest finished and the one before it are
    // compared.
    EXPECT_EQ(changes.value->latest, second);
    EXPECT_EQ(changes.value->previous, first);
    ASSERT_EQ(changes.value->changes.size(), 1u);
    EXPECT_EQ(changes.value->changes[0].kind, Change::Kind::kGone);
    // The only change is the third row of the first harvest, which the second, with two rows, does
    // not list.
    EXPECT_EQ(changes.value->changes[0].group_number, "100002");
}

INSTANTIATE_TEST_SUITE_P(Engines, SkippedOutcomeTest,
                         ::testing::Combine(::testing::Values(Engine::kSqlite, Engine::kPostgres),
                                            ::testing::Values(HarvestOutcome::kStopped,
                                                              HarvestOutcome::kFailed,
                                                              HarvestOutcome::kUnfinished)),
                         [](const auto& info) {
                             // Unfinished is the default name; the two checks below replace it for
                             // stopped and failed.
                             const char* outcome = "Unfinished";
                             if (std::get<1>(info.param) == HarvestOutcome::kStopped)
                                 outcome = "Stopped";
                             if (std::get<1>(info.param) == HarvestOutcome::kFailed)
                                 outcome = "Failed";
                             // Names such as SqliteStopped or PostgresUnfinished, one per engine
                             // and outcome.
                             return EngineName(std::get<0>(info.param)) + outcome;
                         });

}  // namespace
}  // namespace qelvanto

// The SQLite engine's own cases: files that are not a store of ours, an older store, a file that
// cannot be made. The store's behaviour on every engine is in harvest_store_engines_test.cpp.

#include "store/sqlite_store.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/file_size_limit.h"
#include "support/read_file.h"
#include "support/store_pages.h"

namespace qelvanto {

void PrintTo(const GroupRow& row, std::ostream* out) {
    *out << "{" << row.id << ", " << row.name << ", " << row.group_number << ", " << row.popularity
         << "}";
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::kNoon;
using testing::Page;
using testing::ReadFile;
using testing::WriteFile;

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

    // A finished harvest of keyword "k", one call per page.
    void Harvest(HarvestStore& store, const std::vector<std::vector<GroupRow>>& pages) {
        const auto id = store.BeginHarvest({"k", "http://127.0.0.1:1/s", "0", kNoon});
        ASSERT_TRUE(id) << id.error;
        for (const auto& page : pages) {
            const StoreStatus status = store.RecordPage(*id.value, page);
            EXPECT_TRUE(status.ok()) << status.error;
        }
        const StoreStatus status = store.EndHarvest(
            *id.value, {kNoon + 1s, HarvestOutcome::kFinished, "", std::int64_t(pages.size())});
        EXPECT_TRUE(status.ok()) << status.error;
    }

    fs::path folder_;
    std::string path_;
};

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
    // A report cannot bring a store it may not write up to date, and leaves it as it was.
    const std::string first_version = ReadFile(path_);
    fs::permissions(path_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    const auto reading = OpenSqliteStore(path_, StoreOpening::kMustExist);
    EXPECT_FALSE(reading);
    EXPECT_EQ(reading.error.rfind(path_ + ": written by an older version of Qelvanto", 0), 0u)
        << reading.error;
    EXPECT_EQ(ReadFile(path_), first_version);
    fs::permissions(path_, fs::perms::owner_write, fs::perm_options::add);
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
    EXPECT_EQ(*rows.value,
              (std::vector<GroupRow>{{"1", "b2", "200", "9"}, {"2", "a", "100", "5"}}));
    // Recording goes on in the new form, and the old tables are gone.
    Harvest(*store, {Page(0, 2)});
    EXPECT_EQ(
        CountRows(path_,
                  "sqlite_master WHERE name IN ('harvest_row', 'harvest_v1', 'group_name_v1')"),
        0);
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

TEST_F(SqliteStoreTest, NamesTheFolderThatIsNotThere) {
    const std::string folder = (folder_ / "no such folder").string();
    const auto opened = OpenSqliteStore(folder + "/harvests.db");
    EXPECT_FALSE(opened);
    EXPECT_EQ(opened.error,
              folder + "/harvests.db: cannot be made: the folder " + folder + " does not exist");
    EXPECT_FALSE(fs::exists(folder));
}

// A new store on a disk without room for it (a file size limit, as a full disk would) is refused,
// and the file made for it is taken away: the next attempt makes a store, not an empty file.
TEST_F(SqliteStoreTest, ANewStoreWithoutRoomLeavesNoFile) {
    {
        const testing::FileSizeLimit full(1024);
        const auto opened = OpenSqliteStore(path_);
        EXPECT_FALSE(opened);
        EXPECT_EQ(opened.error.rfind(path_ + ": cannot be made: ", 0), 0u) << opened.error;
    }
    EXPECT_TRUE(fs::is_empty(folder_)) << "a file was left behind";
    EXPECT_TRUE(Open());
}

// A store read to report on writes nothing, neither to its file nor beside it: a closed store
// is read as the file stands. A recorder that starts meanwhile is read through its log from
// then on, also once it closed: the reader holds SQLite's shared lock, so the recorder leaves
// its log rather than fold it into the file under the reader.
TEST_F(SqliteStoreTest, AReaderWritesNothingAndFollowsARecorderThatStartsMeanwhile) {
    {
        auto store = Open();
        ASSERT_TRUE(store);
        Harvest(*store, {Page(0, 3)});
    }
    const std::string before = ReadFile(path_);
    auto reading = OpenSqliteStore(path_, StoreOpening::kMustExist);
    ASSERT_TRUE(reading) << reading.error;
    HarvestStore& reader = **reading.value;
    const auto first = reader.History(std::nullopt);
    ASSERT_TRUE(first) << first.error;
    EXPECT_EQ(first.value->size(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), {}), 1) << "only the store is there";
    EXPECT_EQ(ReadFile(path_), before);
    EXPECT_FALSE(reader.BeginHarvest({"k", "b", "0", kNoon}))
        << "a store opened to read is recorded into";

    for (int recorders = 1; recorders <= 2; ++recorders) {
        auto recorder = Open();
        ASSERT_TRUE(recorder);
        const auto id = recorder->BeginHarvest({"k", "http://127.0.0.1:1/s", "0", kNoon});
        ASSERT_TRUE(id) << id.error;
        ASSERT_TRUE(recorder->RecordPage(*id.value, Page(10, recorders)).ok());
        const auto rows = reader.Rows(*id.value);
        ASSERT_TRUE(rows) << rows.error;
        EXPECT_EQ(*rows.value, Page(10, recorders));
    }
    EXPECT_TRUE(fs::exists(path_ + "-wal")) << "the recorder folded its log under the reader";
    const auto history = reader.History(std::nullopt);
    ASSERT_TRUE(history) << history.error;
    EXPECT_EQ(history.value->size(), 3u);
}

}  // namespace
}  // namespace qelvanto

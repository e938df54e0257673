// The store's schema version on both engines: each step of an engine's ladder from a store that
// an older version of the program made (tests/store/fixtures), and a newer store that tells
// which versions may still read it.

#include "store/schema_version.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/page_pack.h"
#include "store/postgres_store.h"
#include "store/sqlite_store.h"
#include "store/store_report.h"
#include "support/postgres_server.h"
#include "support/read_file.h"
#include "support/scratch.h"
#include "support/store_pages.h"

namespace qelvanto {

// Lets gtest print a GroupRow in failure messages as {id, name, group number, popularity} instead
// of raw bytes.
void PrintTo(const GroupRow& row, std::ostream* out) {
    *out << "{" << row.id << ", " << row.name << ", " << row.group_number << ", " << row.popularity
         << "}";
}

namespace {

namespace fs = std::filesystem;
using testing::kNoon;
using testing::Page;
using testing::PgSession;
using testing::ReadFile;
using testing::ScratchFolder;

// Fixture paths hang off the folder that the build passes in as QELVANTO_STORE_FIXTURES, so the
// tests do not depend on the working directory.
std::string Fixture(const std::string& name) {
    return std::string(QELVANTO_STORE_FIXTURES) + "/" + name;
}

// The rows of a CSV that the program wrote (byte-order mark, CRLF, cells quoted where they
// hold a comma or a quote): ID, 群昵称, 群号码, 群人气.
std::vector<GroupRow> CsvRows(const std::string& text) {
    // Starts with one empty line so the first cell has somewhere to go; each newline outside
    // quotes opens the next line.
    std::vector<std::vector<std::string>> lines(1);
    std::string cell;
    bool quoted = false;
    // Skips the three-byte UTF-8 byte-order mark when present, so it does not become part of the
    // first header cell.
    std::size_t at = text.starts_with("\xEF\xBB\xBF") ? 3 : 0;
    for (; at < text.size(); ++at) {
        const char c = text[at];
        if (quoted) {
            // Inside quotes, a doubled quote stands for one literal quote; the index is stepped
            // past the second one.
            if (c == '"' && at + 1 < text.size() && text[at + 1] == '"') {
                cell += '"';
                ++at;
            } else if (c == '"') {
                quoted = false;
            } else {
                cell += c;
            }
        } else if (c == '"') {
            // A quote outside quoting starts it, so commas and newlines that follow are kept in
            // the cell.
            quoted = true;
        } else if (c == ',') {
            // A comma outside quotes closes the current cell; the clear after the move leaves the
            // moved-from string empty for the next cell.
            lines.back().push_back(std::move(cell));
            cell.clear();
        } else if (c == '\n') {
            // A newline closes both the cell and the line. The CRLF after the last row leaves one
            // empty line, which the size check below skips.
            lines.back().push_back(std::move(cell));
            cell.clear();
            lines.emplace_back();
        } else if (c != '\r') {
            cell += c;
        }
    }
    std::vector<GroupRow> rows;
    for (std::size_t i = 1; i < lines.size(); ++i) {  // after the header
        // Only lines with exactly four cells are rows; the trailing empty line and anything
        // malformed are skipped.
        if (lines[i].size() != 4) continue;
        // Popularity goes through stoll and back, so a cell such as "007" compares as "7"; a cell
        // that is not a number throws and fails the test.
        rows.push_back(
            {lines[i][0], lines[i][1], lines[i][2], std::to_string(std::stoll(lines[i][3]))});
    }
    return rows;
}

std::int64_t UserVersion(const std::string& path) {
    sqlite3* raw = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // The handle is closed by the unique_ptr after the statement is finalized below, so the
    // statement never outlives its connection.
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    sqlite3_stmt* statement = nullptr;
    std::int64_t version = -1;
    if (sqlite3_prepare_v2(raw, "PRAGMA user_version", -1, &statement, nullptr) == SQLITE_OK &&
        sqlite3_step(statement) == SQLITE_ROW)
        version = sqlite3_column_int64(statement, 0);
    sqlite3_finalize(statement);
    return version;
}

// Opens the file read-write and runs the whole SQL script at once. SQLite's error message is
// streamed into the failure and then freed; sqlite3_free does nothing when no message was set.
void Exec(const std::string& path, const std::string& sql) {
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &raw), SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> db(raw, &sqlite3_close);
    char* message = nullptr;
    EXPECT_EQ(sqlite3_exec(raw, sql.c_str(), nullptr, nullptr, &message), SQLITE_OK)
        << (message ? message : "");
    sqlite3_free(message);
}

// Records one more finished harvest of the keyword "k" and reads its rows back.
void RecordsOnAfterTheUpgrade(HarvestStore& store) {
    // The store returns a result whose error text is shown when the begin fails, so a failure here
    // stops the helper before any use of the id.
    const auto id = store.BeginHarvest({"k", "http://127.0.0.1:1/s", "0", kNoon});
    ASSERT_TRUE(id) << id.error;
    // One page is recorded and the harvest is ended as finished, so Rows must give back exactly
    // that page.
    ASSERT_TRUE(store.RecordPage(*id.value, Page(0, 3)).ok());
    ASSERT_TRUE(store.EndHarvest(*id.value, {kNoon, HarvestOutcome::kFinished, "", 1}).ok());
    const auto rows = store.Rows(*id.value);
    ASSERT_TRUE(rows) << rows.error;
    EXPECT_EQ(*rows.value, Page(0, 3));
}

// Each case pairs a found version, with or without an oldest reader, with whether it must be
// refused. Without an oldest reader, only versions above kStoreSchemaVersion are refused. With
// one, only an oldest reader above kStoreSchemaVersion is refused: version +1 with oldest reader
// equal to the current version is read, while version +2 with oldest reader +1 is refused.
TEST(NewerStoreRefusal, RefusesANewerStoreUnlessItsOldestReaderIsThisVersionOrOlder) {
    const struct {
        StoreVersion found;
        bool refused;
    } cases[] = {
        {{1, std::nullopt}, false},
        {{kStoreSchemaVersion, std::nullopt}, false},
        {{kStoreSchemaVersion + 1, std::nullopt}, true},
        {{kStoreSchemaVersion + 1, kStoreSchemaVersion}, false},
        {{kStoreSchemaVersion + 1, kStoreSchemaVersion - 1}, false},
        {{kStoreSchemaVersion + 2, kStoreSchemaVersion + 1}, true},
    };
    for (const auto& c : cases) {
        const auto refusal = NewerStoreRefusal(c.found);
        // Streams the found version so a failing case can be told apart.
        EXPECT_EQ(refusal.has_value(), c.refused) << c.found.version;
        if (refusal) {
            // The bare refusal text carries no path; the open functions below prefix it with the
            // store's path or URI.
            EXPECT_EQ(*refusal, "written by a newer version of Qelvanto (store version " +
                                    std::to_string(c.found.version) +
                                    ", this version reads up to " +
                                    std::to_string(kStoreSchemaVersion) + ")");
        }
    }
}

// A fixture names the test case, the folder holding store.sqlite and its harvest-<id>.csv exports,
// and the user_version the store must have before it is opened.
struct SqliteFixture {
    const char* name;
    const char* folder;  // under tests/store/fixtures
    std::int64_t version;

    friend void PrintTo(const SqliteFixture& f, std::ostream* out) { *out << f.name; }
};

class SqliteLadder : public ::testing::TestWithParam<SqliteFixture> {};

// The store an older program made is brought to the current version when it is next recorded
// into, and reads back every harvest as that program recorded it: the rows its CSV holds.
TEST_P(SqliteLadder, BringsAnOlderProgramsStoreUpToDateWithEveryRow) {
    ScratchFolder folder;
    const std::string path = folder.File("harvests.sqlite");
    // The trailing slash lets file names be appended directly.
    const std::string fixture = Fixture(std::string(GetParam().folder) + "/");
    // The store is copied into a scratch folder so the upgrade never alters the fixture itself.
    fs::copy_file(fixture + "store.sqlite", path);
    // Confirms the fixture really is of the stated version before opening it, so the test proves
    // an upgrade took place.
    ASSERT_EQ(UserVersion(path), GetParam().version);

    // The default opening brings the store up to date, which the user_version check right after
    // proves.
    const auto opened = OpenSqliteStore(path);
    ASSERT_TRUE(opened) << opened.error;
    HarvestStore& store = **opened.value;
    EXPECT_EQ(UserVersion(path), kStoreSchemaVersion);
    const auto history = store.History(std::nullopt);
    ASSERT_TRUE(history) << history.error;
    // Each fixture holds four harvests; ids alternate between the two keywords checked below.
    ASSERT_EQ(history.value->size(), 4u);
    for (const HarvestSummary& harvest : *history.value) {
        SCOPED_TRACE("harvest " + std::to_string(harvest.id));
        const std::vector<GroupRow> written =
            CsvRows(ReadFile(fixture + "harvest-" + std::to_string(harvest.id) + ".csv"));
        ASSERT_FALSE(written.empty());
        EXPECT_EQ(harvest.outcome, HarvestOutcome::kFinished);
        EXPECT_EQ(harvest.keyword, harvest.id % 2 == 1 ? "游戏" : "音乐");
        // The summary's row count must equal the number of rows the older program exported for
        // that harvest.
        EXPECT_EQ(harvest.rows, std::int64_t(written.size()));
        const auto rows = store.Rows(harvest.id);
        ASSERT_TRUE(rows) << rows.error;
        EXPECT_EQ(*rows.value, written);
    }
    // The upgraded store must still accept and return a new harvest.
    RecordsOnAfterTheUpgrade(store);
}

// The fixture's name becomes the test name, for example
// Fixtures/SqliteLadder.BringsAnOlderProgramsStoreUpToDateWithEveryRow/SchemaOne.
INSTANTIATE_TEST_SUITE_P(Fixtures, SqliteLadder,
                         ::testing::Values(SqliteFixture{"SchemaOne", "schema-1", 1},
                                           SqliteFixture{"SchemaTwo", "schema-2", 2}),
                         [](const auto& info) { return std::string(info.param.name); });

// The reports of a store that the program before this layout made read as it printed them,
// and reading leaves the file as it was.
TEST(SqliteLadder, ReportsAStoreOfThisVersionAsTheProgramThatMadeItDid) {
    ScratchFolder folder;
    const std::string path = folder.File("harvests.sqlite");
    fs::copy_file(Fixture("schema-2/store.sqlite"), path);
    const std::string before = ReadFile(path);
    // kMustExist opens for reading only; the byte comparison at the end shows that neither the
    // opening nor the reports rewrote the file.
    const auto opened = OpenSqliteStore(path, StoreOpening::kMustExist);
    ASSERT_TRUE(opened) << opened.error;
    // Each report is compared byte for byte with what the schema-2 program printed for the same
    // store.
    const auto csv = ReportHistory(**opened.value, {}, RowFormat::kCsv);
    ASSERT_TRUE(csv) << csv.error;
    EXPECT_EQ(*csv.value, ReadFile(Fixture("schema-2/history.csv")));
    const auto jsonl = ReportHistory(**opened.value, {}, RowFormat::kJsonl);
    ASSERT_TRUE(jsonl) << jsonl.error;
    EXPECT_EQ(*jsonl.value, ReadFile(Fixture("schema-2/history.jsonl")));
    const auto changes = ReportChanges(**opened.value, {}, std::nullopt, RowFormat::kCsv);
    ASSERT_TRUE(changes) << changes.error;
    EXPECT_EQ(changes.value->text, ReadFile(Fixture("schema-2/changes.csv")));
    EXPECT_EQ(ReadFile(path), before);
}

// A case gives the user_version and oldest_reader written into the store, and whether this version
// must open it.
struct OldestReaderCase {
    const char* name;
    std::int64_t version;
    std::int64_t oldest_reader;
    bool opened;

    friend void PrintTo(const OldestReaderCase& c, std::ostream* out) { *out << c.name; }
};

// Both stores claim one version above the current one. Only the first lets this version read it.
const OldestReaderCase kOldestReaderCases[] = {
    {"ReadableByThisVersion", kStoreSchemaVersion + 1, kStoreSchemaVersion, true},
    {"ReadableOnlyByNewerOnes", kStoreSchemaVersion + 1, kStoreSchemaVersion + 1, false},
};

class SqliteOldestReader : public ::testing::TestWithParam<OldestReaderCase> {};

// A newer program's store that says this version may still read it is read and recorded into,
// and keeps its version; one that says it may not is refused as any newer store.
TEST_P(SqliteOldestReader, DecidesWhetherANewerStoreIsRead) {
    const OldestReaderCase& c = GetParam();
    ScratchFolder folder;
    const std::string path = folder.File("harvests.sqlite");
    // A current store is made first; the script then adds store_info and raises user_version, so
    // the file looks like a newer program's store.
    ASSERT_TRUE(OpenSqliteStore(path)) << "made";
    Exec(path,
         "CREATE TABLE store_info(oldest_reader INTEGER NOT NULL);"
         "INSERT INTO store_info VALUES(" +
             std::to_string(c.oldest_reader) +
             ");"
             "PRAGMA user_version = " +
             std::to_string(c.version) + ";");
    // Both opening modes must reach the same decision, and neither may rewrite the version, as
    // checked after the loop.
    for (const StoreOpening opening :
         {StoreOpening::kMustExist, StoreOpening::kCreateWhenMissing}) {
        const auto opened = OpenSqliteStore(path, opening);
        EXPECT_EQ(bool(opened), c.opened) << opened.error;
        if (opened) {
            // Records only through the create-when-missing opening; the version check after the
            // loop shows that even writing keeps the newer version.
            if (opening == StoreOpening::kCreateWhenMissing)
                RecordsOnAfterTheUpgrade(**opened.value);
        } else {
            // The refusal is prefixed with the path and a colon.
            EXPECT_EQ(opened.error, path +
                                        ": written by a newer version of Qelvanto (store version " +
                                        std::to_string(c.version) + ", this version reads up to " +
                                        std::to_string(kStoreSchemaVersion) + ")");
        }
    }
    EXPECT_EQ(UserVersion(path), c.version);
}

INSTANTIATE_TEST_SUITE_P(Stores, SqliteOldestReader, ::testing::ValuesIn(kOldestReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

// SetUp skips the test when no PostgreSQL server is found, with the reason the search gave.
// Otherwise it makes a test database and requires its error text to be empty.
class PostgresSchemaTest : public ::testing::Test {
  protected:
    void SetUp() override {
        auto server = testing::FindPostgresServer();
        if (const auto* why = std::get_if<std::string>(&server)) GTEST_SKIP() << *why;
        database_ =
            std::make_unique<testing::TestDatabase>(std::get<testing::PostgresServer>(server));
        ASSERT_EQ(database_->error(), "");
    }
    std::string uri() const { return database_->uri(); }
    // Each call runs its SQL in a new session on the test database. A failure is recorded with the
    // SQL and its error, and "" is returned so the test can carry on.
    std::string Run(const std::string& sql) {
        std::string error;
        const auto result = PgSession(uri()).Run(sql, &error);
        EXPECT_TRUE(result) << sql << ": " << error;
        return result.value_or("");
    }

    std::unique_ptr<testing::TestDatabase> database_;
};

// Builds a PostgreSQL bytea literal in hex form, high nibble first. The cast to unsigned char
// keeps bytes of 0x80 and above from indexing with a negative value; for example, byte 0x5A
// becomes "5a".
std::string HexOf(std::string_view bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string hex = "'\\x";
    for (const char c : bytes) {
        hex += digits[static_cast<unsigned char>(c) >> 4];
        hex += digits[static_cast<unsigned char>(c) & 15];
    }
    return hex + "'::bytea";
}

// The older program's tables and functions, with a harvest recorded through its functions: a
// reader reads it as it stands and writes nothing, recording marks it with the current version,
// and both read back what the older program recorded.
TEST_F(PostgresSchemaTest, BringsAStoreOfTheFirstVersionUpToDate) {
    // Creates the older program's schema and functions from the fixture script.
    Run(ReadFile(Fixture("postgres-schema-1.sql")));
    // The second name holds quotes, so quoting in the stored row text is exercised.
    const std::vector<GroupRow> rows = {{"1", "a", "100", "5"}, {"2", "b \"B\"", "200", "6"}};
    std::string packed;
    // The packed bytes carry the same 11/5 and 12/6 numbers that record_pages receives below.
    PutRow(packed, 11, 5);
    PutRow(packed, 12, 6);
    // begin_harvest returns the new id as text. The start time is given in epoch milliseconds, so
    // History must turn it back into kNoon.
    const std::string id = Run("SELECT qelvanto.begin_harvest('k', 'http://127.0.0.1:1/s', '0', " +
                               std::to_string(EpochMilliseconds(kNoon)) + ")");
    ASSERT_FALSE(id.empty());
    // The page's digest and packed bytes go in as bytea literals built by HexOf; the remaining
    // arrays carry the two rows' cells.
    Run("SELECT qelvanto.record_pages(" + id + ", ARRAY[2], ARRAY[1]::bigint[], ARRAY[" +
        HexOf(PageDigest(rows)) + "], ARRAY[" + HexOf(packed) +
        "], ARRAY[11, 12]::bigint[], ARRAY['100', '200'], ARRAY['a', 'b \"B\"'], "
        "ARRAY['1', '2'], ARRAY[1, 2]::bigint[])");
    // Ends the harvest directly in the table, since only beginning and recording go through the
    // old functions; outcome 1 must read back as kFinished.
    Run("UPDATE qelvanto.harvest SET ended = started, outcome = 1, pages = 1 WHERE id = " + id);

    // The same checks run on the read-only opening and on the upgraded one, so the upgrade must
    // not change what is read.
    const auto check = [&](HarvestStore& store) {
        const auto history = store.History(std::nullopt);
        ASSERT_TRUE(history) << history.error;
        ASSERT_EQ(history.value->size(), 1u);
        EXPECT_EQ(history.value->front().started, kNoon);
        EXPECT_EQ(history.value->front().outcome, HarvestOutcome::kFinished);
        EXPECT_EQ(history.value->front().rows, 2);
        const auto read = store.Rows(std::stoll(id));
        ASSERT_TRUE(read) << read.error;
        EXPECT_EQ(*read.value, rows);
    };
    {
        const auto reading = OpenPostgresStore(uri(), StoreOpening::kMustExist);
        ASSERT_TRUE(reading) << reading.error;
        check(**reading.value);
        // Reading with kMustExist leaves the stored version at 1.
        EXPECT_EQ(Run("SELECT version FROM qelvanto.store_info"), "1");
    }
    const auto opened = OpenPostgresStore(uri());
    ASSERT_TRUE(opened) << opened.error;
    EXPECT_EQ(Run("SELECT version FROM qelvanto.store_info"), std::to_string(kStoreSchemaVersion));
    // The upgrade must update the single store_info row rather than add another.
    EXPECT_EQ(Run("SELECT count(*) FROM qelvanto.store_info"), "1");
    check(**opened.value);
    RecordsOnAfterTheUpgrade(**opened.value);
}

// A store made now holds the same tables as one the older program made, and says the current
// version.
TEST_F(PostgresSchemaTest, MakesTheTablesOfTheOlderProgramMarkedWithThisVersion) {
    // Lists every user column of every relation in the qelvanto schema with its type and not-null
    // flag, ordered by relation and column position. Columns with attnum 0 or less (system
    // columns) and dropped columns are left out.
    const std::string outline =
        "SELECT string_agg(c.relname || '.' || a.attname || ' ' || format_type(a.atttypid, "
        "a.atttypmod) || CASE WHEN a.attnotnull THEN ' not null' ELSE '' END, ', ' ORDER BY "
        "c.relname, a.attnum) FROM pg_attribute a JOIN pg_class c ON c.oid = a.attrelid JOIN "
        "pg_namespace n ON n.oid = c.relnamespace WHERE n.nspname = 'qelvanto' AND a.attnum > 0 "
        "AND NOT a.attisdropped";
    // Compares functions by name and an md5 of their source, so any change to a body shows up
    // without comparing the full text.
    const std::string functions =
        "SELECT string_agg(p.proname || ' ' || md5(p.prosrc), ', ' ORDER BY p.proname) FROM "
        "pg_proc p JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = 'qelvanto'";
    Run(ReadFile(Fixture("postgres-schema-1.sql")));
    const std::string old_outline = Run(outline);
    const std::string old_functions = Run(functions);
    ASSERT_FALSE(old_outline.empty());
    // The old schema is dropped so the current program builds its own from scratch in the same
    // database.
    Run("DROP SCHEMA qelvanto CASCADE");
    ASSERT_TRUE(OpenPostgresStore(uri())) << "made";
    EXPECT_EQ(Run(outline), old_outline);
    EXPECT_EQ(Run(functions), old_functions);
    // The fresh store_info row names the application and the current version.
    EXPECT_EQ(Run("SELECT application || ' ' || version FROM qelvanto.store_info"),
              "qelvanto harvest store " + std::to_string(kStoreSchemaVersion));
}

// Shares the server lookup and database setup of PostgresSchemaTest while taking an
// OldestReaderCase parameter.
class PostgresOldestReader : public PostgresSchemaTest,
                             public ::testing::WithParamInterface<OldestReaderCase> {};

TEST_P(PostgresOldestReader, DecidesWhetherANewerStoreIsRead) {
    const OldestReaderCase& c = GetParam();
    ASSERT_TRUE(OpenPostgresStore(uri())) << "made";
    // Adds the oldest_reader column and raises the version, so the current store looks like a
    // newer program's.
    Run("ALTER TABLE qelvanto.store_info ADD COLUMN oldest_reader integer; "
        "UPDATE qelvanto.store_info SET version = " +
        std::to_string(c.version) + ", oldest_reader = " + std::to_string(c.oldest_reader));
    for (const StoreOpening opening :
         {StoreOpening::kMustExist, StoreOpening::kCreateWhenMissing}) {
        const auto opened = OpenPostgresStore(uri(), opening);
        EXPECT_EQ(bool(opened), c.opened) << opened.error;
        if (opened) {
            if (opening == StoreOpening::kCreateWhenMissing)
                RecordsOnAfterTheUpgrade(**opened.value);
        } else {
            // Here the refusal is prefixed with the database URI.
            EXPECT_EQ(opened.error, uri() +
                                        ": written by a newer version of Qelvanto (store version " +
                                        std::to_string(c.version) + ", this version reads up to " +
                                        std::to_string(kStoreSchemaVersion) + ")");
        }
    }
    // Neither opening may rewrite the newer version.
    EXPECT_EQ(Run("SELECT version FROM qelvanto.store_info"), std::to_string(c.version));
}

INSTANTIATE_TEST_SUITE_P(Stores, PostgresOldestReader, ::testing::ValuesIn(kOldestReaderCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvanto

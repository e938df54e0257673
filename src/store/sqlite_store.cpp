#include "store/sqlite_store.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <utility>
#include <variant>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/bounded_cache.h"
#include "store/page_pack.h"

namespace qelvanto {

namespace {

// The schema, version 2.
//
//   query        what a harvest asks for: keyword, search base and minimum (as given).
//   harvest      one row per harvest of a query; seq counts the query's harvests from 1 in the
//                order they began. Times are UTC ISO 8601 texts with milliseconds
//                ("2026-12-13T14:07:00.000Z"), which sort as they read. outcome is NULL while
//                the harvest is unfinished, then 1 finished, 2 stopped, 3 failed (with reason).
//                pages and rows count what was recorded (pages is set again from the end
//                record); first_item is the ID column of its first row, from which the IDs of
//                the others run on.
//   group_name   a group number with one of its names, each pair once: a row names its group
//                through this table, so a name is stored again only when the group shows
//                another one.
//   page_run     the rows of one page of a query's harvests, from harvest since_seq to harvest
//                until_seq: a page that a harvest finds exactly as the harvest before it found
//                it (same groups in the same order, same names, same popularity) only moves
//                until_seq on. A hundred nightly harvests of groups that hardly change store
//                each page about once, and what changed between two harvests is found among
//                the few pages that differ. rows is the page packed (PutRow); digest tells
//                whether a page is found as it was without looking up its names (PageDigest);
//                page is the page's index in its harvest from 0.
//   odd_item     the ID column of a row whose ID does not run on from first_item (the window's
//                list may be changed during a harvest).
//
// Version 1 kept a row per group and harvest; it is brought to version 2 on open.
constexpr int kSchemaVersion = 2;
// Marks the file as ours (PRAGMA application_id), so that another program's database with the
// same user_version is not taken for a store.
constexpr std::int32_t kApplicationId = 0x51454C56;  // "QELV"

constexpr std::string_view kSchema = R"sql(
CREATE TABLE query(
  id INTEGER PRIMARY KEY,
  keyword TEXT NOT NULL,
  search_base TEXT NOT NULL,
  minimum TEXT NOT NULL,
  UNIQUE(keyword, search_base, minimum)
);
CREATE TABLE harvest(
  id INTEGER PRIMARY KEY,
  query_id INTEGER NOT NULL REFERENCES query(id),
  seq INTEGER NOT NULL,
  started TEXT NOT NULL,
  ended TEXT,
  outcome INTEGER,
  reason TEXT,
  pages INTEGER NOT NULL DEFAULT 0,
  rows INTEGER NOT NULL DEFAULT 0,
  first_item INTEGER,
  UNIQUE(query_id, seq)
);
CREATE INDEX harvest_by_outcome ON harvest(query_id, outcome, started);
CREATE INDEX harvest_by_start ON harvest(started);
CREATE TABLE group_name(
  id INTEGER PRIMARY KEY,
  group_number TEXT NOT NULL,
  name TEXT NOT NULL,
  UNIQUE(group_number, name)
);
CREATE TABLE page_run(
  query_id INTEGER NOT NULL,
  until_seq INTEGER NOT NULL,
  page INTEGER NOT NULL,
  since_seq INTEGER NOT NULL,
  digest BLOB NOT NULL,
  rows BLOB NOT NULL,
  PRIMARY KEY(query_id, until_seq, page)
) WITHOUT ROWID;
CREATE TABLE odd_item(
  harvest_id INTEGER NOT NULL,
  position INTEGER NOT NULL,
  item_id TEXT NOT NULL,
  PRIMARY KEY(harvest_id, position)
) WITHOUT ROWID;
)sql";

// Version 1's tables, renamed out of the way while a store is brought to version 2.
constexpr std::string_view kSetVersion1Aside = R"sql(
ALTER TABLE harvest RENAME TO harvest_v1;
ALTER TABLE group_name RENAME TO group_name_v1;
DROP INDEX harvest_by_query;
DROP INDEX harvest_by_start;
DROP INDEX group_name_by_number;
)sql";
constexpr std::string_view kDropVersion1 = R"sql(
DROP TABLE harvest_row;
DROP TABLE group_name_v1;
DROP TABLE harvest_v1;
)sql";

constexpr int kBusyTimeoutMs = 5000;
// How many names each way a connection keeps at most: about 2 MB. A name found again among them
// costs no statement; the others cost one or two, as for a name met the first time.
constexpr std::size_t kNamesKept = std::size_t{1} << 14;
constexpr int kWalRetryMs = 10;

struct DatabaseCloser {
    void operator()(sqlite3* db) const noexcept { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

std::string FormatTime(StoreClock::time_point time) {
    using namespace std::chrono;
    const auto ms = floor<milliseconds>(time);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss clock{ms - day};
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d.%03dZ", int(date.year()),
                  unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                  int(clock.minutes().count()), int(clock.seconds().count()),
                  int(clock.subseconds().count()));
    return text;
}

StoreClock::time_point ParseTime(std::string_view text) {
    using namespace std::chrono;
    int y = 1970;
    unsigned mo = 1, d = 1;
    int h = 0, mi = 0, s = 0, ms = 0;
    std::sscanf(std::string(text).c_str(), "%d-%u-%uT%d:%d:%d.%dZ", &y, &mo, &d, &h, &mi, &s, &ms);
    const sys_days day{year{y} / month{mo} / std::chrono::day{d}};
    return time_point_cast<StoreClock::duration>(day + hours{h} + minutes{mi} + seconds{s} +
                                                 milliseconds{ms});
}

std::optional<int> OutcomeCode(HarvestOutcome outcome) {
    switch (outcome) {
        case HarvestOutcome::kFinished:
            return 1;
        case HarvestOutcome::kStopped:
            return 2;
        case HarvestOutcome::kFailed:
            return 3;
        case HarvestOutcome::kUnfinished:
            break;
    }
    return std::nullopt;
}

HarvestOutcome OutcomeFromCode(int code) {
    switch (code) {
        case 1:
            return HarvestOutcome::kFinished;
        case 2:
            return HarvestOutcome::kStopped;
        case 3:
            return HarvestOutcome::kFailed;
        default:
            return HarvestOutcome::kUnfinished;
    }
}

// Bytes to bind as a blob: the packed rows, which compare as bytes.
struct Blob {
    std::string_view bytes;
};
using Value = std::variant<std::monostate, std::int64_t, std::string_view, Blob>;

// Binds `values` to the statement's parameters from the first: copied (SQLITE_TRANSIENT), or
// where the caller steps the statement while they live, not (SQLITE_STATIC).
bool Bind(sqlite3_stmt* statement, std::initializer_list<Value> values,
          sqlite3_destructor_type keep) {
    int index = 1;
    for (const Value& value : values) {
        int rc = SQLITE_OK;
        if (const auto* number = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(statement, index, *number);
        } else if (const auto* text = std::get_if<std::string_view>(&value)) {
            rc = sqlite3_bind_text(statement, index, text->data(), int(text->size()), keep);
        } else if (const auto* blob = std::get_if<Blob>(&value)) {
            rc = sqlite3_bind_blob(statement, index, blob->bytes.data(), int(blob->bytes.size()),
                                   keep);
        } else {
            rc = sqlite3_bind_null(statement, index);
        }
        if (rc != SQLITE_OK) return false;
        ++index;
    }
    return true;
}

std::string_view ColumnText(sqlite3_stmt* statement, int column) {
    const auto* text = sqlite3_column_text(statement, column);
    if (!text) return {};
    return {reinterpret_cast<const char*>(text),
            std::size_t(sqlite3_column_bytes(statement, column))};
}

std::string_view ColumnBlob(sqlite3_stmt* statement, int column) {
    const void* blob = sqlite3_column_blob(statement, column);
    if (!blob) return {};
    return {static_cast<const char*>(blob), std::size_t(sqlite3_column_bytes(statement, column))};
}

// A connection that reads a store and writes nothing, neither to the store nor beside it.
struct ReadConnection {
    Database db;             // empty when the store cannot be read
    bool immutable = false;  // the file is read as it stands (see ConnectToRead)
    std::string error;
};
ReadConnection ConnectToRead(const std::string& path);

// Whether a writer has the store open (its log, -wal) or was cut short (a -journal): SQLite
// must then read through the writer's -shm.
bool WriterAtWork(const std::string& path) {
    return ::access((path + "-wal").c_str(), F_OK) == 0 ||
           ::access((path + "-journal").c_str(), F_OK) == 0;
}

class SqliteStore final : public HarvestStore {
  public:
    SqliteStore(std::string path, Database db, bool immutable = false)
        : path_(std::move(path)), db_(std::move(db)), immutable_(immutable) {}

    // Checks the file and brings it to the current schema, changing nothing in a file it
    // refuses.
    StoreStatus Ready();
    // Checks that the file is a store that this version reads, without writing anything;
    // `older` tells of a store of an older version, which only recording brings up to date.
    StoreStatus ReadyToRead(bool& older);

    bool Made() const override { return made_; }

    StoreResult<HarvestId> BeginHarvest(const HarvestStart& start) override;
    StoreStatus RecordPages(HarvestId harvest,
                            std::span<const std::vector<StoredRow>> pages) override;
    StoreStatus EndHarvest(HarvestId harvest, const HarvestEnd& end) override;
    StoreResult<std::vector<StoredRow>> Rows(HarvestId harvest) override;
    StoreResult<std::vector<HarvestSummary>> History(
        const std::optional<std::string>& keyword) override;
    StoreResult<std::vector<std::string>> Keywords() override;
    StoreResult<HarvestChanges> Changes(const std::string& keyword,
                                        std::optional<StoreClock::time_point> since) override;

  private:
    std::string Failure(std::string_view problem) const {
        return path_ + ": " + std::string(problem);
    }
    std::string SqlFailure() const { return Failure(sqlite3_errmsg(db_.get())); }

    // Runs a read of the store. A store read as it stands is read again through the writer's
    // log when a writer began meanwhile, since the writer may copy its log into the file (a
    // checkpoint) under the read.
    template <typename Body>
    auto Reading(Body body) -> decltype(body());
    // Connects anew, through the writer's log, when a writer began since the connection was
    // made to read the file as it stood. An error message, or empty.
    std::string KeepUpWithWriters();

    StoreResult<std::vector<StoredRow>> ReadRows(HarvestId harvest);
    StoreResult<std::vector<HarvestSummary>> ReadHistory(const std::optional<std::string>& keyword);
    StoreResult<std::vector<std::string>> ReadKeywords();
    StoreResult<HarvestChanges> ReadChanges(const std::string& keyword,
                                            std::optional<StoreClock::time_point> since);

    // A prepared statement with its values bound, or empty after a failure.
    Statement Prepare(std::string_view sql, std::initializer_list<Value> values = {});
    // The same statement again, reset and bound to new values: for statements run once a row
    // or a page, prepared once per connection.
    sqlite3_stmt* Cached(Statement& slot, std::string_view sql,
                         std::initializer_list<Value> values);
    // Runs a statement that returns no rows.
    bool Run(std::string_view sql, std::initializer_list<Value> values = {});
    // Runs several statements without values.
    StoreStatus RunScript(std::string_view sql);
    // Steps once: SQLITE_ROW, SQLITE_DONE or an error code.
    int Step(const Statement& statement) { return sqlite3_step(statement.get()); }
    std::optional<std::int64_t> QueryInt(std::string_view sql);

    // Runs `body` in a write transaction, taken at once so that two writers queue on the busy
    // timeout instead of failing when a reader turns writer.
    template <typename Body>
    StoreStatus InWriteTransaction(Body body);

    // The parts of the operations, inside a transaction that their caller holds.
    StoreResult<HarvestId> AddHarvest(const HarvestStart& start, std::string_view started,
                                      std::optional<HarvestId> id);
    // Whole pages in order, their harvest told where it stands after them.
    StoreStatus AddPages(HarvestId harvest, std::span<const std::vector<StoredRow>> pages);
    // The id of a group number with a name, added when new.
    std::optional<std::int64_t> NameId(std::string_view group_number, std::string_view name);
    // The group number and name of an id.
    const std::pair<std::string, std::string>* NameOf(std::int64_t id);
    StoreStatus MigrateFromVersion1();

    std::string path_;
    Database db_;
    bool immutable_ = false;
    bool made_ = false;
    Statement find_harvest_, extend_run_, add_run_, add_odd_item_, count_pages_, find_name_,
        add_name_, name_of_;
    // Names met lately, both ways: an id stands for its pair for good, so what is kept holds
    // until it is forgotten to keep the memory of a long batch bounded; an id added in a
    // transaction that is rolled back is forgotten with the rest.
    BoundedCache<std::string, std::int64_t> name_ids_{kNamesKept};
    BoundedCache<std::int64_t, std::pair<std::string, std::string>> names_{kNamesKept};
};

Statement SqliteStore::Prepare(std::string_view sql, std::initializer_list<Value> values) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.data(), int(sql.size()), &raw, nullptr) != SQLITE_OK)
        return {};
    Statement statement(raw);
    if (!Bind(raw, values, SQLITE_TRANSIENT)) return {};
    return statement;
}

sqlite3_stmt* SqliteStore::Cached(Statement& slot, std::string_view sql,
                                  std::initializer_list<Value> values) {
    if (!slot) {
        sqlite3_stmt* raw = nullptr;
        if (sqlite3_prepare_v3(db_.get(), sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT,
                               &raw, nullptr) != SQLITE_OK)
            return nullptr;
        slot.reset(raw);
    }
    sqlite3_stmt* statement = slot.get();
    sqlite3_reset(statement);
    return Bind(statement, values, SQLITE_STATIC) ? statement : nullptr;
}

bool SqliteStore::Run(std::string_view sql, std::initializer_list<Value> values) {
    const Statement statement = Prepare(sql, values);
    return statement && Step(statement) == SQLITE_DONE;
}

StoreStatus SqliteStore::RunScript(std::string_view sql) {
    char* message = nullptr;
    if (sqlite3_exec(db_.get(), std::string(sql).c_str(), nullptr, nullptr, &message) !=
        SQLITE_OK) {
        std::string problem = message ? message : sqlite3_errmsg(db_.get());
        sqlite3_free(message);
        return {Failure(problem)};
    }
    return {};
}

std::optional<std::int64_t> SqliteStore::QueryInt(std::string_view sql) {
    const Statement statement = Prepare(sql);
    if (!statement || Step(statement) != SQLITE_ROW) return std::nullopt;
    return sqlite3_column_int64(statement.get(), 0);
}

template <typename Body>
StoreStatus SqliteStore::InWriteTransaction(Body body) {
    if (!Run("BEGIN IMMEDIATE")) return {SqlFailure()};
    StoreStatus status = body();
    if (status.ok() && !Run("COMMIT")) status = {SqlFailure()};
    if (!status.ok()) {
        Run("ROLLBACK");
        name_ids_.Clear();
        names_.Clear();
    }
    return status;
}

StoreStatus SqliteStore::Ready() {
    sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
    // The first read tells a database from any other file; SQLite writes nothing to find out.
    const auto version = QueryInt("PRAGMA user_version");
    if (!version) {
        if (sqlite3_errcode(db_.get()) == SQLITE_NOTADB)
            return {Failure("not a harvest store (not an SQLite database)")};
        return {SqlFailure()};
    }
    if (sqlite3_db_readonly(db_.get(), "main") == 1)
        return {Failure("cannot be written (read-only)")};

    // Decide and migrate under the write lock, so that two processes opening a new store at
    // once create it once.
    StoreStatus status = InWriteTransaction([&]() -> StoreStatus {
        const auto current = QueryInt("PRAGMA user_version");
        const auto application = QueryInt("PRAGMA application_id");
        const auto objects = QueryInt("SELECT count(*) FROM sqlite_master");
        if (!current || !application || !objects) return {SqlFailure()};
        const bool empty = *current == 0 && *application == 0 && *objects == 0;
        if (!empty && *application != kApplicationId)
            return {Failure("not a harvest store (an SQLite database of another program)")};
        if (*current > kSchemaVersion) {
            return {Failure("written by a newer version of Qelvanto (store version " +
                            std::to_string(*current) + ", this version reads up to " +
                            std::to_string(kSchemaVersion) + ")")};
        }
        if (*current == kSchemaVersion) return {};
        StoreStatus made = empty ? RunScript(kSchema) : MigrateFromVersion1();
        if (!made.ok()) return made;
        made_ = empty;
        if (!Run("PRAGMA application_id = " + std::to_string(kApplicationId)) ||
            !Run("PRAGMA user_version = " + std::to_string(kSchemaVersion)))
            return {SqlFailure()};
        return {};
    });
    if (!status.ok()) return status;

    // WAL lets readers and one writer work at once; it changes the file, so it comes only after
    // the file was found to be ours. The switch needs the file to itself for a moment and SQLite
    // does not wait for that by itself: another connection opening the store at the same time
    // is waited for here, up to the busy timeout.
    for (int waited = 0;; waited += kWalRetryMs) {
        const Statement mode = Prepare("PRAGMA journal_mode = WAL");
        const int rc = mode ? Step(mode) : SQLITE_ERROR;
        if (rc == SQLITE_ROW) {
            if (ColumnText(mode.get(), 0) != "wal")
                return {Failure("cannot switch the journal to WAL")};
            break;
        }
        if (rc != SQLITE_BUSY || waited >= kBusyTimeoutMs) return {SqlFailure()};
        sqlite3_sleep(kWalRetryMs);
    }
    // In WAL mode NORMAL still keeps every committed page when the process is killed; only a
    // power loss may take back the last commits, and the store stays whole.
    if (!Run("PRAGMA synchronous = NORMAL")) return {SqlFailure()};
    return {};
}

StoreStatus SqliteStore::MigrateFromVersion1() {
    if (StoreStatus aside = RunScript(kSetVersion1Aside); !aside.ok()) return aside;
    if (StoreStatus made = RunScript(kSchema); !made.ok()) return made;
    const Statement harvests = Prepare(
        "SELECT id, keyword, search_base, minimum, started, ended, outcome, reason, pages "
        "FROM harvest_v1 ORDER BY id");
    const Statement rows = Prepare(
        "SELECT r.item_id, n.name, n.group_number, r.popularity FROM harvest_row r "
        "JOIN group_name_v1 n ON n.id = r.group_name_id WHERE r.harvest_id = ? "
        "ORDER BY r.position");
    if (!harvests || !rows) return {SqlFailure()};
    int rc;
    while ((rc = Step(harvests)) == SQLITE_ROW) {
        sqlite3_stmt* h = harvests.get();
        const HarvestId id = sqlite3_column_int64(h, 0);
        const HarvestStart start{std::string(ColumnText(h, 1)),
                                 std::string(ColumnText(h, 2)),
                                 std::string(ColumnText(h, 3)),
                                 {}};
        const auto added = AddHarvest(start, ColumnText(h, 4), id);
        if (!added) return {added.error};
        // Version 1 did not keep where its pages ended; pages of 20 rows pack as well.
        sqlite3_reset(rows.get());
        sqlite3_bind_int64(rows.get(), 1, id);
        std::vector<StoredRow> page;
        int row_rc;
        while ((row_rc = Step(rows)) == SQLITE_ROW) {
            page.push_back(
                {std::string(ColumnText(rows.get(), 0)), std::string(ColumnText(rows.get(), 1)),
                 std::string(ColumnText(rows.get(), 2)), sqlite3_column_int64(rows.get(), 3)});
            if (page.size() == 20) {
                if (StoreStatus status = AddPages(id, std::span(&page, 1)); !status.ok())
                    return status;
                page.clear();
            }
        }
        if (row_rc != SQLITE_DONE) return {SqlFailure()};
        if (!page.empty()) {
            if (StoreStatus status = AddPages(id, std::span(&page, 1)); !status.ok()) return status;
        }
        const Value ended =
            sqlite3_column_type(h, 5) == SQLITE_NULL ? Value() : Value(ColumnText(h, 5));
        const Value outcome = sqlite3_column_type(h, 6) == SQLITE_NULL
                                  ? Value()
                                  : Value(std::int64_t{sqlite3_column_int64(h, 6)});
        const Value reason =
            sqlite3_column_type(h, 7) == SQLITE_NULL ? Value() : Value(ColumnText(h, 7));
        if (!Run("UPDATE harvest SET ended = ?, outcome = ?, reason = ?, pages = ? WHERE id = ?",
                 {ended, outcome, reason, std::int64_t{sqlite3_column_int64(h, 8)}, id}))
            return {SqlFailure()};
    }
    if (rc != SQLITE_DONE) return {SqlFailure()};
    return RunScript(kDropVersion1);
}

StoreResult<HarvestId> SqliteStore::AddHarvest(const HarvestStart& start, std::string_view started,
                                               std::optional<HarvestId> id) {
    using Result = StoreResult<HarvestId>;
    if (!Run("INSERT OR IGNORE INTO query(keyword, search_base, minimum) VALUES(?, ?, ?)",
             {start.keyword, start.search_base, start.minimum}))
        return Result::Fail(SqlFailure());
    const Value harvest_id = id ? Value(*id) : Value();
    if (!Run("INSERT INTO harvest(id, query_id, seq, started) "
             "SELECT ?1, q.id, coalesce((SELECT max(seq) FROM harvest WHERE query_id = q.id), 0) "
             "+ 1, ?2 FROM query q WHERE keyword = ?3 AND search_base = ?4 AND minimum = ?5",
             {harvest_id, started, start.keyword, start.search_base, start.minimum}) ||
        sqlite3_changes(db_.get()) != 1)
        return Result::Fail(SqlFailure());
    return Result::Ok(sqlite3_last_insert_rowid(db_.get()));
}

StoreResult<HarvestId> SqliteStore::BeginHarvest(const HarvestStart& start) {
    std::optional<HarvestId> id;
    const std::string started = FormatTime(start.started);
    const StoreStatus status = InWriteTransaction([&]() -> StoreStatus {
        auto added = AddHarvest(start, started, std::nullopt);
        if (!added) return {std::move(added.error)};
        id = *added.value;
        return {};
    });
    if (!status.ok()) return StoreResult<HarvestId>::Fail(status.error);
    return StoreResult<HarvestId>::Ok(*id);
}

StoreStatus SqliteStore::AddPages(HarvestId harvest,
                                  std::span<const std::vector<StoredRow>> pages) {
    sqlite3_stmt* find = Cached(
        find_harvest_, "SELECT query_id, seq, pages, rows, first_item FROM harvest WHERE id = ?",
        {harvest});
    if (!find) return {SqlFailure()};
    const int found = sqlite3_step(find);
    if (found == SQLITE_DONE) return {Failure("no harvest " + std::to_string(harvest))};
    if (found != SQLITE_ROW) return {SqlFailure()};
    const std::int64_t query = sqlite3_column_int64(find, 0);
    const std::int64_t seq = sqlite3_column_int64(find, 1);
    std::int64_t page = sqlite3_column_int64(find, 2);
    std::int64_t position = sqlite3_column_int64(find, 3);
    std::optional<std::int64_t> first_item;
    if (sqlite3_column_type(find, 4) != SQLITE_NULL) first_item = sqlite3_column_int64(find, 4);
    sqlite3_reset(find);

    for (const std::vector<StoredRow>& rows : pages) {
        if (!rows.empty()) {
            const std::string digest = PageDigest(rows);
            if (digest.empty()) return {Failure("cannot make the digest of a page")};
            // The same page of the harvest before, found as it is now, holds on: one statement
            // for a page that did not change.
            sqlite3_stmt* extend = Cached(extend_run_,
                                          "UPDATE page_run SET until_seq = ?2 WHERE query_id = ?1 "
                                          "AND until_seq = ?2 - 1 AND page = ?3 AND digest = ?4",
                                          {query, seq, page, Blob{digest}});
            if (!extend || sqlite3_step(extend) != SQLITE_DONE) return {SqlFailure()};
            if (sqlite3_changes(db_.get()) == 0) {
                std::string packed;
                for (const StoredRow& row : rows) {
                    const auto name_id = NameId(row.group_number, row.name);
                    if (!name_id) return {SqlFailure()};
                    PutRow(packed, *name_id, row.popularity);
                }
                sqlite3_stmt* add =
                    Cached(add_run_,
                           "INSERT INTO page_run(query_id, until_seq, page, since_seq, digest, "
                           "rows) VALUES(?1, ?2, ?3, ?2, ?4, ?5)",
                           {query, seq, page, Blob{digest}, Blob{packed}});
                if (!add || sqlite3_step(add) != SQLITE_DONE) return {SqlFailure()};
            }

            // IDs that do not run on from the first are kept apart.
            if (!first_item) {
                if (const auto number = ItemNumber(rows.front().id))
                    first_item = *number - position;
            }
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const std::int64_t at = position + std::int64_t(i);
                const auto number = ItemNumber(rows[i].id);
                if (first_item && number && *number == *first_item + at) continue;
                sqlite3_stmt* odd =
                    Cached(add_odd_item_,
                           "INSERT INTO odd_item(harvest_id, position, item_id) VALUES(?, ?, ?)",
                           {harvest, at, std::string_view(rows[i].id)});
                if (!odd || sqlite3_step(odd) != SQLITE_DONE) return {SqlFailure()};
            }
        }
        ++page;
        position += std::int64_t(rows.size());
    }
    sqlite3_stmt* count = Cached(
        count_pages_, "UPDATE harvest SET pages = ?2, rows = ?3, first_item = ?4 WHERE id = ?1",
        {harvest, page, position, first_item ? Value(*first_item) : Value()});
    if (!count || sqlite3_step(count) != SQLITE_DONE) return {SqlFailure()};
    return {};
}

std::optional<std::int64_t> SqliteStore::NameId(std::string_view group_number,
                                                std::string_view name) {
    std::string key = NameKey(group_number, name);
    if (const std::int64_t* known = name_ids_.Find(key)) return *known;
    // Added when new (one look-up), else found.
    sqlite3_stmt* add = Cached(add_name_,
                               "INSERT INTO group_name(group_number, name) VALUES(?, ?) "
                               "ON CONFLICT DO NOTHING",
                               {group_number, name});
    if (!add || sqlite3_step(add) != SQLITE_DONE) return std::nullopt;
    std::int64_t id = 0;
    if (sqlite3_changes(db_.get()) == 1) {
        id = sqlite3_last_insert_rowid(db_.get());
    } else {
        sqlite3_stmt* find =
            Cached(find_name_, "SELECT id FROM group_name WHERE group_number = ? AND name = ?",
                   {group_number, name});
        if (!find || sqlite3_step(find) != SQLITE_ROW) return std::nullopt;
        id = sqlite3_column_int64(find, 0);
        sqlite3_reset(find);
    }
    name_ids_.Add(std::move(key), id);
    return id;
}

const std::pair<std::string, std::string>* SqliteStore::NameOf(std::int64_t id) {
    if (const auto* known = names_.Find(id)) return known;
    sqlite3_stmt* find =
        Cached(name_of_, "SELECT group_number, name FROM group_name WHERE id = ?", {id});
    if (!find || sqlite3_step(find) != SQLITE_ROW) return nullptr;
    const auto& name = names_.Add(
        id, std::pair{std::string(ColumnText(find, 0)), std::string(ColumnText(find, 1))});
    sqlite3_reset(find);
    return &name;
}

StoreStatus SqliteStore::RecordPages(HarvestId harvest,
                                     std::span<const std::vector<StoredRow>> pages) {
    return InWriteTransaction([&]() -> StoreStatus { return AddPages(harvest, pages); });
}

StoreStatus SqliteStore::EndHarvest(HarvestId harvest, const HarvestEnd& end) {
    const auto code = OutcomeCode(end.outcome);
    if (!code) return {Failure("a harvest cannot end as unfinished")};
    const std::string ended = FormatTime(end.ended);
    const Value outcome = std::int64_t{*code};
    const Value reason =
        end.outcome == HarvestOutcome::kFailed ? Value(std::string_view(end.reason)) : Value();
    if (!Run("UPDATE harvest SET ended = ?, outcome = ?, reason = ?, pages = ? WHERE id = ?",
             {std::string_view(ended), outcome, reason, end.pages, harvest}))
        return {SqlFailure()};
    if (sqlite3_changes(db_.get()) != 1) return {Failure("no harvest " + std::to_string(harvest))};
    return {};
}

StoreResult<std::vector<StoredRow>> SqliteStore::ReadRows(HarvestId harvest) {
    using Result = StoreResult<std::vector<StoredRow>>;
    const Statement find =
        Prepare("SELECT query_id, seq, first_item, rows FROM harvest WHERE id = ?", {harvest});
    if (!find) return Result::Fail(SqlFailure());
    int rc = Step(find);
    if (rc == SQLITE_DONE) return Result::Fail(Failure("no harvest " + std::to_string(harvest)));
    if (rc != SQLITE_ROW) return Result::Fail(SqlFailure());
    const std::int64_t query = sqlite3_column_int64(find.get(), 0);
    const std::int64_t seq = sqlite3_column_int64(find.get(), 1);
    const std::int64_t first_item = sqlite3_column_int64(find.get(), 2);

    // The pages that held at this harvest: those that reach it from where they began.
    const Statement runs = Prepare(
        "SELECT rows FROM page_run WHERE query_id = ?1 AND until_seq >= ?2 AND since_seq <= ?2 "
        "ORDER BY page",
        {query, seq});
    if (!runs) return Result::Fail(SqlFailure());
    std::vector<StoredRow> rows;
    // As many as the harvest counted, within reason (the count is only a hint).
    rows.reserve(std::size_t(
        std::clamp<std::int64_t>(sqlite3_column_int64(find.get(), 3), 0, std::int64_t{1} << 20)));
    while ((rc = Step(runs)) == SQLITE_ROW) {
        RowReader reader(ColumnBlob(runs.get(), 0));
        while (!reader.done()) {
            std::int64_t name_id = 0, popularity = 0;
            const std::pair<std::string, std::string>* name = nullptr;
            if (!reader.Next(name_id, popularity) || !(name = NameOf(name_id)))
                return Result::Fail(Failure("a page of the store is damaged"));
            rows.push_back({std::to_string(first_item + std::int64_t(rows.size())), name->second,
                            name->first, popularity});
        }
    }
    if (rc != SQLITE_DONE) return Result::Fail(SqlFailure());

    const Statement odd = Prepare(
        "SELECT position, item_id FROM odd_item WHERE harvest_id = ? ORDER BY position", {harvest});
    if (!odd) return Result::Fail(SqlFailure());
    while ((rc = Step(odd)) == SQLITE_ROW) {
        const std::int64_t at = sqlite3_column_int64(odd.get(), 0);
        if (at >= 0 && std::size_t(at) < rows.size())
            rows[std::size_t(at)].id = ColumnText(odd.get(), 1);
    }
    if (rc != SQLITE_DONE) return Result::Fail(SqlFailure());
    return Result::Ok(std::move(rows));
}

StoreResult<std::vector<HarvestSummary>> SqliteStore::ReadHistory(
    const std::optional<std::string>& keyword) {
    using Result = StoreResult<std::vector<HarvestSummary>>;
    const Statement query = Prepare(
        "SELECT h.id, q.keyword, q.search_base, q.minimum, h.started, h.ended, h.outcome, "
        "h.reason, h.pages, h.rows FROM harvest h JOIN query q ON q.id = h.query_id "
        "WHERE ?1 IS NULL OR q.keyword = ?1 ORDER BY h.started DESC, h.id DESC",
        {keyword ? Value(std::string_view(*keyword)) : Value()});
    if (!query) return Result::Fail(SqlFailure());
    std::vector<HarvestSummary> history;
    int rc;
    while ((rc = Step(query)) == SQLITE_ROW) {
        sqlite3_stmt* q = query.get();
        HarvestSummary& h = history.emplace_back();
        h.id = sqlite3_column_int64(q, 0);
        h.keyword = ColumnText(q, 1);
        h.search_base = ColumnText(q, 2);
        h.minimum = ColumnText(q, 3);
        h.started = ParseTime(ColumnText(q, 4));
        if (sqlite3_column_type(q, 5) != SQLITE_NULL) h.ended = ParseTime(ColumnText(q, 5));
        h.outcome = OutcomeFromCode(sqlite3_column_int(q, 6));
        h.reason = ColumnText(q, 7);
        h.pages = sqlite3_column_int64(q, 8);
        h.rows = sqlite3_column_int64(q, 9);
    }
    if (rc != SQLITE_DONE) return Result::Fail(SqlFailure());
    return Result::Ok(std::move(history));
}

StoreResult<std::vector<std::string>> SqliteStore::ReadKeywords() {
    using Result = StoreResult<std::vector<std::string>>;
    const Statement query = Prepare(
        "SELECT q.keyword FROM query q JOIN harvest h ON h.query_id = q.id "
        "GROUP BY q.keyword ORDER BY min(h.id)");
    if (!query) return Result::Fail(SqlFailure());
    std::vector<std::string> keywords;
    int rc;
    while ((rc = Step(query)) == SQLITE_ROW) keywords.emplace_back(ColumnText(query.get(), 0));
    if (rc != SQLITE_DONE) return Result::Fail(SqlFailure());
    return Result::Ok(std::move(keywords));
}

StoreResult<HarvestChanges> SqliteStore::ReadChanges(const std::string& keyword,
                                                     std::optional<StoreClock::time_point> since) {
    using Result = StoreResult<HarvestChanges>;
    HarvestChanges changes;
    const Statement latest_query = Prepare(
        "SELECT h.id, h.query_id, h.started FROM harvest h JOIN query q ON q.id = h.query_id "
        "WHERE q.keyword = ? AND h.outcome = 1 ORDER BY h.started DESC, h.id DESC LIMIT 1",
        {keyword});
    if (!latest_query) return Result::Fail(SqlFailure());
    int rc = Step(latest_query);
    if (rc == SQLITE_DONE) return Result::Ok(std::move(changes));
    if (rc != SQLITE_ROW) return Result::Fail(SqlFailure());
    const HarvestId latest = sqlite3_column_int64(latest_query.get(), 0);
    const std::string since_text = since ? FormatTime(*since) : std::string();
    const Statement previous_query = Prepare(
        "SELECT id FROM harvest WHERE query_id = ?1 AND outcome = 1 "
        "AND (started < ?2 OR (started = ?2 AND id < ?3)) AND (?4 IS NULL OR started <= ?4) "
        "ORDER BY started DESC, id DESC LIMIT 1",
        {std::int64_t{sqlite3_column_int64(latest_query.get(), 1)},
         ColumnText(latest_query.get(), 2), latest,
         since ? Value(std::string_view(since_text)) : Value()});
    if (!previous_query) return Result::Fail(SqlFailure());
    rc = Step(previous_query);
    if (rc == SQLITE_DONE) return Result::Ok(std::move(changes));
    if (rc != SQLITE_ROW) return Result::Fail(SqlFailure());
    const HarvestId previous = sqlite3_column_int64(previous_query.get(), 0);
    auto latest_rows = ReadRows(latest);
    if (!latest_rows) return Result::Fail(std::move(latest_rows.error));
    auto previous_rows = ReadRows(previous);
    if (!previous_rows) return Result::Fail(std::move(previous_rows.error));
    return Result::Ok(CompareHarvests(previous, *previous_rows.value, latest, *latest_rows.value));
}

StoreResult<std::vector<StoredRow>> SqliteStore::Rows(HarvestId harvest) {
    return Reading([&] { return ReadRows(harvest); });
}

StoreResult<std::vector<HarvestSummary>> SqliteStore::History(
    const std::optional<std::string>& keyword) {
    return Reading([&] { return ReadHistory(keyword); });
}

StoreResult<std::vector<std::string>> SqliteStore::Keywords() {
    return Reading([&] { return ReadKeywords(); });
}

StoreResult<HarvestChanges> SqliteStore::Changes(const std::string& keyword,
                                                 std::optional<StoreClock::time_point> since) {
    return Reading([&] { return ReadChanges(keyword, since); });
}

template <typename Body>
auto SqliteStore::Reading(Body body) -> decltype(body()) {
    using Result = decltype(body());
    if (std::string problem = KeepUpWithWriters(); !problem.empty())
        return Result::Fail(std::move(problem));
    Result result = body();
    if (immutable_ && WriterAtWork(path_)) {
        if (std::string problem = KeepUpWithWriters(); !problem.empty())
            return Result::Fail(std::move(problem));
        result = body();
    }
    return result;
}

std::string SqliteStore::KeepUpWithWriters() {
    if (!immutable_ || !WriterAtWork(path_)) return {};
    // The statements belong to the connection they were prepared on.
    for (Statement* statement : {&find_harvest_, &extend_run_, &add_run_, &add_odd_item_,
                                 &count_pages_, &find_name_, &add_name_, &name_of_})
        statement->reset();
    ReadConnection connection = ConnectToRead(path_);
    if (!connection.db) return connection.error;
    db_ = std::move(connection.db);
    immutable_ = connection.immutable;
    sqlite3_extended_result_codes(db_.get(), 1);
    sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
    return {};
}

// The folder that holds `path`.
std::string FolderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

StoreStatus SqliteStore::ReadyToRead(bool& older) {
    sqlite3_extended_result_codes(db_.get(), 1);
    sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
    const auto version = QueryInt("PRAGMA user_version");
    if (!version) {
        const int code = sqlite3_errcode(db_.get());
        if (code == SQLITE_NOTADB) return {Failure("not a harvest store (not an SQLite database)")};
        // A writer's log is read through its -shm, which SQLite makes when there is none.
        if (((code & 0xff) == SQLITE_CANTOPEN || (code & 0xff) == SQLITE_READONLY) &&
            ::access((path_ + "-shm").c_str(), F_OK) != 0 &&
            ::access(FolderOf(path_).c_str(), W_OK) != 0)
            return {Failure("cannot be read: a writer left " + path_ +
                            "-wal without its -shm, which only a user who can write the folder " +
                            FolderOf(path_) + " can make")};
        return {SqlFailure()};
    }
    const auto application = QueryInt("PRAGMA application_id");
    const auto objects = QueryInt("SELECT count(*) FROM sqlite_master");
    if (!application || !objects) return {SqlFailure()};
    if (*version == 0 && *application == 0 && *objects == 0)
        return {Failure("not a harvest store (an empty database)")};
    if (*application != kApplicationId)
        return {Failure("not a harvest store (an SQLite database of another program)")};
    if (*version > kSchemaVersion) {
        return {Failure("written by a newer version of Qelvanto (store version " +
                        std::to_string(*version) + ", this version reads up to " +
                        std::to_string(kSchemaVersion) + ")")};
    }
    older = *version < kSchemaVersion;
    return {};
}

// `path` as an SQLite URI that opens it as it stands: no lock, no log, nothing written.
std::string ImmutableUri(const std::string& path) {
    std::string uri = "file:";
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || std::strchr("/-._~", c) != nullptr) {
            uri += c;
        } else {
            char escape[4];
            std::snprintf(escape, sizeof escape, "%%%02X", byte);
            uri += escape;
        }
    }
    return uri + "?immutable=1";
}

// A store is read without writing anything, so that a read-only file, another user's store and
// a store in a folder the reader cannot write can be read, and nothing is left behind. While a
// writer is at work, SQLite reads the writer's log through its -shm (read-only if it must).
// Without one, every commit is in the file itself, and SQLite would make a -wal and a -shm
// (owned by the reader, in the writer's way) to read it: the file is read as it stands instead,
// under SQLite's own shared lock, which keeps a writer that starts meanwhile from copying its
// log into the file when it closes (a writer that copies it while still open is caught by
// Reading).
ReadConnection ConnectToRead(const std::string& path) {
    for (int waited = 0;; waited += kWalRetryMs) {
        const bool writer = WriterAtWork(path);
        // The path itself is never read as a URI, whatever it starts with.
        const std::string name = writer ? path : ImmutableUri(path);
        const int flags =
            SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX | (writer ? 0 : SQLITE_OPEN_URI);
        sqlite3* raw = nullptr;
        const int rc = sqlite3_open_v2(name.c_str(), &raw, flags, nullptr);
        Database db(raw);
        if (rc != SQLITE_OK)
            return {nullptr, false,
                    path + ": " + (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc))};
        if (writer) return {std::move(db), false, {}};
        sqlite3_file* file = nullptr;
        int locked = sqlite3_file_control(db.get(), "main", SQLITE_FCNTL_FILE_POINTER, &file);
        if (locked == SQLITE_OK) {
            locked = file != nullptr && file->pMethods != nullptr
                         ? file->pMethods->xLock(file, SQLITE_LOCK_SHARED)
                         : SQLITE_ERROR;
        }
        // A writer that came before the lock: read through its log.
        if (locked == SQLITE_OK && !WriterAtWork(path)) return {std::move(db), true, {}};
        if (locked != SQLITE_OK && (locked != SQLITE_BUSY || waited >= kBusyTimeoutMs))
            return {nullptr, false, path + ": " + sqlite3_errstr(locked)};
        if (locked == SQLITE_BUSY) sqlite3_sleep(kWalRetryMs);
    }
}

// Refuses a file that its mode marks read-only even where the user could write it anyway
// (root): whoever took the write bits away meant the file to stay as it is. The folder must
// take the store's -wal and -shm, unless they are there.
std::optional<std::string> CheckWritable(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return path + ": " + std::strerror(errno);
    if (!S_ISREG(info.st_mode)) return path + ": not a harvest store (not a regular file)";
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0)
        return path + ": cannot be written (read-only)";
    const std::string folder = FolderOf(path);
    if (::access(folder.c_str(), W_OK | X_OK) != 0 &&
        (::access((path + "-wal").c_str(), F_OK) != 0 ||
         ::access((path + "-shm").c_str(), F_OK) != 0))
        return path + ": cannot be written: its folder " + folder +
               " is read-only, and the store keeps its -wal and -shm files beside it";
    return std::nullopt;
}

// Whether `path` holds a store of ours, read without writing anything.
bool HoldsAStore(const std::string& path) {
    ReadConnection connection = ConnectToRead(path);
    if (!connection.db) return false;
    SqliteStore store(path, std::move(connection.db), connection.immutable);
    bool older = false;
    return store.ReadyToRead(older).ok();
}

// Takes away the file made for a store that could not be made in it (a full disk), and the
// journal SQLite may have left beside it, unless another process made its store there since.
void RemoveUnmadeStore(const std::string& path, ino_t made) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || info.st_ino != made) return;
    if (info.st_size != 0 && HoldsAStore(path)) return;
    ::unlink(path.c_str());
    ::unlink((path + "-journal").c_str());
}

StoreResult<std::unique_ptr<HarvestStore>> OpenForRecording(const std::string& path) {
    using Result = StoreResult<std::unique_ptr<HarvestStore>>;
    // The file is made here rather than by SQLite, so that it is known to be this opening's.
    std::optional<ino_t> made;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno != ENOENT) return Result::Fail(path + ": " + std::strerror(errno));
        const std::string folder = FolderOf(path);
        struct stat folder_info {};
        if (::stat(folder.c_str(), &folder_info) != 0) {
            return Result::Fail(path + ": cannot be made: " +
                                (errno == ENOENT ? "the folder " + folder + " does not exist"
                                                 : folder + ": " + std::strerror(errno)));
        }
        if (!S_ISDIR(folder_info.st_mode))
            return Result::Fail(path + ": cannot be made: " + folder + " is not a folder");
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            if (::fstat(fd, &info) == 0) made = info.st_ino;
            ::close(fd);
        } else if (errno != EEXIST) {
            return Result::Fail(path + ": cannot be made in " + folder + ": " +
                                std::strerror(errno));
        }
    }
    // A store that this opening could not make in its new file says so.
    const auto fail = [&](std::string message) {
        if (!made) return Result::Fail(std::move(message));
        RemoveUnmadeStore(path, *made);
        const std::string named = path + ": ";
        if (message.starts_with(named)) message.insert(named.size(), "cannot be made: ");
        return Result::Fail(std::move(message));
    };
    if (auto problem = CheckWritable(path)) return fail(std::move(*problem));
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK)
        return fail(path + ": " + (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)));
    sqlite3_extended_result_codes(db.get(), 1);
    auto store = std::make_unique<SqliteStore>(path, std::move(db));
    if (StoreStatus status = store->Ready(); !status.ok()) {
        store.reset();  // closed before its file may be taken away
        return fail(std::move(status.error));
    }
    return Result::Ok(std::move(store));
}

StoreResult<std::unique_ptr<HarvestStore>> OpenForReading(const std::string& path) {
    using Result = StoreResult<std::unique_ptr<HarvestStore>>;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return Result::Fail(
            path + ": " + (errno == ENOENT ? std::string("no such store") : std::strerror(errno)));
    }
    if (!S_ISREG(info.st_mode))
        return Result::Fail(path + ": not a harvest store (not a regular file)");
    ReadConnection connection = ConnectToRead(path);
    if (!connection.db) return Result::Fail(std::move(connection.error));
    auto store =
        std::make_unique<SqliteStore>(path, std::move(connection.db), connection.immutable);
    bool older = false;
    if (StoreStatus status = store->ReadyToRead(older); !status.ok())
        return Result::Fail(std::move(status.error));
    if (!older) return Result::Ok(std::move(store));
    // An older store is brought up to date once, by whoever may write it.
    store.reset();
    if (CheckWritable(path)) {
        return Result::Fail(path +
                            ": written by an older version of Qelvanto; it is brought up to date "
                            "when it is next recorded into, by a user who can write it");
    }
    return OpenForRecording(path);
}

}  // namespace

StoreResult<std::unique_ptr<HarvestStore>> OpenSqliteStore(const std::string& path,
                                                           StoreOpening opening) {
    return opening == StoreOpening::kMustExist ? OpenForReading(path) : OpenForRecording(path);
}

}  // namespace qelvanto

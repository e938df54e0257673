#include "store/sqlite_store.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>
#include <variant>

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qelvanto {

namespace {

// The schema, version 1.
//
//   harvest      one row per harvest. Times are UTC ISO 8601 texts with milliseconds
//                ("2026-12-13T14:07:00.000Z"), which sort as they read. outcome is NULL while
//                the harvest is unfinished, then 1 finished, 2 stopped, 3 failed (with reason).
//                pages counts the whole pages recorded, and is set from the end record.
//   group_name   a group number with one of its names. A row names its group through this
//                table, and a new entry is made only when a group shows a name other than the
//                last one stored for it, so a hundred harvests of the same groups store each
//                name once.
//   harvest_row  the kept rows of a harvest in list order (position from 0): the ID column,
//                the group and its name, the popularity.
constexpr int kSchemaVersion = 1;
// Marks the file as ours (PRAGMA application_id), so that another program's database with the
// same user_version is not taken for a store.
constexpr std::int32_t kApplicationId = 0x51454C56;  // "QELV"

// Each step brings a store from version i to i + 1; a new store runs them all.
constexpr std::string_view kMigrations[] = {
    R"sql(
CREATE TABLE harvest(
  id INTEGER PRIMARY KEY,
  keyword TEXT NOT NULL,
  search_base TEXT NOT NULL,
  minimum TEXT NOT NULL,
  started TEXT NOT NULL,
  ended TEXT,
  outcome INTEGER,
  reason TEXT,
  pages INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX harvest_by_query ON harvest(keyword, search_base, minimum, outcome, started);
CREATE INDEX harvest_by_start ON harvest(started);
CREATE TABLE group_name(
  id INTEGER PRIMARY KEY,
  group_number TEXT NOT NULL,
  name TEXT NOT NULL
);
CREATE INDEX group_name_by_number ON group_name(group_number, id);
CREATE TABLE harvest_row(
  harvest_id INTEGER NOT NULL REFERENCES harvest(id),
  position INTEGER NOT NULL,
  item_id TEXT NOT NULL,
  group_name_id INTEGER NOT NULL REFERENCES group_name(id),
  popularity INTEGER NOT NULL,
  PRIMARY KEY(harvest_id, position)
) WITHOUT ROWID;
)sql",
};
static_assert(std::size(kMigrations) == kSchemaVersion);

constexpr int kBusyTimeoutMs = 5000;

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

using Value = std::variant<std::monostate, std::int64_t, std::string_view>;

class SqliteStore final : public HarvestStore {
  public:
    SqliteStore(std::string path, Database db) : path_(std::move(path)), db_(std::move(db)) {}

    // Checks the file and brings it to the current schema, changing nothing in a file it
    // refuses.
    StoreStatus Ready();

    StoreResult<HarvestId> BeginHarvest(const HarvestStart& start) override;
    StoreStatus RecordPage(HarvestId harvest, const std::vector<StoredRow>& rows) override;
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

    // A prepared statement with its values bound, or empty after a failure.
    Statement Prepare(std::string_view sql, std::initializer_list<Value> values = {});
    // Runs a statement that returns no rows.
    bool Run(std::string_view sql, std::initializer_list<Value> values = {});
    // Steps once: SQLITE_ROW, SQLITE_DONE or an error code.
    int Step(const Statement& statement) { return sqlite3_step(statement.get()); }
    std::optional<std::int64_t> QueryInt(std::string_view sql);

    // Runs `body` in a write transaction, taken at once so that two writers queue on the busy
    // timeout instead of failing when a reader turns writer.
    template <typename Body>
    StoreStatus InWriteTransaction(Body body);

    std::string path_;
    Database db_;
};

Statement SqliteStore::Prepare(std::string_view sql, std::initializer_list<Value> values) {
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db_.get(), sql.data(), int(sql.size()), &raw, nullptr) != SQLITE_OK)
        return {};
    Statement statement(raw);
    int index = 1;
    for (const Value& value : values) {
        int rc = SQLITE_OK;
        if (const auto* number = std::get_if<std::int64_t>(&value)) {
            rc = sqlite3_bind_int64(raw, index, *number);
        } else if (const auto* text = std::get_if<std::string_view>(&value)) {
            rc = sqlite3_bind_text(raw, index, text->data(), int(text->size()), SQLITE_TRANSIENT);
        } else {
            rc = sqlite3_bind_null(raw, index);
        }
        if (rc != SQLITE_OK) return {};
        ++index;
    }
    return statement;
}

bool SqliteStore::Run(std::string_view sql, std::initializer_list<Value> values) {
    const Statement statement = Prepare(sql, values);
    return statement && Step(statement) == SQLITE_DONE;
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
    if (!status.ok()) Run("ROLLBACK");
    return status;
}

std::string_view ColumnText(const Statement& statement, int column) {
    const auto* text = sqlite3_column_text(statement.get(), column);
    if (!text) return {};
    return {reinterpret_cast<const char*>(text),
            std::size_t(sqlite3_column_bytes(statement.get(), column))};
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
        for (auto step = *current; step < kSchemaVersion; ++step) {
            const std::string sql(kMigrations[step]);
            char* message = nullptr;
            if (sqlite3_exec(db_.get(), sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
                std::string problem = message ? message : "migration failed";
                sqlite3_free(message);
                return {Failure(problem)};
            }
        }
        if (*current < kSchemaVersion) {
            if (!Run("PRAGMA application_id = " + std::to_string(kApplicationId)) ||
                !Run("PRAGMA user_version = " + std::to_string(kSchemaVersion)))
                return {SqlFailure()};
        }
        return {};
    });
    if (!status.ok()) return status;

    // WAL lets readers and one writer work at once; it changes the file, so it comes only after
    // the file was found to be ours.
    const Statement mode = Prepare("PRAGMA journal_mode = WAL");
    if (!mode || Step(mode) != SQLITE_ROW) return {SqlFailure()};
    if (ColumnText(mode, 0) != "wal") return {Failure("cannot switch the journal to WAL")};
    // In WAL mode NORMAL still keeps every committed page when the process is killed; only a
    // power loss may take back the last commits, and the store stays whole.
    if (!Run("PRAGMA synchronous = NORMAL")) return {SqlFailure()};
    return {};
}

StoreResult<HarvestId> SqliteStore::BeginHarvest(const HarvestStart& start) {
    const std::string started = FormatTime(start.started);
    if (!Run("INSERT INTO harvest(keyword, search_base, minimum, started) VALUES(?, ?, ?, ?)",
             {start.keyword, start.search_base, start.minimum, started}))
        return StoreResult<HarvestId>::Fail(SqlFailure());
    return StoreResult<HarvestId>::Ok(sqlite3_last_insert_rowid(db_.get()));
}

StoreStatus SqliteStore::RecordPage(HarvestId harvest, const std::vector<StoredRow>& rows) {
    return InWriteTransaction([&]() -> StoreStatus {
        const Statement next =
            Prepare("SELECT coalesce(max(position) + 1, 0) FROM harvest_row WHERE harvest_id = ?",
                    {harvest});
        if (!next || Step(next) != SQLITE_ROW) return {SqlFailure()};
        std::int64_t position = sqlite3_column_int64(next.get(), 0);

        const Statement last_name = Prepare(
            "SELECT id, name FROM group_name WHERE group_number = ? ORDER BY id DESC LIMIT 1");
        const Statement add_name =
            Prepare("INSERT INTO group_name(group_number, name) VALUES(?, ?)");
        const Statement add_row = Prepare(
            "INSERT INTO harvest_row(harvest_id, position, item_id, group_name_id, popularity) "
            "VALUES(?, ?, ?, ?, ?)");
        if (!last_name || !add_name || !add_row) return {SqlFailure()};

        for (const StoredRow& row : rows) {
            sqlite3_reset(last_name.get());
            sqlite3_bind_text(last_name.get(), 1, row.group_number.data(),
                              int(row.group_number.size()), SQLITE_STATIC);
            const int found = Step(last_name);
            if (found != SQLITE_ROW && found != SQLITE_DONE) return {SqlFailure()};
            std::int64_t name_id = 0;
            if (found == SQLITE_ROW && ColumnText(last_name, 1) == row.name) {
                name_id = sqlite3_column_int64(last_name.get(), 0);
            } else {
                sqlite3_reset(add_name.get());
                sqlite3_bind_text(add_name.get(), 1, row.group_number.data(),
                                  int(row.group_number.size()), SQLITE_STATIC);
                sqlite3_bind_text(add_name.get(), 2, row.name.data(), int(row.name.size()),
                                  SQLITE_STATIC);
                if (Step(add_name) != SQLITE_DONE) return {SqlFailure()};
                name_id = sqlite3_last_insert_rowid(db_.get());
            }
            sqlite3_reset(add_row.get());
            sqlite3_bind_int64(add_row.get(), 1, harvest);
            sqlite3_bind_int64(add_row.get(), 2, position++);
            sqlite3_bind_text(add_row.get(), 3, row.id.data(), int(row.id.size()), SQLITE_STATIC);
            sqlite3_bind_int64(add_row.get(), 4, name_id);
            sqlite3_bind_int64(add_row.get(), 5, row.popularity);
            if (Step(add_row) != SQLITE_DONE) return {SqlFailure()};
        }
        if (!Run("UPDATE harvest SET pages = pages + 1 WHERE id = ?", {harvest}))
            return {SqlFailure()};
        if (sqlite3_changes(db_.get()) != 1)
            return {Failure("no harvest " + std::to_string(harvest))};
        return {};
    });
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

StoreResult<std::vector<StoredRow>> SqliteStore::Rows(HarvestId harvest) {
    using Result = StoreResult<std::vector<StoredRow>>;
    const Statement query = Prepare(
        "SELECT r.item_id, n.name, n.group_number, r.popularity FROM harvest_row r "
        "JOIN group_name n ON n.id = r.group_name_id WHERE r.harvest_id = ? ORDER BY r.position",
        {harvest});
    if (!query) return Result::Fail(SqlFailure());
    std::vector<StoredRow> rows;
    int rc;
    while ((rc = Step(query)) == SQLITE_ROW) {
        rows.push_back({std::string(ColumnText(query, 0)), std::string(ColumnText(query, 1)),
                        std::string(ColumnText(query, 2)), sqlite3_column_int64(query.get(), 3)});
    }
    if (rc != SQLITE_DONE) return Result::Fail(SqlFailure());
    return Result::Ok(std::move(rows));
}

StoreResult<std::vector<HarvestSummary>> SqliteStore::History(
    const std::optional<std::string>& keyword) {
    using Result = StoreResult<std::vector<HarvestSummary>>;
    const Statement query = Prepare(
        "SELECT id, keyword, search_base, minimum, started, ended, outcome, reason, pages, "
        "(SELECT count(*) FROM harvest_row r WHERE r.harvest_id = h.id) FROM harvest h "
        "WHERE ?1 IS NULL OR keyword = ?1 ORDER BY started DESC, id DESC",
        {keyword ? Value(std::string_view(*keyword)) : Value()});
    if (!query) return Result::Fail(SqlFailure());
    std::vector<HarvestSummary> history;
    int rc;
    while ((rc = Step(query)) == SQLITE_ROW) {
        HarvestSummary& h = history.emplace_back();
        h.id = sqlite3_column_int64(query.get(), 0);
        h.keyword = ColumnText(query, 1);
        h.search_base = ColumnText(query, 2);
        h.minimum = ColumnText(query, 3);
        h.started = ParseTime(ColumnText(query, 4));
        if (sqlite3_column_type(query.get(), 5) != SQLITE_NULL)
            h.ended = ParseTime(ColumnText(query, 5));
        h.outcome = OutcomeFromCode(sqlite3_column_int(query.get(), 6));
        h.reason = ColumnText(query, 7);
        h.pages = sqlite3_column_int64(query.get(), 8);
        h.rows = sqlite3_column_int64(query.get(), 9);
    }
    if (rc != SQLITE_DONE) return Result::Fail(SqlFailure());
    return Result::Ok(std::move(history));
}

StoreResult<std::vector<std::string>> SqliteStore::Keywords() {
    using Result = StoreResult<std::vector<std::string>>;
    const Statement query =
        Prepare("SELECT keyword FROM harvest GROUP BY keyword ORDER BY min(id)");
    if (!query) return Result::Fail(SqlFailure());
    std::vector<std::string> keywords;
    int rc;
    while ((rc = Step(query)) == SQLITE_ROW) keywords.emplace_back(ColumnText(query, 0));
    if (rc != SQLITE_DONE) return Result::Fail(SqlFailure());
    return Result::Ok(std::move(keywords));
}

StoreResult<HarvestChanges> SqliteStore::Changes(const std::string& keyword,
                                                 std::optional<StoreClock::time_point> since) {
    using Result = StoreResult<HarvestChanges>;
    HarvestChanges changes;
    const Statement latest_query = Prepare(
        "SELECT id, search_base, minimum FROM harvest WHERE keyword = ? AND outcome = 1 "
        "ORDER BY started DESC, id DESC LIMIT 1",
        {keyword});
    if (!latest_query) return Result::Fail(SqlFailure());
    int rc = Step(latest_query);
    if (rc == SQLITE_DONE) return Result::Ok(std::move(changes));
    if (rc != SQLITE_ROW) return Result::Fail(SqlFailure());
    const HarvestId latest = sqlite3_column_int64(latest_query.get(), 0);
    const std::string since_text = since ? FormatTime(*since) : std::string();
    const Statement previous_query = Prepare(
        "SELECT id FROM harvest WHERE keyword = ?1 AND search_base = ?2 AND minimum = ?3 "
        "AND outcome = 1 AND id != ?4 AND (?5 IS NULL OR started <= ?5) "
        "AND (started, id) < (SELECT started, id FROM harvest WHERE id = ?4) "
        "ORDER BY started DESC, id DESC LIMIT 1",
        {keyword, ColumnText(latest_query, 1), ColumnText(latest_query, 2), latest,
         since ? Value(std::string_view(since_text)) : Value()});
    if (!previous_query) return Result::Fail(SqlFailure());
    rc = Step(previous_query);
    if (rc == SQLITE_DONE) return Result::Ok(std::move(changes));
    if (rc != SQLITE_ROW) return Result::Fail(SqlFailure());
    const HarvestId previous = sqlite3_column_int64(previous_query.get(), 0);
    auto latest_rows = Rows(latest);
    if (!latest_rows) return Result::Fail(std::move(latest_rows.error));
    auto previous_rows = Rows(previous);
    if (!previous_rows) return Result::Fail(std::move(previous_rows.error));
    changes.latest = latest;
    changes.previous = previous;
    changes.changes = CompareRows(*previous_rows.value, *latest_rows.value);
    return Result::Ok(std::move(changes));
}

// Refuses a file that its mode marks read-only even where the user could write it anyway
// (root): whoever took the write bits away meant the file to stay as it is.
std::optional<std::string> CheckWritable(const std::string& path, StoreOpening opening) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        if (errno == ENOENT && opening == StoreOpening::kCreateWhenMissing) return std::nullopt;
        if (errno == ENOENT) return path + ": no such store";
        return path + ": " + std::strerror(errno);
    }
    if (!S_ISREG(info.st_mode)) return path + ": not a harvest store (not a regular file)";
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0 || ::access(path.c_str(), W_OK) != 0)
        return path + ": cannot be written (read-only)";
    return std::nullopt;
}

}  // namespace

StoreResult<std::unique_ptr<HarvestStore>> OpenSqliteStore(const std::string& path,
                                                           StoreOpening opening) {
    using Result = StoreResult<std::unique_ptr<HarvestStore>>;
    if (auto problem = CheckWritable(path, opening)) return Result::Fail(std::move(*problem));
    sqlite3* raw = nullptr;
    const int rc =
        sqlite3_open_v2(path.c_str(), &raw,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    Database db(raw);
    if (rc != SQLITE_OK) {
        return Result::Fail(path + ": " + (db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(rc)));
    }
    sqlite3_extended_result_codes(db.get(), 1);
    auto store = std::make_unique<SqliteStore>(path, std::move(db));
    if (StoreStatus status = store->Ready(); !status.ok())
        return Result::Fail(std::move(status.error));
    return Result::Ok(std::move(store));
}

}  // namespace qelvanto

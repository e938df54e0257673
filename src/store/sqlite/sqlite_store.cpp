#include "store/sqlite_store.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "store/page_pack.h"
#include "store/sqlite/database.h"
#include "store/sqlite/harvest_tables.h"
#include "store/sqlite/schema.h"
#include "store/sqlite/store_file.h"
#include "store/store_codes.h"

namespace qelvanto {

namespace {

using sqlite::Database;
using sqlite::FoundStore;
using sqlite::Statement;
using sqlite::Value;

// The two harvests that Changes compares: the latest finished one of a keyword, and the
// finished one of its query before it (by `since` when given).
const std::string kLatestFinished =
    "SELECT h.id, h.query_id, h.started FROM harvest h JOIN query q ON q.id = h.query_id "
    "WHERE q.keyword = ? AND h.outcome = " +
    FinishedInSql() + " ORDER BY h.started DESC, h.id DESC LIMIT 1";
const std::string kFinishedBefore =
    "SELECT id FROM harvest WHERE query_id = ?1 AND outcome = " + FinishedInSql() +
    " AND (started < ?2 OR (started = ?2 AND id < ?3)) AND (?4 IS NULL OR started <= ?4) "
    "ORDER BY started DESC, id DESC LIMIT 1";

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
                            std::span<const std::vector<GroupRow>> pages) override;
    StoreStatus EndHarvest(HarvestId harvest, const HarvestEnd& end) override;
    StoreResult<std::vector<GroupRow>> Rows(HarvestId harvest) override;
    StoreResult<std::vector<HarvestSummary>> History(
        const std::optional<std::string>& keyword) override;
    StoreResult<std::vector<std::string>> Keywords() override;
    StoreResult<HarvestChanges> Changes(const std::string& keyword,
                                        std::optional<StoreClock::time_point> since) override;

  private:
    std::string Failure(std::string_view problem) const { return tables_.Failure(problem); }
    std::string SqlFailure() const { return tables_.SqlFailure(); }
    // Refuses what is not a store that this version reads.
    std::optional<std::string> Refusal(const FoundStore& found) const;

    // Runs a read of the store. A store read as it stands is read again through the writer's
    // log when a writer began meanwhile, since the writer may copy its log into the file (a
    // checkpoint) under the read.
    template <typename Body>
    auto Reading(Body body) -> decltype(body());
    // Connects anew, through the writer's log, when a writer began since the connection was
    // made to read the file as it stood. An error message, or empty.
    std::string KeepUpWithWriters();

    StoreResult<std::vector<GroupRow>> ReadRows(HarvestId harvest);
    StoreResult<std::vector<HarvestSummary>> ReadHistory(const std::optional<std::string>& keyword);
    StoreResult<std::vector<std::string>> ReadKeywords();
    StoreResult<HarvestChanges> ReadChanges(const std::string& keyword,
                                            std::optional<StoreClock::time_point> since);

    // Runs `body` in a write transaction, taken at once so that two writers queue on the busy
    // timeout instead of failing when a reader turns writer.
    template <typename Body>
    StoreStatus InWriteTransaction(Body body);

    std::string path_;
    Database db_;
    bool immutable_ = false;
    bool made_ = false;
    sqlite::HarvestTables tables_{path_, db_};
};

template <typename Body>
StoreStatus SqliteStore::InWriteTransaction(Body body) {
    if (!db_.Run("BEGIN IMMEDIATE")) return {SqlFailure()};
    StoreStatus status = body();
    if (status.ok() && !db_.Run("COMMIT")) status = {SqlFailure()};
    if (!status.ok()) {
        db_.Run("ROLLBACK");
        // An id added in a transaction that is rolled back is forgotten with the rest.
        tables_.Forget();
    }
    return status;
}

std::optional<std::string> SqliteStore::Refusal(const FoundStore& found) const {
    if (found.kind == FoundStore::Kind::kForeign)
        return Failure("not a harvest store (an SQLite database of another program)");
    if (auto newer = NewerStoreRefusal(found.version)) return Failure(*newer);
    return std::nullopt;
}

StoreStatus SqliteStore::Ready() {
    sqlite3_busy_timeout(db_.get(), sqlite::kBusyTimeoutMs);
    // The first read tells a database from any other file; SQLite writes nothing to find out.
    if (!db_.QueryInt("PRAGMA user_version")) {
        if (db_.ErrorCode() == SQLITE_NOTADB)
            return {Failure("not a harvest store (not an SQLite database)")};
        return {SqlFailure()};
    }
    if (sqlite3_db_readonly(db_.get(), "main") == 1)
        return {Failure("cannot be written (read-only)")};

    // Decide and bring up to date under the write lock, so that two processes opening a new
    // store at once create it once.
    StoreStatus status = InWriteTransaction([&]() -> StoreStatus {
        const auto found = sqlite::FindStore(db_);
        if (!found) return {SqlFailure()};
        if (found->kind == FoundStore::Kind::kEmpty) {
            if (StoreStatus made = sqlite::MakeSchema(db_, path_); !made.ok()) return made;
            made_ = true;
            return {};
        }
        if (auto refused = Refusal(*found)) return {std::move(*refused)};
        if (found->version.version >= kStoreSchemaVersion) return {};
        return sqlite::UpgradeSchema(db_, path_, found->version.version);
    });
    if (!status.ok()) {
        made_ = false;
        return status;
    }

    // WAL lets readers and one writer work at once; it changes the file, so it comes only after
    // the file was found to be ours. The switch needs the file to itself for a moment and SQLite
    // does not wait for that by itself: another connection opening the store at the same time
    // is waited for here, up to the busy timeout.
    for (int waited = 0;; waited += sqlite::kWalRetryMs) {
        Statement mode = db_.Prepare("PRAGMA journal_mode = WAL");
        const int rc = mode ? mode.Step() : SQLITE_ERROR;
        if (rc == SQLITE_ROW) {
            if (mode.Text(0) != "wal") return {Failure("cannot switch the journal to WAL")};
            break;
        }
        if (rc != SQLITE_BUSY || waited >= sqlite::kBusyTimeoutMs) return {SqlFailure()};
        sqlite3_sleep(sqlite::kWalRetryMs);
    }
    // In WAL mode NORMAL still keeps every committed page when the process is killed; only a
    // power loss may take back the last commits, and the store stays whole.
    if (!db_.Run("PRAGMA synchronous = NORMAL")) return {SqlFailure()};
    return {};
}

StoreStatus SqliteStore::ReadyToRead(bool& older) {
    sqlite3_extended_result_codes(db_.get(), 1);
    sqlite3_busy_timeout(db_.get(), sqlite::kBusyTimeoutMs);
    const auto found = sqlite::FindStore(db_);
    if (!found) {
        const int code = db_.ErrorCode();
        if (code == SQLITE_NOTADB) return {Failure("not a harvest store (not an SQLite database)")};
        // A writer's log is read through its -shm, which SQLite makes when there is none.
        const std::string folder = sqlite::FolderOf(path_);
        if (((code & 0xff) == SQLITE_CANTOPEN || (code & 0xff) == SQLITE_READONLY) &&
            ::access((path_ + "-shm").c_str(), F_OK) != 0 && ::access(folder.c_str(), W_OK) != 0)
            return {Failure("cannot be read: a writer left " + path_ +
                            "-wal without its -shm, which only a user who can write the folder " +
                            folder + " can make")};
        return {SqlFailure()};
    }
    if (found->kind == FoundStore::Kind::kEmpty)
        return {Failure("not a harvest store (an empty database)")};
    if (auto refused = Refusal(*found)) return {std::move(*refused)};
    older = found->version.version < kStoreSchemaVersion;
    return {};
}

StoreResult<HarvestId> SqliteStore::BeginHarvest(const HarvestStart& start) {
    std::optional<HarvestId> id;
    const std::string started = FormatStoreTime(start.started, TimePrecision::kMilliseconds);
    const StoreStatus status = InWriteTransaction([&]() -> StoreStatus {
        auto added = tables_.AddHarvest(start, started, std::nullopt);
        if (!added) return {std::move(added.error)};
        id = *added.value;
        return {};
    });
    if (!status.ok()) return StoreResult<HarvestId>::Fail(status.error);
    return StoreResult<HarvestId>::Ok(*id);
}

StoreStatus SqliteStore::RecordPages(HarvestId harvest,
                                     std::span<const std::vector<GroupRow>> pages) {
    return InWriteTransaction([&]() -> StoreStatus { return tables_.AddPages(harvest, pages); });
}

StoreStatus SqliteStore::EndHarvest(HarvestId harvest, const HarvestEnd& end) {
    const auto code = StoredOutcome(end.outcome);
    if (!code) return {Failure("a harvest cannot end as unfinished")};
    const std::string ended = FormatStoreTime(end.ended, TimePrecision::kMilliseconds);
    const Value reason =
        end.outcome == HarvestOutcome::kFailed ? Value(std::string_view(end.reason)) : Value();
    if (!db_.Run("UPDATE harvest SET ended = ?, outcome = ?, reason = ?, pages = ? WHERE id = ?",
                 {std::string_view(ended), std::int64_t{*code}, reason, end.pages, harvest}))
        return {SqlFailure()};
    if (db_.Changes() != 1) return {Failure("no harvest " + std::to_string(harvest))};
    return {};
}

StoreResult<std::vector<GroupRow>> SqliteStore::ReadRows(HarvestId harvest) {
    using Result = StoreResult<std::vector<GroupRow>>;
    Statement find =
        db_.Prepare("SELECT query_id, seq, first_item, rows FROM harvest WHERE id = ?", {harvest});
    if (!find) return Result::Fail(SqlFailure());
    int rc = find.Step();
    if (rc == SQLITE_DONE) return Result::Fail(Failure("no harvest " + std::to_string(harvest)));
    if (rc != SQLITE_ROW) return Result::Fail(SqlFailure());
    const std::int64_t query = find.Int(0);
    const std::int64_t seq = find.Int(1);
    const std::int64_t first_item = find.Int(2);

    // The pages that held at this harvest: those that reach it from where they began.
    Statement runs = db_.Prepare(
        "SELECT rows FROM page_run WHERE query_id = ?1 AND until_seq >= ?2 AND since_seq <= ?2 "
        "ORDER BY page",
        {query, seq});
    if (!runs) return Result::Fail(SqlFailure());
    std::vector<GroupRow> rows;
    // As many as the harvest counted, within reason (the count is only a hint).
    rows.reserve(std::size_t(std::clamp<std::int64_t>(find.Int(3), 0, std::int64_t{1} << 20)));
    while ((rc = runs.Step()) == SQLITE_ROW) {
        RowReader reader(runs.BlobOf(0));
        while (!reader.done()) {
            std::int64_t name_id = 0, popularity = 0;
            const std::pair<std::string, std::string>* name = nullptr;
            if (!reader.Next(name_id, popularity) || !(name = tables_.NameOf(name_id)))
                return Result::Fail(Failure("a page of the store is damaged"));
            rows.push_back({std::to_string(first_item + std::int64_t(rows.size())), name->second,
                            name->first, std::to_string(popularity)});
        }
    }
    if (rc != SQLITE_DONE) return Result::Fail(SqlFailure());

    Statement odd = db_.Prepare(
        "SELECT position, item_id FROM odd_item WHERE harvest_id = ? ORDER BY position", {harvest});
    if (!odd) return Result::Fail(SqlFailure());
    while ((rc = odd.Step()) == SQLITE_ROW) {
        const std::int64_t at = odd.Int(0);
        if (at >= 0 && std::size_t(at) < rows.size()) rows[std::size_t(at)].id = odd.Text(1);
    }
    if (rc != SQLITE_DONE) return Result::Fail(SqlFailure());
    return Result::Ok(std::move(rows));
}

StoreResult<std::vector<HarvestSummary>> SqliteStore::ReadHistory(
    const std::optional<std::string>& keyword) {
    using Result = StoreResult<std::vector<HarvestSummary>>;
    Statement query = db_.Prepare(
        "SELECT h.id, q.keyword, q.search_base, q.minimum, h.started, h.ended, h.outcome, "
        "h.reason, h.pages, h.rows FROM harvest h JOIN query q ON q.id = h.query_id "
        "WHERE ?1 IS NULL OR q.keyword = ?1 ORDER BY h.started DESC, h.id DESC",
        {keyword ? Value(std::string_view(*keyword)) : Value()});
    if (!query) return Result::Fail(SqlFailure());
    std::vector<HarvestSummary> history;
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) {
        HarvestSummary& h = history.emplace_back();
        h.id = query.Int(0);
        h.keyword = query.Text(1);
        h.search_base = query.Text(2);
        h.minimum = query.Text(3);
        h.started = ParseStoreTime(query.Text(4));
        if (!query.IsNull(5)) h.ended = ParseStoreTime(query.Text(5));
        h.outcome = OutcomeOfStored(query.Int(6));
        h.reason = query.Text(7);
        h.pages = query.Int(8);
        h.rows = query.Int(9);
    }
    if (rc != SQLITE_DONE) return Result::Fail(SqlFailure());
    return Result::Ok(std::move(history));
}

StoreResult<std::vector<std::string>> SqliteStore::ReadKeywords() {
    using Result = StoreResult<std::vector<std::string>>;
    Statement query = db_.Prepare(
        "SELECT q.keyword FROM query q JOIN harvest h ON h.query_id = q.id "
        "GROUP BY q.keyword ORDER BY min(h.id)");
    if (!query) return Result::Fail(SqlFailure());
    std::vector<std::string> keywords;
    int rc;
    while ((rc = query.Step()) == SQLITE_ROW) keywords.emplace_back(query.Text(0));
    if (rc != SQLITE_DONE) return Result::Fail(SqlFailure());
    return Result::Ok(std::move(keywords));
}

StoreResult<HarvestChanges> SqliteStore::ReadChanges(const std::string& keyword,
                                                     std::optional<StoreClock::time_point> since) {
    using Result = StoreResult<HarvestChanges>;
    HarvestChanges changes;
    Statement latest_query = db_.Prepare(kLatestFinished, {keyword});
    if (!latest_query) return Result::Fail(SqlFailure());
    int rc = latest_query.Step();
    if (rc == SQLITE_DONE) return Result::Ok(std::move(changes));
    if (rc != SQLITE_ROW) return Result::Fail(SqlFailure());
    const HarvestId latest = latest_query.Int(0);
    const std::string since_text =
        since ? FormatStoreTime(*since, TimePrecision::kMilliseconds) : std::string();
    Statement previous_query =
        db_.Prepare(kFinishedBefore, {latest_query.Int(1), latest_query.Text(2), latest,
                                      since ? Value(std::string_view(since_text)) : Value()});
    if (!previous_query) return Result::Fail(SqlFailure());
    rc = previous_query.Step();
    if (rc == SQLITE_DONE) return Result::Ok(std::move(changes));
    if (rc != SQLITE_ROW) return Result::Fail(SqlFailure());
    const HarvestId previous = previous_query.Int(0);
    auto latest_rows = ReadRows(latest);
    if (!latest_rows) return Result::Fail(std::move(latest_rows.error));
    auto previous_rows = ReadRows(previous);
    if (!previous_rows) return Result::Fail(std::move(previous_rows.error));
    return Result::Ok(CompareHarvests(previous, *previous_rows.value, latest, *latest_rows.value));
}

StoreResult<std::vector<GroupRow>> SqliteStore::Rows(HarvestId harvest) {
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
    if (immutable_ && sqlite::WriterAtWork(path_)) {
        if (std::string problem = KeepUpWithWriters(); !problem.empty())
            return Result::Fail(std::move(problem));
        result = body();
    }
    return result;
}

std::string SqliteStore::KeepUpWithWriters() {
    if (!immutable_ || !sqlite::WriterAtWork(path_)) return {};
    sqlite::ReadConnection connection = sqlite::ConnectToRead(path_);
    if (!connection.db) return connection.error;
    // The kept statements belong to the connection they were prepared on, and go with it.
    db_ = std::move(connection.db);
    immutable_ = connection.immutable;
    sqlite3_extended_result_codes(db_.get(), 1);
    sqlite3_busy_timeout(db_.get(), sqlite::kBusyTimeoutMs);
    return {};
}

// Whether `path` holds a store of ours, read without writing anything.
bool HoldsAStore(const std::string& path) {
    sqlite::ReadConnection connection = sqlite::ConnectToRead(path);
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
        const std::string folder = sqlite::FolderOf(path);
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
    if (auto problem = sqlite::CheckWritable(path)) return fail(std::move(*problem));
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
    sqlite::ReadConnection connection = sqlite::ConnectToRead(path);
    if (!connection.db) return Result::Fail(std::move(connection.error));
    auto store =
        std::make_unique<SqliteStore>(path, std::move(connection.db), connection.immutable);
    bool older = false;
    if (StoreStatus status = store->ReadyToRead(older); !status.ok())
        return Result::Fail(std::move(status.error));
    if (!older) return Result::Ok(std::move(store));
    // An older store is brought up to date once, by whoever may write it.
    store.reset();
    if (sqlite::CheckWritable(path)) {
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

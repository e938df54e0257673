#include "store/postgres_store.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <optional>
#include <sstream>
#include <unordered_map>
#include <utility>
#include <vector>

#include <libpq-fe.h>

#include "store/page_pack.h"
#include "store/postgres/link.h"
#include "store/postgres/schema.h"
#include "store/postgres/wire.h"
#include "store/store_codes.h"

namespace qelvanto {

namespace {

using namespace postgres;

// The two harvests that Changes compares: the latest finished one of a keyword, and the
// finished one of its query before it (by `since` when given).
const std::string kComparedHarvests =
    "WITH latest AS (SELECT h.id, h.query_id, h.started FROM qelvanto.harvest h "
    "JOIN qelvanto.query q ON q.id = h.query_id WHERE q.keyword = $1 AND h.outcome = " +
    FinishedInSql() +
    " ORDER BY h.started DESC, h.id DESC LIMIT 1) "
    "SELECT l.id, (SELECT p.id FROM qelvanto.harvest p WHERE p.query_id = l.query_id "
    "AND p.outcome = " +
    FinishedInSql() +
    " AND (p.started, p.id) < (l.started, l.id) AND ($2::bigint IS NULL "
    "OR p.started <= timestamptz 'epoch' + $2 * interval '1 millisecond') "
    "ORDER BY p.started DESC, p.id DESC LIMIT 1) FROM latest l";

// The id of a group number with a name: the first 63 bits of a SHA-256 of the pair and of how
// many ids of its sequence were found taken by other names. Every process derives the same.
std::int64_t NameIdOf(Sha256& sha256, std::string_view group_number, std::string_view name,
                      std::uint64_t probe) {
    std::string key;
    PutVarint(key, probe);
    key += NameKey(group_number, name);
    const std::string digest = sha256.Of(key, 8);
    std::uint64_t id = 0;
    for (const char byte : digest) id = (id << 8) | static_cast<unsigned char>(byte);
    return static_cast<std::int64_t>(id & std::uint64_t(std::numeric_limits<std::int64_t>::max()));
}

// A name whose ids were all taken this often is not tried further: with ids of 63 bits of
// SHA-256, only names made for it would come so far.
constexpr std::uint64_t kMaxProbes = 16;

class PostgresStore final : public HarvestStore {
  public:
    PostgresStore(const std::string& uri, StoreOpening opening, milliseconds limit)
        : uri_(uri), opening_(opening), where_(MaskedUri(uri)), limit_(limit), link_(limit) {}

    StoreStatus Open(const std::string& uri, StoreOpening opening);
    bool Made() const override { return made_; }
    StoreStatus Reopen() override;
    void TellLockWaits(milliseconds after, std::function<void(const std::string&)> tell) override;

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
    // libpq's own messages may quote the URI, or the part of it that it could not read.
    std::string Failure(std::string_view problem) const {
        return where_ + ": " + MaskedMessage(problem, uri_);
    }
    // Brings a store of an older version up to date, where the role may; a store usable as it
    // stands is used so by a role that may not.
    StoreStatus Upgrade(std::int64_t version);
    std::int64_t IdOfName(const GroupRow& row);
    // What the statement under way waits for, told when it is a lock held by other
    // connections; true when told. Looks through a connection of its own, by `deadline`.
    bool TellLockWait(Deadline deadline);

    const std::string uri_;  // as given, password and all: to connect again
    const StoreOpening opening_;
    std::string where_;  // the URI, masked
    bool made_ = false;  // Open made the store
    milliseconds limit_;
    Link link_;
    std::function<void(const std::string&)> tell_lock_wait_;
    // How many ids of a name's sequence were found taken, for the names where any was.
    std::unordered_map<std::string, std::uint64_t> probes_;
    // Names read back before, by id. An id stands for its pair for good, so this only grows.
    std::unordered_map<std::int64_t, std::pair<std::string, std::string>> names_;
    Sha256 sha256_;
};

StoreStatus PostgresStore::Upgrade(std::int64_t version) {
    auto may = MayUpgrade(link_);
    if (!may) return {Failure(may.error)};
    if (!*may.value) {
        if (UsableAsItIs(version)) return {};
        return {
            Failure("written by an older version of Qelvanto; it is brought up to date when "
                    "it is next recorded into, by a user who can write it")};
    }
    bool made = false;
    if (StoreStatus status = MakeOrUpgrade(link_, made); !status.ok())
        return {Failure(status.error)};
    return {};
}

StoreStatus PostgresStore::Open(const std::string& uri, StoreOpening opening) {
    if (std::string problem = link_.Connect(uri); !problem.empty()) return {Failure(problem)};
    // The server gives up on a statement a little before this side would: a statement held up
    // by a lock ends on the server too, and the connection stays usable. Commits wait for the
    // server's write-ahead log to reach memory, not the disk: a crash of the database's machine
    // may take back the last few pages and the store stays whole, as with the SQLite engine's
    // synchronous=NORMAL. The numbering of harvests relies on READ COMMITTED.
    const std::int64_t server_limit =
        std::max<std::int64_t>(1, limit_.count() - limit_.count() / 10);
    Link::Answer set = link_.Script(
        "SET statement_timeout = " + std::to_string(server_limit) +
        "; SET default_transaction_isolation = 'read committed'; SET synchronous_commit = off;");
    if (!set.ok()) return {Failure(set.error)};

    Link::Answer database = link_.Exec(
        "SELECT current_setting('server_encoding'), current_setting('transaction_read_only')");
    if (!database.ok()) return {Failure(database.error)};
    const std::string encoding(Field(database.result.get(), 0, 0));
    if (encoding != "UTF8" && encoding != "SQL_ASCII") {
        return {Failure("the database's encoding is " + encoding + "; a harvest store needs UTF8")};
    }
    const bool read_only = Field(database.result.get(), 0, 1) == "on";

    auto found = FindStore(link_);
    if (!found) return {Failure(found.error)};
    const std::int64_t version = found.value->version.version;
    if (found.value->absent) {
        if (opening == StoreOpening::kMustExist) return {Failure("no such store")};
        if (read_only) return {Failure("cannot be written (read-only)")};
        if (StoreStatus made = MakeOrUpgrade(link_, made_); !made.ok())
            return {Failure(made.error)};
    } else if (auto refused = Refusal(*found.value)) {
        return {Failure(*refused)};
    }
    const bool older = !found.value->absent && version < kStoreSchemaVersion;
    if (opening == StoreOpening::kCreateWhenMissing) {
        if (read_only) return {Failure("cannot be written (read-only)")};
        auto may = MayRecord(link_);
        if (!may) return {Failure(may.error)};
        if (!*may.value) return {Failure("cannot be written (no permission to record)")};
        if (older) {
            if (StoreStatus upgraded = Upgrade(version); !upgraded.ok()) return upgraded;
        }
    } else if (older && !UsableAsItIs(version)) {
        // Reading writes nothing: an older store is brought up to date by recording.
        return {
            Failure("written by an older version of Qelvanto; it is brought up to date when "
                    "it is next recorded into, by a user who can write it")};
    }
    if (StoreStatus prepared = PrepareRecording(link_); !prepared.ok())
        return {Failure(prepared.error)};
    return {};
}

StoreStatus PostgresStore::Reopen() {
    if (link_.connected()) return {Failure("the connection to the database was not lost")};
    // A database that let a whole time limit pass would most likely let the next one pass as
    // well, and every harvest after it would wait that long first.
    if (link_.unanswered()) return {Failure(link_.gone())};
    // The database may have been put back from elsewhere meanwhile: what was read from it
    // before is read again.
    probes_.clear();
    names_.clear();
    return Open(uri_, opening_);
}

void PostgresStore::TellLockWaits(milliseconds after,
                                  std::function<void(const std::string&)> tell) {
    tell_lock_wait_ = std::move(tell);
    if (!tell_lock_wait_) {
        link_.WatchLongWaits(milliseconds{0}, nullptr);
        return;
    }
    link_.WatchLongWaits(after, [this](Deadline deadline) { return TellLockWait(deadline); });
}

bool PostgresStore::TellLockWait(Deadline deadline) {
    const auto left = std::chrono::floor<milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    Link look(left);
    if (!look.Connect(uri_).empty()) return false;
    // The connections that hold what ours waits for, with their application's name where it
    // may be seen.
    Link::Answer held = look.Exec(
        "SELECT count(*), string_agg(b.pid::text || coalesce(' \"' || "
        "nullif(a.application_name, '') || '\"', ''), ', ' ORDER BY b.pid) "
        "FROM unnest(pg_blocking_pids($1::integer)) AS b(pid) "
        "LEFT JOIN pg_stat_activity a ON a.pid = b.pid",
        Params().Int(link_.backend_pid()));
    if (!held.ok() || PQntuples(held.result.get()) != 1) return false;
    const std::int64_t holders = IntField(held.result.get(), 0, 0);
    if (holders == 0) return false;
    tell_lock_wait_("the store waits for a lock that another connection to its database holds (" +
                    std::string(holders == 1 ? "process " : "processes ") +
                    std::string(Field(held.result.get(), 0, 1)) + "), for up to " +
                    DescribeLimit(limit_));
    return true;
}

StoreResult<HarvestId> PostgresStore::BeginHarvest(const HarvestStart& start) {
    using Outcome = StoreResult<HarvestId>;
    Link::Answer begun =
        link_.ExecPrepared("begin_harvest", Params()
                                                .Text(start.keyword)
                                                .Text(start.search_base)
                                                .Text(start.minimum)
                                                .Int(EpochMilliseconds(start.started)));
    if (!begun.ok()) return Outcome::Fail(Failure(begun.error));
    return Outcome::Ok(IntField(begun.result.get(), 0, 0));
}

std::int64_t PostgresStore::IdOfName(const GroupRow& row) {
    std::uint64_t probe = 0;
    if (!probes_.empty()) {
        if (const auto known = probes_.find(NameKey(row.group_number, row.name));
            known != probes_.end())
            probe = known->second;
    }
    return NameIdOf(sha256_, row.group_number, row.name, probe);
}

StoreStatus PostgresStore::RecordPages(HarvestId harvest,
                                       std::span<const std::vector<GroupRow>> pages) {
    ArrayValue sizes(kInt4Oid), first_numbers(kInt8Oid), digests(kByteaOid),
        group_numbers(kTextOid), names(kTextOid), item_ids(kTextOid), item_numbers(kInt8Oid);
    std::vector<const GroupRow*> sent;
    for (const std::vector<GroupRow>& rows : pages) {
        sizes.AddInt4(std::int32_t(rows.size()));
        const std::string digest = rows.empty() ? std::string() : PageDigest(rows);
        if (!rows.empty() && digest.empty()) return {Failure("cannot make the digest of a page")};
        digests.Add(digest);
        // The number of the page's first row, sent when every row's runs on from it by one.
        bool runs_on = !rows.empty();
        std::int64_t first = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const GroupRow& row = rows[i];
            const auto number = ItemNumber(row.id);
            if (i == 0 && number) first = *number;
            if (!number || std::uint64_t(*number - first) != i) runs_on = false;
            group_numbers.Add(row.group_number);
            names.Add(row.name);
            item_ids.Add(row.id);
            if (number)
                item_numbers.AddInt(*number);
            else
                item_numbers.AddNull();
            sent.push_back(&row);
        }
        if (runs_on)
            first_numbers.AddInt(first);
        else
            first_numbers.AddNull();
    }
    // The packed pages and the name ids depend on which ids are found taken; the rest does not.
    for (std::uint64_t attempt = 0; attempt < kMaxProbes; ++attempt) {
        ArrayValue packed_pages(kByteaOid), name_ids(kInt8Oid);
        for (const std::vector<GroupRow>& rows : pages) {
            std::string packed;
            for (const GroupRow& row : rows) {
                const std::int64_t id = IdOfName(row);
                PutRow(packed, id, StoredPopularity(row.popularity));
                name_ids.AddInt(id);
            }
            packed_pages.Add(packed);
        }
        Link::Answer recorded =
            link_.ExecPrepared("record_pages", Params()
                                                   .Int(harvest)
                                                   .Array(kInt4ArrayOid, sizes)
                                                   .Array(kInt8ArrayOid, first_numbers)
                                                   .Array(kByteaArrayOid, digests)
                                                   .Array(kByteaArrayOid, packed_pages)
                                                   .Array(kInt8ArrayOid, name_ids)
                                                   .Array(kTextArrayOid, group_numbers)
                                                   .Array(kTextArrayOid, names)
                                                   .Array(kTextArrayOid, item_ids)
                                                   .Array(kInt8ArrayOid, item_numbers));
        if (recorded.ok()) return {};
        if (recorded.sqlstate != "QV001") return {Failure(recorded.error)};
        // Names whose ids are taken by other names: they go on to their next ids.
        std::istringstream taken(recorded.detail);
        for (std::size_t row = 0; taken >> row;) {
            if (row == 0 || row > sent.size())
                return {Failure("unexpected answer: " + recorded.detail)};
            ++probes_[NameKey(sent[row - 1]->group_number, sent[row - 1]->name)];
        }
    }
    return {Failure("found no free id for a name")};
}

StoreStatus PostgresStore::EndHarvest(HarvestId harvest, const HarvestEnd& end) {
    const auto code = StoredOutcome(end.outcome);
    if (!code) return {Failure("a harvest cannot end as unfinished")};
    Params params;
    params.Int(EpochMilliseconds(end.ended)).Int(*code);
    if (end.outcome == HarvestOutcome::kFailed)
        params.Text(end.reason);
    else
        params.Null(kTextOid);
    params.Int(end.pages).Int(harvest);
    Link::Answer ended = link_.ExecPrepared("end_harvest", params);
    if (!ended.ok()) return {Failure(ended.error)};
    if (std::strcmp(PQcmdTuples(ended.result.get()), "1") != 0)
        return {Failure("no harvest " + std::to_string(harvest))};
    return {};
}

StoreResult<std::vector<GroupRow>> PostgresStore::Rows(HarvestId harvest) {
    using Outcome = StoreResult<std::vector<GroupRow>>;
    // The pages that held at this harvest: those that reach it from where they began.
    Link::Answer runs = link_.Exec(
        "SELECT h.first_item, r.rows FROM qelvanto.harvest h LEFT JOIN qelvanto.page_run r "
        "ON r.query_id = h.query_id AND r.until_seq >= h.seq AND r.since_seq <= h.seq "
        "WHERE h.id = $1 ORDER BY r.page",
        Params().Int(harvest));
    if (!runs.ok()) return Outcome::Fail(Failure(runs.error));
    const PGresult* r = runs.result.get();
    if (PQntuples(r) == 0) return Outcome::Fail(Failure("no harvest " + std::to_string(harvest)));
    const std::int64_t first_item = IntField(r, 0, 0);
    std::vector<std::pair<std::int64_t, std::int64_t>> packed;  // name id, popularity
    ArrayValue unknown(kInt8Oid);
    bool any_unknown = false;
    for (int i = 0; i < PQntuples(r); ++i) {
        if (IsNull(r, i, 1)) continue;
        RowReader reader(Field(r, i, 1));
        while (!reader.done()) {
            std::int64_t name_id = 0, popularity = 0;
            if (!reader.Next(name_id, popularity))
                return Outcome::Fail(Failure("a page of the store is damaged"));
            packed.emplace_back(name_id, popularity);
            if (!names_.contains(name_id)) {
                unknown.AddInt(name_id);
                any_unknown = true;
            }
        }
    }
    if (any_unknown) {
        Link::Answer found =
            link_.Exec("SELECT id, group_number, name FROM qelvanto.group_name WHERE id = ANY($1)",
                       Params().Array(kInt8ArrayOid, unknown));
        if (!found.ok()) return Outcome::Fail(Failure(found.error));
        const PGresult* n = found.result.get();
        for (int i = 0; i < PQntuples(n); ++i) {
            names_.try_emplace(IntField(n, i, 0),
                               std::pair{std::string(Field(n, i, 1)), std::string(Field(n, i, 2))});
        }
    }
    std::vector<GroupRow> rows;
    rows.reserve(packed.size());
    for (const auto& [name_id, popularity] : packed) {
        const auto name = names_.find(name_id);
        if (name == names_.end()) return Outcome::Fail(Failure("a page of the store is damaged"));
        rows.push_back({std::to_string(first_item + std::int64_t(rows.size())), name->second.second,
                        name->second.first, std::to_string(popularity)});
    }

    Link::Answer odd = link_.Exec(
        "SELECT position, item_id FROM qelvanto.odd_item WHERE harvest_id = $1 ORDER BY position",
        Params().Int(harvest));
    if (!odd.ok()) return Outcome::Fail(Failure(odd.error));
    const PGresult* o = odd.result.get();
    for (int i = 0; i < PQntuples(o); ++i) {
        const std::int64_t at = IntField(o, i, 0);
        if (at >= 0 && std::size_t(at) < rows.size()) rows[std::size_t(at)].id = Field(o, i, 1);
    }
    return Outcome::Ok(std::move(rows));
}

StoreResult<std::vector<HarvestSummary>> PostgresStore::History(
    const std::optional<std::string>& keyword) {
    using Outcome = StoreResult<std::vector<HarvestSummary>>;
    Params params;
    if (keyword)
        params.Text(*keyword);
    else
        params.Null(kTextOid);
    Link::Answer found = link_.Exec(
        "SELECT h.id, q.keyword, q.search_base, q.minimum, "
        "(extract(epoch FROM h.started) * 1000)::bigint, "
        "(extract(epoch FROM h.ended) * 1000)::bigint, h.outcome::bigint, h.reason, h.pages, "
        "h.rows FROM qelvanto.harvest h JOIN qelvanto.query q ON q.id = h.query_id "
        "WHERE $1::text IS NULL OR q.keyword = $1 ORDER BY h.started DESC, h.id DESC",
        params);
    if (!found.ok()) return Outcome::Fail(Failure(found.error));
    const PGresult* r = found.result.get();
    std::vector<HarvestSummary> history;
    for (int i = 0; i < PQntuples(r); ++i) {
        HarvestSummary& h = history.emplace_back();
        h.id = IntField(r, i, 0);
        h.keyword = Field(r, i, 1);
        h.search_base = Field(r, i, 2);
        h.minimum = Field(r, i, 3);
        h.started = TimeOfEpochMilliseconds(IntField(r, i, 4));
        if (!IsNull(r, i, 5)) h.ended = TimeOfEpochMilliseconds(IntField(r, i, 5));
        h.outcome = OutcomeOfStored(IntField(r, i, 6));
        h.reason = Field(r, i, 7);
        h.pages = IntField(r, i, 8);
        h.rows = IntField(r, i, 9);
    }
    return Outcome::Ok(std::move(history));
}

StoreResult<std::vector<std::string>> PostgresStore::Keywords() {
    using Outcome = StoreResult<std::vector<std::string>>;
    Link::Answer found = link_.Exec(
        "SELECT q.keyword FROM qelvanto.query q JOIN qelvanto.harvest h ON h.query_id = q.id "
        "GROUP BY q.keyword ORDER BY min(h.id)");
    if (!found.ok()) return Outcome::Fail(Failure(found.error));
    std::vector<std::string> keywords;
    for (int i = 0; i < PQntuples(found.result.get()); ++i)
        keywords.emplace_back(Field(found.result.get(), i, 0));
    return Outcome::Ok(std::move(keywords));
}

StoreResult<HarvestChanges> PostgresStore::Changes(const std::string& keyword,
                                                   std::optional<StoreClock::time_point> since) {
    using Outcome = StoreResult<HarvestChanges>;
    Params params;
    params.Text(keyword);
    if (since)
        params.Int(EpochMilliseconds(*since));
    else
        params.Null(kInt8Oid);
    Link::Answer found = link_.Exec(kComparedHarvests.c_str(), params);
    if (!found.ok()) return Outcome::Fail(Failure(found.error));
    HarvestChanges changes;
    const PGresult* r = found.result.get();
    if (PQntuples(r) == 0 || IsNull(r, 0, 1)) return Outcome::Ok(std::move(changes));
    const HarvestId latest = IntField(r, 0, 0);
    const HarvestId previous = IntField(r, 0, 1);
    auto latest_rows = Rows(latest);
    if (!latest_rows) return Outcome::Fail(std::move(latest_rows.error));
    auto previous_rows = Rows(previous);
    if (!previous_rows) return Outcome::Fail(std::move(previous_rows.error));
    return Outcome::Ok(CompareHarvests(previous, *previous_rows.value, latest, *latest_rows.value));
}

}  // namespace

StoreResult<std::unique_ptr<HarvestStore>> OpenPostgresStore(const std::string& uri,
                                                             StoreOpening opening,
                                                             std::chrono::milliseconds time_limit) {
    using Outcome = StoreResult<std::unique_ptr<HarvestStore>>;
    auto store = std::make_unique<PostgresStore>(uri, opening, time_limit);
    if (StoreStatus status = store->Open(uri, opening); !status.ok())
        return Outcome::Fail(std::move(status.error));
    return Outcome::Ok(std::move(store));
}

}  // namespace qelvanto

#include "store/postgres_store.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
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
#include <poll.h>

#include "store/page_pack.h"

namespace qelvanto {

namespace {

using std::chrono::milliseconds;
using Deadline = std::chrono::steady_clock::time_point;

// The schema, version 1: the tables of the SQLite engine (sqlite_store.cpp says what each
// keeps), in a schema of their own so that whatever else a shared database holds does not
// matter. Where they differ:
//   store_info   marks the schema as ours and holds its version (SQLite keeps both in its file
//                header).
//   harvest      times are timestamptz, to the millisecond as the SQLite texts are.
//   group_name   the id is not counted on by the database but derived from the group number
//                and name (NameIdOf), so a process packs a page before it sends it and two
//                processes that meet a new name at once give it the same id. An id taken by
//                another name already sends the name on to the next id of its sequence; as
//                rows are never changed, each name keeps one id for good without an index on
//                the texts, whose length the directory decides.
//   begin_harvest and record_pages do the work of BeginHarvest and RecordPages on the server,
//                so that each is one round trip and one transaction.
constexpr int kSchemaVersion = 1;
constexpr std::string_view kApplication = "qelvanto harvest store";
// Serialises the making of the schema between processes that open a new store at once
// (pg_advisory_xact_lock; "QELV").
constexpr std::int64_t kSchemaLock = 0x51454C56;

constexpr std::string_view kSchema = R"sql(
CREATE SCHEMA IF NOT EXISTS qelvanto;
CREATE TABLE qelvanto.store_info(
  application text NOT NULL,
  version integer NOT NULL
);
CREATE TABLE qelvanto.query(
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  keyword text NOT NULL,
  search_base text NOT NULL,
  minimum text NOT NULL,
  UNIQUE(keyword, search_base, minimum)
);
CREATE TABLE qelvanto.harvest(
  id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  query_id bigint NOT NULL REFERENCES qelvanto.query(id),
  seq bigint NOT NULL,
  started timestamptz NOT NULL,
  ended timestamptz,
  outcome smallint,
  reason text,
  pages bigint NOT NULL DEFAULT 0,
  rows bigint NOT NULL DEFAULT 0,
  first_item bigint,
  UNIQUE(query_id, seq)
);
CREATE INDEX harvest_by_outcome ON qelvanto.harvest(query_id, outcome, started);
CREATE INDEX harvest_by_start ON qelvanto.harvest(started);
CREATE TABLE qelvanto.group_name(
  id bigint PRIMARY KEY,
  group_number text NOT NULL,
  name text NOT NULL
);
CREATE TABLE qelvanto.page_run(
  query_id bigint NOT NULL,
  until_seq bigint NOT NULL,
  page bigint NOT NULL,
  since_seq bigint NOT NULL,
  digest bytea NOT NULL,
  rows bytea NOT NULL,
  PRIMARY KEY(query_id, until_seq, page)
);
CREATE TABLE qelvanto.odd_item(
  harvest_id bigint NOT NULL,
  position bigint NOT NULL,
  item_id text NOT NULL,
  PRIMARY KEY(harvest_id, position)
);

-- A new harvest of a query, counted on from the query's harvests before it. The query's row
-- stays locked until the end of the transaction, so that harvests of one query that begin at
-- once take one number after the other.
CREATE FUNCTION qelvanto.begin_harvest(p_keyword text, p_search_base text, p_minimum text,
                                       p_started_ms bigint)
RETURNS bigint LANGUAGE plpgsql AS $$
DECLARE
  v_query bigint;
  v_harvest bigint;
BEGIN
  INSERT INTO qelvanto.query(keyword, search_base, minimum)
    VALUES (p_keyword, p_search_base, p_minimum) ON CONFLICT DO NOTHING;
  SELECT id INTO v_query FROM qelvanto.query
    WHERE keyword = p_keyword AND search_base = p_search_base AND minimum = p_minimum
    FOR UPDATE;
  INSERT INTO qelvanto.harvest(query_id, seq, started)
    SELECT v_query, coalesce(max(seq), 0) + 1,
           timestamptz 'epoch' + p_started_ms * interval '1 millisecond'
    FROM qelvanto.harvest WHERE query_id = v_query
    RETURNING id INTO v_harvest;
  RETURN v_harvest;
END $$;

-- Whole pages of a harvest, in order. Each page comes with its digest, its rows packed by the
-- client and, when the numbers of its ID column run on by one from its first row, that first
-- number; each row with the id of its name, its group number, name, ID column and the number
-- that the ID column holds (NULL when it holds none). A page found as the harvest before found
-- it carries that page's run on; another one is a new run, its names added where new. When a
-- name's id is another name's, nothing is recorded: the error (QV001) lists those rows (from 1)
-- for the client to send again with the names on their next ids.
CREATE FUNCTION qelvanto.record_pages(
    p_harvest bigint, p_sizes integer[], p_first_numbers bigint[], p_digests bytea[],
    p_packed bytea[], p_name_ids bigint[], p_group_numbers text[], p_names text[],
    p_item_ids text[], p_item_numbers bigint[])
RETURNS void LANGUAGE plpgsql AS $$
DECLARE
  v_pages integer := coalesce(array_length(p_sizes, 1), 0);
  v_rows integer := coalesce(array_length(p_name_ids, 1), 0);
  v_query bigint;
  v_seq bigint;
  v_page bigint;
  v_position bigint;
  v_first bigint;
  v_had_first boolean;
  v_added bigint;
  v_taken integer[];
  v_size integer;
  v_at integer := 1;
BEGIN
  UPDATE qelvanto.harvest SET pages = pages + v_pages, rows = rows + v_rows WHERE id = p_harvest
    RETURNING query_id, seq, pages - v_pages, rows - v_rows, first_item
    INTO v_query, v_seq, v_page, v_position, v_first;
  IF NOT FOUND THEN
    RAISE EXCEPTION 'no harvest %', p_harvest;
  END IF;
  v_had_first := v_first IS NOT NULL;

  FOR i IN 1 .. v_pages LOOP
    v_size := p_sizes[i];
    IF v_size > 0 THEN
      UPDATE qelvanto.page_run SET until_seq = v_seq
        WHERE query_id = v_query AND until_seq = v_seq - 1 AND page = v_page
          AND digest = p_digests[i];
      IF NOT FOUND THEN
        INSERT INTO qelvanto.group_name(id, group_number, name)
          SELECT p_name_ids[r], p_group_numbers[r], p_names[r]
          FROM generate_series(v_at, v_at + v_size - 1) r
          ON CONFLICT (id) DO NOTHING;
        GET DIAGNOSTICS v_added = ROW_COUNT;
        -- Where an id was there before, it must be the same name's. A statement of its own,
        -- that sees the names that others added meanwhile.
        IF v_added < v_size THEN
          SELECT array_agg(r) INTO v_taken FROM generate_series(v_at, v_at + v_size - 1) r
            WHERE (SELECT g.group_number = p_group_numbers[r] AND g.name = p_names[r]
                   FROM qelvanto.group_name g WHERE g.id = p_name_ids[r]) IS NOT TRUE;
          IF v_taken IS NOT NULL THEN
            RAISE EXCEPTION 'name ids taken' USING ERRCODE = 'QV001',
              DETAIL = array_to_string(v_taken, ' ');
          END IF;
        END IF;
        INSERT INTO qelvanto.page_run(query_id, until_seq, page, since_seq, digest, rows)
          VALUES (v_query, v_seq, v_page, v_seq, p_digests[i], p_packed[i]);
      END IF;
      -- IDs that do not run on from the first are kept apart.
      IF v_first IS NULL AND p_item_numbers[v_at] IS NOT NULL THEN
        v_first := p_item_numbers[v_at] - v_position;
      END IF;
      IF v_first IS NULL OR p_first_numbers[i] IS DISTINCT FROM v_first + v_position THEN
        INSERT INTO qelvanto.odd_item(harvest_id, position, item_id)
          SELECT p_harvest, v_position + k, p_item_ids[v_at + k]
          FROM generate_series(0, v_size - 1) k
          WHERE v_first IS NULL
             OR p_item_numbers[v_at + k] IS DISTINCT FROM v_first + v_position + k;
      END IF;
    END IF;
    v_page := v_page + 1;
    v_position := v_position + v_size;
    v_at := v_at + v_size;
  END LOOP;
  IF NOT v_had_first AND v_first IS NOT NULL THEN
    UPDATE qelvanto.harvest SET first_item = v_first WHERE id = p_harvest;
  END IF;
END $$;
)sql";

// What a role needs to record: the tables' privileges, the schema and the functions.
constexpr const char* kCanRecord = R"sql(
SELECT has_schema_privilege('qelvanto', 'USAGE')
   AND has_function_privilege('qelvanto.begin_harvest(text, text, text, bigint)', 'EXECUTE')
   AND has_function_privilege('qelvanto.record_pages(bigint, integer[], bigint[], bytea[],
         bytea[], bigint[], text[], text[], text[], bigint[])', 'EXECUTE')
   AND (SELECT bool_and(has_table_privilege('qelvanto.' || t, p)) FROM (VALUES
         ('query', 'SELECT'), ('query', 'INSERT'), ('query', 'UPDATE'),
         ('harvest', 'SELECT'), ('harvest', 'INSERT'), ('harvest', 'UPDATE'),
         ('group_name', 'SELECT'), ('group_name', 'INSERT'),
         ('page_run', 'SELECT'), ('page_run', 'INSERT'), ('page_run', 'UPDATE'),
         ('odd_item', 'SELECT'), ('odd_item', 'INSERT')) AS needed(t, p))
)sql";

// The statements of recording, prepared once per connection.
constexpr std::string_view kPrepare = R"sql(
PREPARE begin_harvest(text, text, text, bigint) AS
  SELECT qelvanto.begin_harvest($1, $2, $3, $4);
PREPARE record_pages(bigint, integer[], bigint[], bytea[], bytea[], bigint[], text[], text[],
                     text[], bigint[]) AS
  SELECT qelvanto.record_pages($1, $2, $3, $4, $5, $6, $7, $8, $9, $10);
PREPARE end_harvest(bigint, bigint, text, bigint, bigint) AS
  UPDATE qelvanto.harvest SET ended = timestamptz 'epoch' + $1 * interval '1 millisecond',
    outcome = $2, reason = $3, pages = $4 WHERE id = $5;
)sql";

// Type oids of the parameters, fixed by PostgreSQL's catalogue (pg_type.dat).
constexpr Oid kInt4Oid = 23;
constexpr Oid kInt8Oid = 20;
constexpr Oid kTextOid = 25;
constexpr Oid kByteaOid = 17;
constexpr Oid kInt4ArrayOid = 1007;
constexpr Oid kInt8ArrayOid = 1016;
constexpr Oid kTextArrayOid = 1009;
constexpr Oid kByteaArrayOid = 1001;

struct ConnectionCloser {
    void operator()(PGconn* connection) const noexcept { PQfinish(connection); }
};
struct ResultClearer {
    void operator()(PGresult* result) const noexcept { PQclear(result); }
};
using Connection = std::unique_ptr<PGconn, ConnectionCloser>;
using Result = std::unique_ptr<PGresult, ResultClearer>;

// Integers go over the wire big-endian.
template <typename Int>
void PutBigEndian(std::string& out, Int value) {
    const auto bits = static_cast<std::make_unsigned_t<Int>>(value);
    for (int shift = int(sizeof(Int) * 8) - 8; shift >= 0; shift -= 8)
        out += static_cast<char>((bits >> shift) & 0xFF);
}

std::string BigEndian(std::int64_t value) {
    std::string out;
    PutBigEndian(out, value);
    return out;
}

// A one-dimensional array in PostgreSQL's binary form.
class ArrayValue {
  public:
    explicit ArrayValue(Oid element) : element_(element) {}
    void Add(std::string_view bytes) {
        PutBigEndian(elements_, std::int32_t(bytes.size()));
        elements_ += bytes;
        ++count_;
    }
    void AddNull() {
        PutBigEndian(elements_, std::int32_t{-1});
        has_null_ = true;
        ++count_;
    }
    void AddInt(std::int64_t value) { Add(BigEndian(value)); }
    void AddInt4(std::int32_t value) {
        std::string bytes;
        PutBigEndian(bytes, value);
        Add(bytes);
    }
    std::string Bytes() const {
        std::string out;
        PutBigEndian(out, std::int32_t{count_ > 0 ? 1 : 0});
        PutBigEndian(out, std::int32_t{has_null_ ? 1 : 0});
        PutBigEndian(out, std::uint32_t{element_});
        if (count_ > 0) {
            PutBigEndian(out, std::int32_t(count_));
            PutBigEndian(out, std::int32_t{1});  // the lower bound
        }
        return out + elements_;
    }

  private:
    Oid element_;
    std::int64_t count_ = 0;
    bool has_null_ = false;
    std::string elements_;
};

// The parameters of a statement, all in binary form with their types given.
class Params {
  public:
    Params& Int(std::int64_t value) { return Add(kInt8Oid, BigEndian(value)); }
    Params& Text(std::string_view value) { return Add(kTextOid, std::string(value)); }
    Params& Null(Oid type) {
        types_.push_back(type);
        values_.emplace_back();
        nulls_.push_back(true);
        return *this;
    }
    Params& Array(Oid type, const ArrayValue& value) { return Add(type, value.Bytes()); }

    int size() const { return int(types_.size()); }
    const Oid* types() const { return types_.data(); }
    // Pointers into this object: valid while it lives unchanged.
    std::vector<const char*> Values() const {
        std::vector<const char*> values;
        for (std::size_t i = 0; i < values_.size(); ++i)
            values.push_back(nulls_[i] ? nullptr : values_[i].data());
        return values;
    }
    std::vector<int> Lengths() const {
        std::vector<int> lengths;
        for (const std::string& value : values_) lengths.push_back(int(value.size()));
        return lengths;
    }

  private:
    Params& Add(Oid type, std::string bytes) {
        types_.push_back(type);
        values_.push_back(std::move(bytes));
        nulls_.push_back(false);
        return *this;
    }
    std::vector<Oid> types_;
    std::vector<std::string> values_;
    std::vector<bool> nulls_;
};

// A field of a result in binary form.
std::string_view Field(const PGresult* result, int row, int column) {
    return {PQgetvalue(result, row, column), std::size_t(PQgetlength(result, row, column))};
}
bool IsNull(const PGresult* result, int row, int column) {
    return PQgetisnull(result, row, column) == 1;
}
// An integer field of any width; 0 for NULL.
std::int64_t IntField(const PGresult* result, int row, int column) {
    const std::string_view bytes = Field(result, row, column);
    if (bytes.empty()) return 0;
    std::uint64_t value = static_cast<unsigned char>(bytes[0]) & 0x80 ? ~std::uint64_t{0} : 0;
    for (const char byte : bytes) value = (value << 8) | static_cast<unsigned char>(byte);
    return static_cast<std::int64_t>(value);
}
bool BoolField(const PGresult* result, int row, int column) {
    const std::string_view bytes = Field(result, row, column);
    return bytes.size() == 1 && bytes[0] != 0;
}

// One line of libpq's or the server's words.
std::string OneLine(std::string_view text) {
    std::string line;
    for (const char c : text) {
        if (std::isspace(static_cast<unsigned char>(c))) {
            if (!line.empty() && line.back() != ' ') line += ' ';
        } else {
            line += c;
        }
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

std::string DescribeLimit(milliseconds limit) {
    if (limit.count() % 1000 == 0) return std::to_string(limit.count() / 1000) + " s";
    return std::to_string(limit.count()) + " ms";
}

std::int64_t Milliseconds(StoreClock::time_point time) {
    return std::chrono::floor<milliseconds>(time).time_since_epoch().count();
}
StoreClock::time_point TimeOf(std::int64_t ms) {
    return StoreClock::time_point{
        std::chrono::duration_cast<StoreClock::duration>(milliseconds{ms})};
}

// One connection whose every wait ends by a time limit: libpq's asynchronous calls, with poll
// on its socket. A connection that timed out or was lost is closed, and every call after that
// fails at once with the reason.
class Link {
  public:
    struct Answer {
        Result result;
        std::string error;     // empty on success
        std::string sqlstate;  // of a statement the server refused
        std::string detail;    // what the server added to its refusal
        bool ok() const { return error.empty(); }
    };

    explicit Link(milliseconds limit) : limit_(limit) {}

    // Empty on success, else what went wrong.
    std::string Connect(const std::string& uri);
    // Whether the connection is open: it was made, and neither lost nor given up on since.
    bool connected() const { return connection_ != nullptr; }
    // Whether it was given up on because the database did not answer within the limit.
    bool unanswered() const { return unanswered_; }
    // Why the connection is closed.
    const std::string& gone() const { return gone_; }
    int backend_pid() const { return PQbackendPID(connection_.get()); }
    // While an answer takes longer than `after`, `look` is called (again after twice as long,
    // and so on) until it returns true, with the time by which the answer must come.
    void WatchLongWaits(milliseconds after, std::function<bool(Deadline)> look) {
        watch_after_ = after;
        look_ = std::move(look);
    }
    // One statement with parameters; its rows in binary form.
    Answer Exec(const char* sql, const Params& params = {});
    // A statement prepared on this connection (kPrepare), parsed and planned once.
    Answer ExecPrepared(const char* name, const Params& params);
    // Statements without parameters, run one after the other; rows in text form.
    Answer Script(const std::string& sql);

  private:
    Answer Await(Deadline deadline);
    Answer Lost();
    Answer TimedOut();
    // The events of `events` that the socket is ready for, or 0 when the deadline passed.
    short Wait(short events, Deadline deadline);
    Deadline NewDeadline() const { return std::chrono::steady_clock::now() + limit_; }

    milliseconds limit_;
    Connection connection_;
    std::string gone_;  // why the connection is closed
    bool unanswered_ = false;
    milliseconds watch_after_{0};
    std::function<bool(Deadline)> look_;
};

short Link::Wait(short events, Deadline deadline) {
    for (;;) {
        const auto left =
            std::chrono::ceil<milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return 0;
        pollfd watched{PQsocket(connection_.get()), events, 0};
        const int ready =
            ::poll(&watched, 1,
                   int(std::min<std::int64_t>(left.count(), std::numeric_limits<int>::max())));
        // An error or a hang-up on the socket is for libpq to find out about and report.
        if (ready > 0) return watched.revents ? watched.revents : events;
        if (ready < 0 && errno != EINTR) return events;
    }
}

std::string Link::Connect(const std::string& uri) {
    const Deadline deadline = NewDeadline();
    unanswered_ = false;
    // The URI may name an application; ours counts only when it does not. The texts sent and
    // read are UTF-8, whatever the environment says.
    const char* const keys[] = {"fallback_application_name", "dbname", "client_encoding", nullptr};
    const char* const values[] = {"qelvanto", uri.c_str(), "UTF8", nullptr};
    connection_.reset(PQconnectStartParams(keys, values, 1));
    if (!connection_) return "cannot connect (out of memory)";
    // The server's notices and warnings are not for the user; libpq would print them.
    PQsetNoticeReceiver(
        connection_.get(), [](void*, const PGresult*) {}, nullptr);
    PostgresPollingStatusType polling = PGRES_POLLING_WRITING;
    while (PQstatus(connection_.get()) != CONNECTION_BAD && polling != PGRES_POLLING_OK &&
           polling != PGRES_POLLING_FAILED) {
        if (Wait(polling == PGRES_POLLING_READING ? POLLIN : POLLOUT, deadline) == 0) {
            connection_.reset();
            unanswered_ = true;
            return gone_ = "no answer from the database within " + DescribeLimit(limit_);
        }
        polling = PQconnectPoll(connection_.get());
    }
    if (PQstatus(connection_.get()) != CONNECTION_OK) {
        gone_ = "cannot connect: " + OneLine(PQerrorMessage(connection_.get()));
        connection_.reset();
        return gone_;
    }
    // Sending must not block either: what does not fit the socket waits for poll.
    if (PQsetnonblocking(connection_.get(), 1) != 0) return Lost().error;
    return {};
}

Link::Answer Link::Lost() {
    Answer answer;
    answer.error = gone_ =
        "the connection to the database was lost: " + OneLine(PQerrorMessage(connection_.get()));
    connection_.reset();
    return answer;
}

Link::Answer Link::TimedOut() {
    Answer answer;
    answer.error = gone_ = "no answer from the database within " + DescribeLimit(limit_);
    connection_.reset();
    unanswered_ = true;
    return answer;
}

Link::Answer Link::Exec(const char* sql, const Params& params) {
    if (!connection_) return {nullptr, gone_, {}, {}};
    const Deadline deadline = NewDeadline();
    const std::vector<const char*> values = params.Values();
    const std::vector<int> lengths = params.Lengths();
    const std::vector<int> formats(values.size(), 1);
    if (!PQsendQueryParams(connection_.get(), sql, params.size(), params.types(), values.data(),
                           lengths.data(), formats.data(), 1))
        return Lost();
    return Await(deadline);
}

Link::Answer Link::ExecPrepared(const char* name, const Params& params) {
    if (!connection_) return {nullptr, gone_, {}, {}};
    const Deadline deadline = NewDeadline();
    const std::vector<const char*> values = params.Values();
    const std::vector<int> lengths = params.Lengths();
    const std::vector<int> formats(values.size(), 1);
    if (!PQsendQueryPrepared(connection_.get(), name, params.size(), values.data(), lengths.data(),
                             formats.data(), 1))
        return Lost();
    return Await(deadline);
}

Link::Answer Link::Script(const std::string& sql) {
    if (!connection_) return {nullptr, gone_, {}, {}};
    const Deadline deadline = NewDeadline();
    if (!PQsendQuery(connection_.get(), sql.c_str())) return Lost();
    return Await(deadline);
}

Link::Answer Link::Await(Deadline deadline) {
    PGconn* connection = connection_.get();
    for (;;) {
        const int flushed = PQflush(connection);
        if (flushed == 0) break;
        if (flushed < 0) return Lost();
        const short ready = Wait(POLLIN | POLLOUT, deadline);
        if (ready == 0) return TimedOut();
        if ((ready & POLLIN) && !PQconsumeInput(connection)) return Lost();
    }
    Answer answer;
    // When to look at why the answer takes so long, if anyone asked.
    milliseconds watch = watch_after_;
    std::optional<Deadline> look_at;
    if (look_ && watch.count() > 0) look_at = std::chrono::steady_clock::now() + watch;
    for (;;) {
        while (PQisBusy(connection)) {
            if (Wait(POLLIN, look_at ? std::min(*look_at, deadline) : deadline) == 0) {
                if (!look_at || std::chrono::steady_clock::now() >= deadline) return TimedOut();
                watch *= 2;
                look_at = look_(deadline) ? std::nullopt
                                          : std::optional(std::chrono::steady_clock::now() + watch);
                continue;
            }
            if (!PQconsumeInput(connection)) return Lost();
        }
        Result result(PQgetResult(connection));
        if (!result) break;
        const ExecStatusType status = PQresultStatus(result.get());
        if (status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK) {
            answer.result = std::move(result);
        } else if (answer.error.empty()) {
            const char* primary = PQresultErrorField(result.get(), PG_DIAG_MESSAGE_PRIMARY);
            const char* sqlstate = PQresultErrorField(result.get(), PG_DIAG_SQLSTATE);
            const char* detail = PQresultErrorField(result.get(), PG_DIAG_MESSAGE_DETAIL);
            answer.error = OneLine(primary ? primary : PQresultErrorMessage(result.get()));
            if (answer.error.empty()) answer.error = OneLine(PQerrorMessage(connection));
            answer.sqlstate = sqlstate ? sqlstate : "";
            answer.detail = detail ? detail : "";
        }
    }
    if (PQstatus(connection) == CONNECTION_BAD) {
        gone_ = "the connection to the database was lost: " +
                (answer.error.empty() ? OneLine(PQerrorMessage(connection)) : answer.error);
        connection_.reset();
        return {nullptr, gone_, answer.sqlstate, {}};
    }
    return answer;
}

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

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string PercentDecoded(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && HexValue(text[i + 1]) >= 0 &&
            HexValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexValue(text[i + 1]) * 16 + HexValue(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

struct Span {
    std::size_t at = 0;
    std::size_t size = 0;
};

// Where a connection URI holds a password, as written: after the ':' of its user part, and as
// the value of a password or sslpassword parameter. Read as libpq reads a URI: the user part
// ends at the first '@' before any '/', and a parameter's name is percent-decoded.
std::vector<Span> PasswordSpans(std::string_view uri) {
    std::vector<Span> spans;
    if (!IsPostgresUri(uri)) return spans;
    const std::size_t start = uri.find("://") + 3;
    std::size_t rest = start;
    if (const std::size_t stop = uri.find_first_of("@/", start);
        stop != std::string_view::npos && uri[stop] == '@') {
        const std::size_t colon = uri.find(':', start);
        if (colon < stop && colon + 1 < stop) spans.push_back({colon + 1, stop - colon - 1});
        rest = stop;
    }
    const std::size_t query = uri.find('?', rest);
    if (query == std::string_view::npos) return spans;
    for (std::size_t at = query + 1; at <= uri.size();) {
        const std::size_t end = std::min(uri.find('&', at), uri.size());
        const std::string_view param = uri.substr(at, end - at);
        const std::size_t equals = param.find('=');
        if (equals != std::string_view::npos && equals + 1 < param.size()) {
            const std::string name = PercentDecoded(param.substr(0, equals));
            if (name == "password" || name == "sslpassword")
                spans.push_back({at + equals + 1, param.size() - equals - 1});
        }
        at = end + 1;
    }
    return spans;
}

constexpr std::string_view kMask = "***";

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
                            std::span<const std::vector<StoredRow>> pages) override;
    StoreStatus EndHarvest(HarvestId harvest, const HarvestEnd& end) override;
    StoreResult<std::vector<StoredRow>> Rows(HarvestId harvest) override;
    StoreResult<std::vector<HarvestSummary>> History(
        const std::optional<std::string>& keyword) override;
    StoreResult<std::vector<std::string>> Keywords() override;
    StoreResult<HarvestChanges> Changes(const std::string& keyword,
                                        std::optional<StoreClock::time_point> since) override;

  private:
    // What the database holds where the store would be.
    struct Found {
        bool absent = false;  // no schema of that name, or an empty one
        std::string foreign;  // why the schema is not a store of ours
        std::int64_t version = 0;
    };

    // libpq's own messages may quote the URI, or the part of it that it could not read.
    std::string Failure(std::string_view problem) const {
        return where_ + ": " + MaskedMessage(problem, uri_);
    }
    StoreResult<Found> Look();
    // Refuses what is not a store of ours or is a newer one; with a store, empty.
    std::optional<std::string> Refusal(const Found& found) const;
    StoreStatus Make();
    std::int64_t IdOfName(const StoredRow& row);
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

StoreResult<PostgresStore::Found> PostgresStore::Look() {
    using Outcome = StoreResult<Found>;
    Link::Answer schema = link_.Exec(R"sql(
SELECT n.oid IS NOT NULL,
       (SELECT count(*) FROM pg_class WHERE relnamespace = n.oid)
         + (SELECT count(*) FROM pg_proc WHERE pronamespace = n.oid),
       to_regclass('qelvanto.store_info') IS NOT NULL
FROM (SELECT (SELECT oid FROM pg_namespace WHERE nspname = 'qelvanto') AS oid) n
)sql");
    if (!schema.ok()) return Outcome::Fail(Failure(schema.error));
    const PGresult* r = schema.result.get();
    Found found;
    if (!BoolField(r, 0, 0) || IntField(r, 0, 1) == 0) {
        found.absent = true;
        return Outcome::Ok(found);
    }
    const std::string other = "not a harvest store (the schema qelvanto holds other tables)";
    if (!BoolField(r, 0, 2)) {
        found.foreign = other;
        return Outcome::Ok(found);
    }
    Link::Answer info = link_.Exec("SELECT application, version::bigint FROM qelvanto.store_info");
    // A table of that name with other columns is another program's.
    if (info.sqlstate == "42703" || info.sqlstate == "42846" || info.sqlstate == "42883") {
        found.foreign = other;
        return Outcome::Ok(found);
    }
    if (!info.ok()) return Outcome::Fail(Failure(info.error));
    r = info.result.get();
    if (PQntuples(r) != 1 || Field(r, 0, 0) != kApplication) {
        found.foreign = other;
        return Outcome::Ok(found);
    }
    found.version = IntField(r, 0, 1);
    return Outcome::Ok(found);
}

std::optional<std::string> PostgresStore::Refusal(const Found& found) const {
    if (!found.foreign.empty()) return Failure(found.foreign);
    if (found.version > kSchemaVersion) {
        return Failure("written by a newer version of Qelvanto (store version " +
                       std::to_string(found.version) + ", this version reads up to " +
                       std::to_string(kSchemaVersion) + ")");
    }
    // Version 1 is the first; no store holds an older one. A later version brings an older
    // store up to date in Make, under its lock.
    if (found.version < kSchemaVersion)
        return Failure("not a harvest store (store version " + std::to_string(found.version) + ")");
    return std::nullopt;
}

// Makes the store under a lock that every process making it takes, deciding again under it:
// two processes opening a new store at once make it once, and the second finds it made.
StoreStatus PostgresStore::Make() {
    Link::Answer begun = link_.Script("BEGIN");
    if (!begun.ok()) return {Failure(begun.error)};
    StoreStatus status = [&]() -> StoreStatus {
        Link::Answer locked =
            link_.Exec("SELECT pg_advisory_xact_lock($1)", Params().Int(kSchemaLock));
        if (!locked.ok()) return {Failure(locked.error)};
        auto found = Look();
        if (!found) return {std::move(found.error)};
        if (!found.value->absent) {
            if (auto refused = Refusal(*found.value)) return {std::move(*refused)};
            return {};
        }
        Link::Answer made =
            link_.Script(std::string(kSchema) + "INSERT INTO qelvanto.store_info VALUES ('" +
                         std::string(kApplication) + "', " + std::to_string(kSchemaVersion) + ");");
        if (!made.ok()) return {Failure(made.error)};
        made_ = true;
        return {};
    }();
    // Commits what was made, or takes back all that was begun; ends the lock either way.
    Link::Answer ended = link_.Script(status.ok() ? "COMMIT" : "ROLLBACK");
    if (status.ok() && !ended.ok()) {
        made_ = false;
        return {Failure(ended.error)};
    }
    return status;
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

    auto found = Look();
    if (!found) return {std::move(found.error)};
    if (found.value->absent) {
        if (opening == StoreOpening::kMustExist) return {Failure("no such store")};
        if (read_only) return {Failure("cannot be written (read-only)")};
        if (StoreStatus made = Make(); !made.ok()) return made;
    } else if (auto refused = Refusal(*found.value)) {
        return {std::move(*refused)};
    }
    if (opening == StoreOpening::kCreateWhenMissing) {
        if (read_only) return {Failure("cannot be written (read-only)")};
        Link::Answer can = link_.Exec(kCanRecord);
        if (!can.ok()) return {Failure(can.error)};
        if (!BoolField(can.result.get(), 0, 0))
            return {Failure("cannot be written (no permission to record)")};
    }
    Link::Answer prepared = link_.Script(std::string(kPrepare));
    if (!prepared.ok()) return {Failure(prepared.error)};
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
    Link::Answer begun = link_.ExecPrepared("begin_harvest", Params()
                                                                 .Text(start.keyword)
                                                                 .Text(start.search_base)
                                                                 .Text(start.minimum)
                                                                 .Int(Milliseconds(start.started)));
    if (!begun.ok()) return Outcome::Fail(Failure(begun.error));
    return Outcome::Ok(IntField(begun.result.get(), 0, 0));
}

std::int64_t PostgresStore::IdOfName(const StoredRow& row) {
    std::uint64_t probe = 0;
    if (!probes_.empty()) {
        if (const auto known = probes_.find(NameKey(row.group_number, row.name));
            known != probes_.end())
            probe = known->second;
    }
    return NameIdOf(sha256_, row.group_number, row.name, probe);
}

StoreStatus PostgresStore::RecordPages(HarvestId harvest,
                                       std::span<const std::vector<StoredRow>> pages) {
    ArrayValue sizes(kInt4Oid), first_numbers(kInt8Oid), digests(kByteaOid),
        group_numbers(kTextOid), names(kTextOid), item_ids(kTextOid), item_numbers(kInt8Oid);
    std::vector<const StoredRow*> sent;
    for (const std::vector<StoredRow>& rows : pages) {
        sizes.AddInt4(std::int32_t(rows.size()));
        const std::string digest = rows.empty() ? std::string() : PageDigest(rows);
        if (!rows.empty() && digest.empty()) return {Failure("cannot make the digest of a page")};
        digests.Add(digest);
        // The number of the page's first row, sent when every row's runs on from it by one.
        bool runs_on = !rows.empty();
        std::int64_t first = 0;
        for (std::size_t i = 0; i < rows.size(); ++i) {
            const StoredRow& row = rows[i];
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
        for (const std::vector<StoredRow>& rows : pages) {
            std::string packed;
            for (const StoredRow& row : rows) {
                const std::int64_t id = IdOfName(row);
                PutRow(packed, id, row.popularity);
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
    std::int64_t code = 0;
    switch (end.outcome) {
        case HarvestOutcome::kFinished:
            code = 1;
            break;
        case HarvestOutcome::kStopped:
            code = 2;
            break;
        case HarvestOutcome::kFailed:
            code = 3;
            break;
        case HarvestOutcome::kUnfinished:
            return {Failure("a harvest cannot end as unfinished")};
    }
    Params params;
    params.Int(Milliseconds(end.ended)).Int(code);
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

StoreResult<std::vector<StoredRow>> PostgresStore::Rows(HarvestId harvest) {
    using Outcome = StoreResult<std::vector<StoredRow>>;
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
    std::vector<StoredRow> rows;
    rows.reserve(packed.size());
    for (const auto& [name_id, popularity] : packed) {
        const auto name = names_.find(name_id);
        if (name == names_.end()) return Outcome::Fail(Failure("a page of the store is damaged"));
        rows.push_back({std::to_string(first_item + std::int64_t(rows.size())), name->second.second,
                        name->second.first, popularity});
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
        h.started = TimeOf(IntField(r, i, 4));
        if (!IsNull(r, i, 5)) h.ended = TimeOf(IntField(r, i, 5));
        switch (IntField(r, i, 6)) {
            case 1:
                h.outcome = HarvestOutcome::kFinished;
                break;
            case 2:
                h.outcome = HarvestOutcome::kStopped;
                break;
            case 3:
                h.outcome = HarvestOutcome::kFailed;
                break;
            default:
                h.outcome = HarvestOutcome::kUnfinished;
        }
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
        params.Int(Milliseconds(*since));
    else
        params.Null(kInt8Oid);
    Link::Answer found = link_.Exec(
        "WITH latest AS (SELECT h.id, h.query_id, h.started FROM qelvanto.harvest h "
        "JOIN qelvanto.query q ON q.id = h.query_id WHERE q.keyword = $1 AND h.outcome = 1 "
        "ORDER BY h.started DESC, h.id DESC LIMIT 1) "
        "SELECT l.id, (SELECT p.id FROM qelvanto.harvest p WHERE p.query_id = l.query_id "
        "AND p.outcome = 1 AND (p.started, p.id) < (l.started, l.id) AND ($2::bigint IS NULL "
        "OR p.started <= timestamptz 'epoch' + $2 * interval '1 millisecond') "
        "ORDER BY p.started DESC, p.id DESC LIMIT 1) FROM latest l",
        params);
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

bool IsPostgresUri(std::string_view where) {
    return where.starts_with("postgresql://") || where.starts_with("postgres://");
}

std::string MaskedUri(std::string_view where) {
    std::string masked;
    std::size_t from = 0;
    for (const Span& password : PasswordSpans(where)) {
        masked += where.substr(from, password.at - from);
        masked += kMask;
        from = password.at + password.size;
    }
    masked += where.substr(from);
    return masked;
}

std::string MaskedMessage(std::string_view message, std::string_view uri) {
    const std::vector<Span> passwords = PasswordSpans(uri);
    std::string masked(message);
    if (passwords.empty()) return masked;
    // The whole URI, as written and as a message of one line holds it.
    const auto replace_all = [&masked](const std::string& from, const std::string& to) {
        if (from.empty()) return;
        for (std::size_t at = 0; (at = masked.find(from, at)) != std::string::npos; at += to.size())
            masked.replace(at, from.size(), to);
    };
    replace_all(std::string(uri), MaskedUri(uri));
    replace_all(OneLine(uri), OneLine(MaskedUri(uri)));
    // A password alone, where it stands whole: libpq quotes the token of a URI that it cannot
    // percent-decode, which a password without a '%' never is. A password found inside a word,
    // or one that is a word of the message (a user name, a letter), stays, as any other
    // masking would spell it out.
    const auto token_byte = [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 ||
               std::string_view("%-._~").find(c) != std::string_view::npos;
    };
    for (const Span& span : passwords) {
        const std::string password = OneLine(uri.substr(span.at, span.size));
        if (password.find('%') == std::string::npos) continue;
        for (std::size_t at = 0; (at = masked.find(password, at)) != std::string::npos;) {
            const std::size_t end = at + password.size();
            if ((at > 0 && token_byte(masked[at - 1])) ||
                (end < masked.size() && token_byte(masked[end]))) {
                ++at;
                continue;
            }
            masked.replace(at, password.size(), kMask);
            at += kMask.size();
        }
    }
    return masked;
}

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

#include "store/postgres/schema.h"

#include <string_view>

namespace qelvanto::postgres {

namespace {

// The tables of the SQLite engine (sqlite/schema.cpp says what each keeps), in a schema of
// their own so that whatever else a shared database holds does not matter. Where they differ:
//   store_info   marks the schema as ours and holds its version (SQLite keeps both in its file
//                header). A newer program whose stores an older one may still read adds the
//                oldest version that can read it as a column oldest_reader, which this version
//                only reads.
//   harvest      times are timestamptz, to the millisecond as the SQLite texts are.
//   group_name   the id is not counted on by the database but derived from the group number
//                and name (the engine's NameIdOf), so a process packs a page before it sends it
//                and two processes that meet a new name at once give it the same id. An id
//                taken by another name already sends the name on to the next id of its
//                sequence; as rows are never changed, each name keeps one id for good without
//                an index on the texts, whose length the directory decides.
//   begin_harvest and record_pages do the work of BeginHarvest and RecordPages on the server,
//                so that each is one round trip and one transaction.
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

// The ladder: step n brings a store of version n to version n + 1, then marks it n + 1.
struct Step {
    std::int64_t from;
    // What the step changes in the tables; nothing when it only marks the version.
    std::string_view sql;
};
constexpr Step kSteps[] = {
    // The first stores of this engine held the tables of version 2, marked 1.
    {1, ""},
};
static_assert(std::size(kSteps) == kStoreSchemaVersion - 1, "a step for every version");

// The first version this engine marked its stores with.
constexpr std::int64_t kFirstVersion = 1;

}  // namespace

StoreResult<FoundStore> FindStore(Link& link) {
    using Outcome = StoreResult<FoundStore>;
    Link::Answer schema = link.Exec(R"sql(
SELECT n.oid IS NOT NULL,
       (SELECT count(*) FROM pg_class WHERE relnamespace = n.oid)
         + (SELECT count(*) FROM pg_proc WHERE pronamespace = n.oid),
       to_regclass('qelvanto.store_info') IS NOT NULL
FROM (SELECT (SELECT oid FROM pg_namespace WHERE nspname = 'qelvanto') AS oid) n
)sql");
    if (!schema.ok()) return Outcome::Fail(schema.error);
    const PGresult* r = schema.result.get();
    FoundStore found;
    if (!BoolField(r, 0, 0) || IntField(r, 0, 1) == 0) {
        found.absent = true;
        return Outcome::Ok(found);
    }
    const std::string other = "not a harvest store (the schema qelvanto holds other tables)";
    if (!BoolField(r, 0, 2)) {
        found.foreign = other;
        return Outcome::Ok(found);
    }
    Link::Answer info = link.Exec("SELECT application, version::bigint FROM qelvanto.store_info");
    // A table of that name with other columns is another program's.
    if (info.sqlstate == "42703" || info.sqlstate == "42846" || info.sqlstate == "42883") {
        found.foreign = other;
        return Outcome::Ok(found);
    }
    if (!info.ok()) return Outcome::Fail(info.error);
    r = info.result.get();
    if (PQntuples(r) != 1 || Field(r, 0, 0) != kApplication) {
        found.foreign = other;
        return Outcome::Ok(found);
    }
    found.version.version = IntField(r, 0, 1);
    if (found.version.version > kStoreSchemaVersion) {
        // Asked only where a newer program may have added the column.
        Link::Answer column = link.Exec(
            "SELECT count(*) FROM pg_attribute WHERE attrelid = 'qelvanto.store_info'::regclass "
            "AND attname = 'oldest_reader' AND NOT attisdropped");
        if (!column.ok()) return Outcome::Fail(column.error);
        if (IntField(column.result.get(), 0, 0) == 0) return Outcome::Ok(found);
        Link::Answer oldest = link.Exec("SELECT oldest_reader::bigint FROM qelvanto.store_info");
        if (!oldest.ok()) return Outcome::Fail(oldest.error);
        r = oldest.result.get();
        if (PQntuples(r) == 1 && !IsNull(r, 0, 0)) found.version.oldest_reader = IntField(r, 0, 0);
    }
    return Outcome::Ok(found);
}

std::optional<std::string> Refusal(const FoundStore& found) {
    if (!found.foreign.empty()) return found.foreign;
    if (auto newer = NewerStoreRefusal(found.version)) return newer;
    if (found.version.version < kFirstVersion)
        return "not a harvest store (store version " + std::to_string(found.version.version) + ")";
    return std::nullopt;
}

bool UsableAsItIs(std::int64_t version) {
    for (const Step& step : kSteps)
        if (step.from >= version && !step.sql.empty()) return false;
    return true;
}

// Decides again under a lock that every process making or upgrading the store takes: two
// processes opening a new store at once make it once, and the second finds it made.
StoreStatus MakeOrUpgrade(Link& link, bool& made) {
    made = false;
    Link::Answer begun = link.Script("BEGIN");
    if (!begun.ok()) return {begun.error};
    StoreStatus status = [&]() -> StoreStatus {
        Link::Answer locked =
            link.Exec("SELECT pg_advisory_xact_lock($1)", Params().Int(kSchemaLock));
        if (!locked.ok()) return {locked.error};
        auto found = FindStore(link);
        if (!found) return {std::move(found.error)};
        if (found.value->absent) {
            Link::Answer created = link.Script(
                std::string(kSchema) + "INSERT INTO qelvanto.store_info VALUES ('" +
                std::string(kApplication) + "', " + std::to_string(kStoreSchemaVersion) + ");");
            if (!created.ok()) return {created.error};
            made = true;
            return {};
        }
        if (auto refused = Refusal(*found.value)) return {std::move(*refused)};
        for (const Step& step : kSteps) {
            if (step.from < found.value->version.version) continue;
            Link::Answer stepped =
                link.Script(std::string(step.sql) + "UPDATE qelvanto.store_info SET version = " +
                            std::to_string(step.from + 1) + ";");
            if (!stepped.ok()) return {stepped.error};
        }
        return {};
    }();
    // Commits what was made, or takes back all that was begun; ends the lock either way.
    Link::Answer ended = link.Script(status.ok() ? "COMMIT" : "ROLLBACK");
    if (status.ok() && !ended.ok()) {
        made = false;
        return {ended.error};
    }
    return status;
}

StoreResult<bool> MayRecord(Link& link) {
    Link::Answer can = link.Exec(kCanRecord);
    if (!can.ok()) return StoreResult<bool>::Fail(can.error);
    return StoreResult<bool>::Ok(BoolField(can.result.get(), 0, 0));
}

StoreResult<bool> MayUpgrade(Link& link) {
    Link::Answer can = link.Exec("SELECT has_table_privilege('qelvanto.store_info', 'UPDATE')");
    if (!can.ok()) return StoreResult<bool>::Fail(can.error);
    return StoreResult<bool>::Ok(BoolField(can.result.get(), 0, 0));
}

StoreStatus PrepareRecording(Link& link) {
    Link::Answer prepared = link.Script(std::string(kPrepare));
    if (!prepared.ok()) return {prepared.error};
    return {};
}

}  // namespace qelvanto::postgres

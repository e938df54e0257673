#include "store/sqlite/schema.h"

#include <algorithm>
#include <span>
#include <string_view>
#include <vector>

#include "store/sqlite/harvest_tables.h"

namespace qelvanto::sqlite {

namespace {

// Marks the file as ours (PRAGMA application_id), so that another program's database with the
// same user_version is not taken for a store.
constexpr std::int32_t kApplicationId = 0x51454C56;  // "QELV"

// The tables, version 2.
//
//   query        what a harvest asks for: keyword, search base and minimum (as given).
//   harvest      one row per harvest of a query; seq counts the query's harvests from 1 in the
//                order they began. Times are UTC ISO 8601 texts with milliseconds
//                ("2026-12-13T14:07:00.000Z"), which sort as they read. outcome is NULL while
//                the harvest is unfinished, then a code of store_codes.h: 1 finished,
//                2 stopped, 3 failed (with reason). pages and rows count what was recorded
//                (pages is set again from the end record); first_item is the ID column of its
//                first row, from which the IDs of the others run on.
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
// The version is the file's user_version. A newer program whose stores an older one may still
// read keeps the oldest version that can read it in a table store_info(oldest_reader), which
// this version only reads.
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

StoreStatus Script(Database& db, const std::string& where, std::string_view sql) {
    if (std::string problem = db.RunScript(sql); !problem.empty()) return {where + ": " + problem};
    return {};
}

StoreStatus SetVersion(Database& db, const std::string& where, std::int64_t version) {
    if (!db.Run("PRAGMA user_version = " + std::to_string(version)))
        return {where + ": " + db.ErrorMessage()};
    return {};
}

// Version 1 kept a row per group and harvest:
//   harvest(id, keyword, search_base, minimum, started, ended, outcome, reason, pages),
//   group_name(id, group_number, name), harvest_row(harvest_id, position, item_id,
//   group_name_id, popularity).
// Its tables are renamed out of the way, version 2's made, every harvest written again in the
// new form with its id, and the old tables dropped. The rows go through the engine's writer of
// version 2; a step that changes what it writes gives this step a writer of version 2's form.
StoreStatus FromVersion1(Database& db, const std::string& where) {
    if (StoreStatus aside = Script(db, where, R"sql(
ALTER TABLE harvest RENAME TO harvest_v1;
ALTER TABLE group_name RENAME TO group_name_v1;
DROP INDEX harvest_by_query;
DROP INDEX harvest_by_start;
DROP INDEX group_name_by_number;
)sql");
        !aside.ok())
        return aside;
    if (StoreStatus made = Script(db, where, kSchema); !made.ok()) return made;
    HarvestTables tables(where, db);
    Statement harvests = db.Prepare(
        "SELECT id, keyword, search_base, minimum, started, ended, outcome, reason, pages "
        "FROM harvest_v1 ORDER BY id");
    Statement rows = db.Prepare(
        "SELECT r.item_id, n.name, n.group_number, r.popularity FROM harvest_row r "
        "JOIN group_name_v1 n ON n.id = r.group_name_id WHERE r.harvest_id = ? "
        "ORDER BY r.position");
    if (!harvests || !rows) return {tables.SqlFailure()};
    int rc;
    while ((rc = harvests.Step()) == SQLITE_ROW) {
        const HarvestId id = harvests.Int(0);
        const HarvestStart start{std::string(harvests.Text(1)),
                                 std::string(harvests.Text(2)),
                                 std::string(harvests.Text(3)),
                                 {}};
        const auto added = tables.AddHarvest(start, harvests.Text(4), id);
        if (!added) return {added.error};
        // Version 1 did not keep where its pages ended; pages of 20 rows pack as well.
        rows.Reset();
        if (!rows.Bind({id})) return {tables.SqlFailure()};
        std::vector<GroupRow> page;
        int row_rc;
        while ((row_rc = rows.Step()) == SQLITE_ROW) {
            page.push_back({std::string(rows.Text(0)), std::string(rows.Text(1)),
                            std::string(rows.Text(2)), std::to_string(rows.Int(3))});
            if (page.size() == 20) {
                if (StoreStatus status = tables.AddPages(id, std::span(&page, 1)); !status.ok())
                    return status;
                page.clear();
            }
        }
        if (row_rc != SQLITE_DONE) return {tables.SqlFailure()};
        if (!page.empty()) {
            if (StoreStatus status = tables.AddPages(id, std::span(&page, 1)); !status.ok())
                return status;
        }
        if (!db.Run("UPDATE harvest SET ended = ?, outcome = ?, reason = ?, pages = ? WHERE id = ?",
                    {harvests.TextOrNull(5), harvests.IntOrNull(6), harvests.TextOrNull(7),
                     harvests.Int(8), id}))
            return {tables.SqlFailure()};
    }
    if (rc != SQLITE_DONE) return {tables.SqlFailure()};
    return Script(db, where, R"sql(
DROP TABLE harvest_row;
DROP TABLE group_name_v1;
DROP TABLE harvest_v1;
)sql");
}

// The ladder: step n brings a store of version n to version n + 1.
struct Step {
    std::int64_t from;
    StoreStatus (*run)(Database& db, const std::string& where);
};
constexpr Step kSteps[] = {
    {1, FromVersion1},
};
static_assert(std::size(kSteps) == kStoreSchemaVersion - 1, "a step for every version");

}  // namespace

std::optional<FoundStore> FindStore(Database& db) {
    const auto version = db.QueryInt("PRAGMA user_version");
    if (!version) return std::nullopt;
    const auto application = db.QueryInt("PRAGMA application_id");
    const auto objects = db.QueryInt("SELECT count(*) FROM sqlite_master");
    if (!application || !objects) return std::nullopt;
    FoundStore found;
    if (*version == 0 && *application == 0 && *objects == 0) return found;
    if (*application != kApplicationId) {
        found.kind = FoundStore::Kind::kForeign;
        return found;
    }
    found.kind = FoundStore::Kind::kOurs;
    found.version.version = *version;
    if (*version > kStoreSchemaVersion) {
        const auto info =
            db.QueryInt("SELECT count(*) FROM sqlite_master WHERE name = 'store_info'");
        if (!info) return std::nullopt;
        if (*info > 0) {
            const auto oldest = db.QueryInt("SELECT oldest_reader FROM store_info");
            if (!oldest) return std::nullopt;
            found.version.oldest_reader = *oldest;
        }
    }
    return found;
}

StoreStatus MakeSchema(Database& db, const std::string& where) {
    if (StoreStatus made = Script(db, where, kSchema); !made.ok()) return made;
    if (!db.Run("PRAGMA application_id = " + std::to_string(kApplicationId)))
        return {where + ": " + db.ErrorMessage()};
    return SetVersion(db, where, kStoreSchemaVersion);
}

StoreStatus UpgradeSchema(Database& db, const std::string& where, std::int64_t version) {
    // The first version marked its stores 1; a store of ours marked lower is taken for one.
    for (const Step& step : kSteps) {
        if (step.from < std::max<std::int64_t>(version, 1)) continue;
        if (StoreStatus status = step.run(db, where); !status.ok()) return status;
        if (StoreStatus status = SetVersion(db, where, step.from + 1); !status.ok()) return status;
    }
    return {};
}

}  // namespace qelvanto::sqlite

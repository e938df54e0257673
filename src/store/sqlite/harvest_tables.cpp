/*
 * Writes a harvest and its pages into the current schema and reads names back, through statements
 * kept on the shared connection. AddHarvest makes the query row when missing and numbers the
 * harvest one past the query's highest seq. AddPages reads where the harvest stands, then for each
 * page either extends the previous seq's matching page_run by digest or packs a new run from name
 * ids. Item ids that break the first item's numbering go to odd_item. NameId and NameOf go through
 * bounded caches that Forget clears.
 */
#include "store/sqlite/harvest_tables.h"

#include "store/page_pack.h"

namespace qelvanto::sqlite {

StoreResult<HarvestId> HarvestTables::AddHarvest(const HarvestStart& start,
                                                 std::string_view started,
                                                 std::optional<HarvestId> id) {
    using Result = StoreResult<HarvestId>;
    // OR IGNORE leaves an existing query row in place, so the harvest insert below can find it by
    // its three fields.
    if (!db_.Run("INSERT OR IGNORE INTO query(keyword, search_base, minimum) VALUES(?, ?, ?)",
                 {start.keyword, start.search_base, start.minimum}))
        return Result::Fail(SqlFailure());
    // A null id lets SQLite choose the rowid.
    const Value harvest_id = id ? Value(*id) : Value();
    // seq is one more than the query's highest, 1 for its first harvest; if the SELECT finds no
    // query row, nothing is inserted and Changes() is 0, a failure.
    if (!db_.Run(
            "INSERT INTO harvest(id, query_id, seq, started) "
            "SELECT ?1, q.id, coalesce((SELECT max(seq) FROM harvest WHERE query_id = q.id), 0) "
            "+ 1, ?2 FROM query q WHERE keyword = ?3 AND search_base = ?4 AND minimum = ?5",
            {harvest_id, started, start.keyword, start.search_base, start.minimum}) ||
        db_.Changes() != 1)
        return Result::Fail(SqlFailure());
    // Without a given id this is the rowid SQLite chose; with one, that id itself.
    return Result::Ok(db_.LastInsertRowid());
}

StoreStatus HarvestTables::AddPages(HarvestId harvest,
                                    std::span<const std::vector<GroupRow>> pages) {
    Statement* find = db_.Cached(
        "SELECT query_id, seq, pages, rows, first_item FROM harvest WHERE id = ?", {harvest});
    if (!find) return {SqlFailure()};
    const int found = find->Step();
    if (found == SQLITE_DONE) return {Failure("no harvest " + std::to_string(harvest))};
    if (found != SQLITE_ROW) return {SqlFailure()};
    const std::int64_t query = find->Int(0);
    const std::int64_t seq = find->Int(1);
    // pages and rows are where earlier calls left off, so pages sent across several calls keep
    // their numbering.
    std::int64_t page = find->Int(2);
    std::int64_t position = find->Int(3);
    std::optional<std::int64_t> first_item;
    if (!find->IsNull(4)) first_item = find->Int(4);
    // Reset releases the cached statement before the other cached statements run on the
    // connection.
    find->Reset();

    for (const std::vector<GroupRow>& rows : pages) {
        // An empty page stores nothing but still takes a page number below.
        if (!rows.empty()) {
            const std::string digest = PageDigest(rows);
            if (digest.empty()) return {Failure("cannot make the digest of a page")};
            // The same page of the harvest before, found as it is now, holds on: one statement
            // for a page that did not change.
            Statement* extend = db_.Cached(
                "UPDATE page_run SET until_seq = ?2 WHERE query_id = ?1 "
                "AND until_seq = ?2 - 1 AND page = ?3 AND digest = ?4",
                {query, seq, page, Blob{digest}});
            if (!extend || extend->Step() != SQLITE_DONE) return {SqlFailure()};
            // No run extended means the page is new or differs from the previous harvest's, so a
            // fresh run starts at this seq.
            if (db_.Changes() == 0) {
                std::string packed;
                for (const GroupRow& row : rows) {
                    const auto name_id = NameId(row.group_number, row.name);
                    if (!name_id) return {SqlFailure()};
                    PutRow(packed, *name_id, StoredPopularity(row.popularity));
                }
                Statement* add = db_.Cached(
                    "INSERT INTO page_run(query_id, until_seq, page, since_seq, digest, "
                    "rows) VALUES(?1, ?2, ?3, ?2, ?4, ?5)",
                    {query, seq, page, Blob{digest}, Blob{packed}});
                if (!add || add->Step() != SQLITE_DONE) return {SqlFailure()};
            }

            // IDs that do not run on from the first are kept apart.
            if (!first_item) {
                // Set from the first nonempty page whose first row has an item number, offset by
                // its position: item 1005 at position 5 gives 1000.
                if (const auto number = ItemNumber(rows.front().id))
                    first_item = *number - position;
            }
            for (std::size_t i = 0; i < rows.size(); ++i) {
                const std::int64_t at = position + std::int64_t(i);
                const auto number = ItemNumber(rows[i].id);
                // A row whose number equals first_item plus its position is implied and not
                // stored: with first_item 1000, item 1012 at position 12 is skipped.
                if (first_item && number && *number == *first_item + at) continue;
                Statement* odd = db_.Cached(
                    "INSERT INTO odd_item(harvest_id, position, item_id) VALUES(?, ?, ?)",
                    {harvest, at, std::string_view(rows[i].id)});
                if (!odd || odd->Step() != SQLITE_DONE) return {SqlFailure()};
            }
        }
        // page and position advance for empty pages too.
        ++page;
        position += std::int64_t(rows.size());
    }
    // The counters are written back so the next AddPages call for this harvest resumes from them.
    Statement* count =
        db_.Cached("UPDATE harvest SET pages = ?2, rows = ?3, first_item = ?4 WHERE id = ?1",
                   {harvest, page, position, first_item ? Value(*first_item) : Value()});
    if (!count || count->Step() != SQLITE_DONE) return {SqlFailure()};
    return {};
}

std::optional<std::int64_t> HarvestTables::NameId(std::string_view group_number,
                                                  std::string_view name) {
    std::string key = NameKey(group_number, name);
    // A name found in the cache costs no statement.
    if (const std::int64_t* known = name_ids_.Find(key)) return *known;
    // Added when new (one look-up), else found.
    Statement* add =
        db_.Cached("INSERT INTO group_name(group_number, name) VALUES(?, ?) ON CONFLICT DO NOTHING",
                   {group_number, name});
    if (!add || add->Step() != SQLITE_DONE) return std::nullopt;
    std::int64_t id = 0;
    // One changed row means the insert made the name; otherwise the conflict kept the existing row
    // and its id is looked up.
    if (db_.Changes() == 1) {
        id = db_.LastInsertRowid();
    } else {
        Statement* find = db_.Cached(
            "SELECT id FROM group_name WHERE group_number = ? AND name = ?", {group_number, name});
        if (!find || find->Step() != SQLITE_ROW) return std::nullopt;
        id = find->Int(0);
        find->Reset();
    }
    // Only a known id is cached, so a failed look-up leaves nothing behind.
    name_ids_.Add(std::move(key), id);
    return id;
}

const std::pair<std::string, std::string>* HarvestTables::NameOf(std::int64_t id) {
    if (const auto* known = names_.Find(id)) return known;
    Statement* find = db_.Cached("SELECT group_number, name FROM group_name WHERE id = ?", {id});
    if (!find || find->Step() != SQLITE_ROW) return nullptr;
    // The text views are copied into strings before Reset invalidates them.
    const auto& name =
        names_.Add(id, std::pair{std::string(find->Text(0)), std::string(find->Text(1))});
    find->Reset();
    return &name;
}

}  // namespace qelvanto::sqlite

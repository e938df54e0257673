#pragma once

// The rows of harvests in an SQLite store of the current version, on one connection: a new
// harvest, its pages (a page found as the harvest before found it carries that page's run on;
// names are stored once), and the names read back. Used by the engine and by the step of the
// schema's ladder that rewrites the rows of version 1.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "store/bounded_cache.h"
#include "store/harvest_store.h"
#include "store/sqlite/database.h"

namespace qelvanto::sqlite {

class HarvestTables {
  public:
    // Messages name the store `where`; `db` is the connection, which the caller may replace
    // with another one to the same store.
    HarvestTables(const std::string& where, Database& db) : where_(where), db_(db) {}

    // A harvest of `start`'s query, with the time `started` as kept, the next of its query;
    // `id` when given (a harvest rewritten from an older version keeps its id).
    StoreResult<HarvestId> AddHarvest(const HarvestStart& start, std::string_view started,
                                      std::optional<HarvestId> id);
    // Whole pages in order, their harvest told where it stands after them.
    StoreStatus AddPages(HarvestId harvest, std::span<const std::vector<GroupRow>> pages);
    // The group number and name of an id, or null.
    const std::pair<std::string, std::string>* NameOf(std::int64_t id);
    // Forgets the names met: after a rollback, which may take back ids added in it.
    void Forget() {
        name_ids_.Clear();
        names_.Clear();
    }

    std::string Failure(std::string_view problem) const {
        return where_ + ": " + std::string(problem);
    }
    std::string SqlFailure() const { return Failure(db_.ErrorMessage()); }

  private:
    // The id of a group number with a name, added when new.
    std::optional<std::int64_t> NameId(std::string_view group_number, std::string_view name);

    // How many names each way a connection keeps at most: about 2 MB. A name found again among
    // them costs no statement; the others cost one or two, as for a name met the first time.
    static constexpr std::size_t kNamesKept = std::size_t{1} << 14;

    const std::string& where_;
    Database& db_;
    // Names met lately, both ways: an id stands for its pair for good, so what is kept holds
    // until it is forgotten to keep the memory of a long batch bounded.
    BoundedCache<std::string, std::int64_t> name_ids_{kNamesKept};
    BoundedCache<std::int64_t, std::pair<std::string, std::string>> names_{kNamesKept};
};

}  // namespace qelvanto::sqlite

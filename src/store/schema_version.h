#pragma once

// The version of the store's tables, one number on both engines: version N means the same
// tables in an SQLite file and in a PostgreSQL schema. Each engine keeps it where it keeps such
// things (SQLite in the file's user_version, PostgreSQL in store_info) and brings an older store
// up to date step by step (its schema file's ladder), under the lock that its opening takes.
//
//   1  SQLite: a row per group and harvest (harvest, group_name, harvest_row).
//   2  query, harvest, group_name, page_run, odd_item: a page kept once while later harvests
//      find it as it was. The PostgreSQL engine began here, marking it 1; it marks it 2 now.

#include <cstdint>
#include <optional>
#include <string>

namespace qelvanto {

inline constexpr std::int64_t kStoreSchemaVersion = 2;

// A store keeps the oldest version that can still read it only where a newer program wrote
// a store that older ones may read; where it keeps none, nothing older than its version can.
// This version writes no store that an older one could read, so it keeps none.
struct StoreVersion {
    std::int64_t version = 0;
    std::optional<std::int64_t> oldest_reader;
};

// Why this version cannot read a store of `found`, in the words the user sees; nothing when it
// can.
std::optional<std::string> NewerStoreRefusal(const StoreVersion& found);

}  // namespace qelvanto

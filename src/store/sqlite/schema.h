#pragma once

// The tables of an SQLite store, their version and the ladder that brings an older store up to
// date. Works on a connection; knows nothing of the engine that uses it.

#include <cstdint>
#include <optional>
#include <string>

#include "store/harvest_store.h"
#include "store/schema_version.h"
#include "store/sqlite/database.h"

namespace qelvanto::sqlite {

// What a database holds, read without writing anything.
struct FoundStore {
    enum class Kind {
        kEmpty,    // nothing at all: a store may be made in it
        kForeign,  // another program's database
        kOurs,
    };
    Kind kind = Kind::kEmpty;
    StoreVersion version;
};

// Nothing when the database cannot be read; its error code and message say why.
std::optional<FoundStore> FindStore(Database& db);

// The tables of the current version, in an empty database, marked as ours and with the
// version. Inside the caller's write transaction.
StoreStatus MakeSchema(Database& db, const std::string& where);

// Brings a store of an older version up to the current one, one step of the ladder after the
// other, each marking the version it reached. Inside the caller's write transaction, so that a
// store is brought up to date whole or not at all. Messages name the store `where`.
StoreStatus UpgradeSchema(Database& db, const std::string& where, std::int64_t version);

}  // namespace qelvanto::sqlite

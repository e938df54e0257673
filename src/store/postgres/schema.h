#pragma once

// The PostgreSQL store's schema: its tables and functions, their version and the ladder that
// brings an older store up to date, and the statements that recording prepares. Works on a
// connection; messages are the database's or ours, without the store's name.

#include <cstdint>
#include <optional>
#include <string>

#include "store/harvest_store.h"
#include "store/postgres/link.h"
#include "store/schema_version.h"

namespace qelvanto::postgres {

// What the database holds where the store would be.
struct FoundStore {
    bool absent = false;  // no schema of that name, or an empty one
    std::string foreign;  // why the schema is not a store of ours
    StoreVersion version;
};
StoreResult<FoundStore> FindStore(Link& link);

// Why this version does not take what was found, or nothing when it is a store it reads: a
// store of an older version too, which MakeOrUpgrade brings up to date.
std::optional<std::string> Refusal(const FoundStore& found);

// Whether a store of an older `version` can be read and recorded into as it stands: every step
// of the ladder from it only marks the version.
bool UsableAsItIs(std::int64_t version);

// Makes the store when it is absent, or brings an older one up to date step by step, in one
// transaction under a lock that every process doing either takes, deciding again under it.
// `made` tells that this call made it.
StoreStatus MakeOrUpgrade(Link& link, bool& made);

// Whether the role may record: the tables' privileges, the schema and the functions.
StoreResult<bool> MayRecord(Link& link);
// Whether the role may mark the store's version.
StoreResult<bool> MayUpgrade(Link& link);

// Prepares the statements of recording on the connection: begin_harvest(keyword, search
// base, minimum, started ms), record_pages (as the function of that name) and
// end_harvest(ended ms, outcome, reason, pages, harvest).
StoreStatus PrepareRecording(Link& link);

}  // namespace qelvanto::postgres

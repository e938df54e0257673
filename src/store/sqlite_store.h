#pragma once

// The embedded engine of the harvest store: one SQLite file.

#include <memory>
#include <string>

#include "store/harvest_store.h"

namespace qelvanto {

// Opens the store in `path`, creating it when missing (if asked to) and bringing an older
// store up to date. A file that is not a store of ours, a store written by a newer version and
// a file that cannot be written are refused, with a message naming the file, and left as they
// were.
StoreResult<std::unique_ptr<HarvestStore>> OpenSqliteStore(
    const std::string& path, StoreOpening opening = StoreOpening::kCreateWhenMissing);

}  // namespace qelvanto

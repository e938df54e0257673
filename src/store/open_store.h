#pragma once

// Opens a harvest store of either engine, chosen by how the store is named.

#include <chrono>
#include <memory>
#include <string>

#include "store/harvest_store.h"
#include "web/fetch_types.h"

namespace qelvanto {

// `where` is a PostgreSQL connection URI (postgresql://… or postgres://…: the PostgreSQL
// engine, no wait on the database longer than `time_limit`) or else the path of an SQLite
// file. Messages name the store with its password masked (MaskedUri).
StoreResult<std::unique_ptr<HarvestStore>> OpenHarvestStore(
    const std::string& where, StoreOpening opening = StoreOpening::kCreateWhenMissing,
    std::chrono::milliseconds time_limit = kDefaultFetchTimeLimit);

// How messages name the store `where`: a file by its path, a PostgreSQL connection URI with its
// password masked.
std::string ShownStoreName(const std::string& where);

}  // namespace qelvanto

#pragma once

// Opens a harvest store of either engine, chosen by how the store is named: the default
// store's place, a store to record into and one to read.

#include <chrono>
#include <memory>
#include <string>

#include "store/harvest_store.h"
#include "text/time_limit.h"

namespace qelvanto {

// `where` is a PostgreSQL connection URI (postgresql://… or postgres://…: the PostgreSQL
// engine, no wait on the database longer than `time_limit`) or else the path of an SQLite
// file. Messages name the store with its password masked (MaskedUri).
StoreResult<std::unique_ptr<HarvestStore>> OpenHarvestStore(
    const std::string& where, StoreOpening opening = StoreOpening::kCreateWhenMissing,
    std::chrono::milliseconds time_limit = kDefaultTimeLimit);

// Where `--store default` records: $XDG_DATA_HOME/qelvanto/harvests.sqlite, or
// ~/.local/share/qelvanto/harvests.sqlite when XDG_DATA_HOME is not set.
std::string DefaultStorePath();

// Opens the store that harvests are recorded into, made when missing: the default store with
// the folders above it, any other store in a folder that is there. A store that cannot be ours
// is refused, with a message naming the file, and left as it was.
StoreResult<std::unique_ptr<HarvestStore>> OpenStoreForRecording(const std::string& path);

// Opens the store a report reads, which must exist: a mistyped name must not leave a new
// empty store behind.
StoreResult<std::unique_ptr<HarvestStore>> OpenStoreToRead(const std::string& where);

// How messages name the store `where`: a file by its path, a PostgreSQL connection URI with its
// password masked.
std::string ShownStoreName(const std::string& where);

}  // namespace qelvanto

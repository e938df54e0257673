#pragma once

// The shared engine of the harvest store: a PostgreSQL database, reached through libpq, into
// which many processes on many machines record at once.

#include <chrono>
#include <memory>
#include <string>

#include "store/harvest_store.h"
#include "store/postgres/uri_mask.h"  // IsPostgresUri, MaskedUri, MaskedMessage
#include "text/time_limit.h"

namespace qelvanto {

// Opens the store in the database that `uri` names (a libpq connection URI), making it there
// when missing (if asked to) in the schema `qelvanto` of its own. A database whose schema of
// that name holds other tables, a store written by a newer version, a database with another
// encoding than UTF-8 and, to record into, a database or role that cannot write are refused
// with a message that names the database (password masked), and left as they were.
//
// No wait on the database lasts longer than `time_limit`, neither here nor in any call of the
// store: a database that does not answer in time, or whose connection is lost, fails the call,
// and every call after it until Reopen connects again (HarvestStore::Reopen). A wait for a lock
// held elsewhere is told as TellLockWaits asks.
StoreResult<std::unique_ptr<HarvestStore>> OpenPostgresStore(
    const std::string& uri, StoreOpening opening = StoreOpening::kCreateWhenMissing,
    std::chrono::milliseconds time_limit = kDefaultTimeLimit);

}  // namespace qelvanto

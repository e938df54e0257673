#pragma once

// The shared engine of the harvest store: a PostgreSQL database, reached through libpq, into
// which many processes on many machines record at once.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "store/harvest_store.h"
#include "web/fetch_types.h"

namespace qelvanto {

// True when `where` is a libpq connection URI (postgresql://… or postgres://…) rather than the
// path of a store file.
bool IsPostgresUri(std::string_view where);

// `where` as it may be shown: the password of a connection URI (in its user part, or as the
// password or sslpassword parameter of its query) replaced by "***". Anything else comes back
// unchanged.
std::string MaskedUri(std::string_view where);

// What libpq or the server said about the connection URI `uri`, as it may be shown: the URI,
// wherever the message quotes it whole, as MaskedUri shows it, and a password of the URI that
// stands alone in the message as it was written (libpq quotes a part of a URI that it cannot
// percent-decode) as "***". Nothing else changes: a password that is a word of the message, or
// a part of one, stays, since hiding it there would spell it out.
std::string MaskedMessage(std::string_view message, std::string_view uri);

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
    std::chrono::milliseconds time_limit = kDefaultFetchTimeLimit);

}  // namespace qelvanto

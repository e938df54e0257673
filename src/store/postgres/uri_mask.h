#pragma once

// Connection URIs of the PostgreSQL engine, and how they are shown without their password.

#include <string>
#include <string_view>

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

}  // namespace qelvanto

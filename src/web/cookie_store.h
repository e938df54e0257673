#pragma once

// The bounds of the process-wide cookie store that every exchange shares.

#include <cstddef>
#include <string_view>

namespace qelvanto {

// The store never holds more than kMaxStoredCookies cookies in all; when it would, it keeps the
// newest kStoredCookiesKept, those of the hosts that set cookies most recently. (RFC 6265 asks
// a client to be able to keep at least 3,000.)
inline constexpr std::size_t kMaxStoredCookies = 3600;
inline constexpr std::size_t kStoredCookiesKept = 3000;

// How many cookies the store holds, for `host` or, when it is empty, in all. Walks the whole
// store: for tests and benchmarks, never on the way of a request.
std::size_t StoredCookieCount(std::string_view host = {});

}  // namespace qelvanto

#pragma once

// The wait that a response's Retry-After value asks for.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string_view>

namespace qelvanto::web {

// The longest wait a delay in seconds is read as; larger numbers are held there.
inline constexpr std::chrono::seconds kLongestRetryAfter{std::int64_t{1} << 31};

// How long the value of a Retry-After header line asks to wait, reckoned from `now`: a delay
// in seconds (digits only), or an HTTP date as libcurl reads dates (IMF-fixdate, the obsolete
// RFC 850 and asctime forms, and the looser forms of them that servers write, in any letter
// case, with another zone or none), a date already past asking for no wait. Nothing for any
// other value, such as a negative number, a word or an empty value: the caller then waits as
// it would without one. Blanks around the value do not count.
std::optional<std::chrono::seconds> ParseRetryAfter(std::string_view value,
                                                    std::chrono::system_clock::time_point now);

}  // namespace qelvanto::web

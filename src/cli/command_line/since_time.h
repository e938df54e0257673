#pragma once

// The time that --since names.

#include <optional>
#include <string_view>

#include "store/harvest_store.h"

namespace qelvanto {

// The time that --since DATE means: the last moment of what DATE names in UTC, so that all of
// it is included: of the day YYYY-MM-DD, of the minute YYYY-MM-DDTHH:MMZ, of the second
// YYYY-MM-DDTHH:MM:SSZ (as --history shows a start). A DATE outside the years the clock holds
// gives its first or last moment. Nothing when DATE is none of these.
std::optional<StoreClock::time_point> SinceTime(std::string_view date);

}  // namespace qelvanto

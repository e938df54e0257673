#pragma once

// How both engines keep what is not a table of their own: a harvest's outcome as a number, and
// times, either as the instant's milliseconds or as a UTC text that sorts as it reads.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "store/harvest_store.h"

namespace qelvanto {

// The numbers a store keeps for how a harvest ended; NULL stands for unfinished.
inline constexpr int kStoredFinished = 1;
inline constexpr int kStoredStopped = 2;
inline constexpr int kStoredFailed = 3;

// The number kept for `outcome`; none for kUnfinished, which is kept as NULL.
std::optional<int> StoredOutcome(HarvestOutcome outcome);
// The outcome a kept number stands for; any other number (and NULL, read as 0) is unfinished.
HarvestOutcome OutcomeOfStored(std::int64_t code);
// The number of a finished harvest as SQL text, for the reads that compare finished harvests.
std::string FinishedInSql();

enum class TimePrecision { kSeconds, kMilliseconds };

// A time in UTC: "2024-05-01T21:30:00Z" to the second, "2024-05-01T21:30:00.000Z" to the
// millisecond (how the SQLite engine keeps times: the texts sort as they read).
std::string FormatStoreTime(StoreClock::time_point time,
                            TimePrecision precision = TimePrecision::kSeconds);
// Reads what FormatStoreTime wrote to the millisecond.
StoreClock::time_point ParseStoreTime(std::string_view text);

// The instant as milliseconds since 1970 (floored), as the PostgreSQL engine sends times, and
// back.
std::int64_t EpochMilliseconds(StoreClock::time_point time);
StoreClock::time_point TimeOfEpochMilliseconds(std::int64_t ms);

}  // namespace qelvanto

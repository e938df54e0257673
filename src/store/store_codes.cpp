/*
 * Converts a harvest's outcome to and from the small number a store keeps, and store times to and
 * from UTC text and epoch milliseconds. The pairs are meant to round-trip: StoredOutcome then
 * OutcomeOfStored gives back each ended outcome, FormatStoreTime at millisecond precision is read
 * back by ParseStoreTime, and EpochMilliseconds is undone by TimeOfEpochMilliseconds down to the
 * millisecond.
 */
#include "store/store_codes.h"

#include <chrono>
#include <cstdio>

namespace qelvanto {

std::optional<int> StoredOutcome(HarvestOutcome outcome) {
    switch (outcome) {
        case HarvestOutcome::kFinished:
            return kStoredFinished;
        case HarvestOutcome::kStopped:
            return kStoredStopped;
        case HarvestOutcome::kFailed:
            return kStoredFailed;
        case HarvestOutcome::kUnfinished:
            // kUnfinished has no number and falls through to the empty result, which the caller
            // keeps as NULL.
            break;
    }
    return std::nullopt;
}

HarvestOutcome OutcomeOfStored(std::int64_t code) {
    switch (code) {
        case kStoredFinished:
            return HarvestOutcome::kFinished;
        case kStoredStopped:
            return HarvestOutcome::kStopped;
        case kStoredFailed:
            return HarvestOutcome::kFailed;
        default:
            return HarvestOutcome::kUnfinished;
    }
}

std::string FinishedInSql() { return std::to_string(kStoredFinished); }

std::string FormatStoreTime(StoreClock::time_point time, TimePrecision precision) {
    using namespace std::chrono;
    // Flooring rather than truncating keeps the time of day non-negative before 1970:
    // 1969-12-31T23:00 floors to day -1 with 23 hours left over.
    const auto ms = floor<milliseconds>(time);
    const auto day = floor<days>(ms);
    const year_month_day date{day};
    const hh_mm_ss clock{ms - day};
    char text[40];
    const int length =
        std::snprintf(text, sizeof text, "%04d-%02u-%02uT%02d:%02d:%02d", int(date.year()),
                      unsigned(date.month()), unsigned(date.day()), int(clock.hours().count()),
                      int(clock.minutes().count()), int(clock.seconds().count()));
    std::string formatted(text, std::size_t(length));
    if (precision == TimePrecision::kMilliseconds) {
        // The remainder was taken in milliseconds, so the subseconds run from 0 to 999 and fill
        // exactly three digits.
        std::snprintf(text, sizeof text, ".%03d", int(clock.subseconds().count()));
        formatted += text;
    }
    return formatted + 'Z';
}

StoreClock::time_point ParseStoreTime(std::string_view text) {
    using namespace std::chrono;
    int y = 1970;
    unsigned mo = 1, d = 1;
    int h = 0, mi = 0, s = 0, ms = 0;
    // sscanf stops at the first text that does not match and leaves the later fields at their
    // defaults. A to-the-second text has 'Z' where '.' is expected, so the milliseconds stay 0.
    std::sscanf(std::string(text).c_str(), "%d-%u-%uT%d:%d:%d.%dZ", &y, &mo, &d, &h, &mi, &s, &ms);
    const sys_days day{year{y} / month{mo} / std::chrono::day{d}};
    return time_point_cast<StoreClock::duration>(day + hours{h} + minutes{mi} + seconds{s} +
                                                 milliseconds{ms});
}

std::int64_t EpochMilliseconds(StoreClock::time_point time) {
    // Flooring sends a time half a millisecond before 1970 to -1, not 0.
    return std::chrono::floor<std::chrono::milliseconds>(time).time_since_epoch().count();
}

StoreClock::time_point TimeOfEpochMilliseconds(std::int64_t ms) {
    return StoreClock::time_point{
        std::chrono::duration_cast<StoreClock::duration>(std::chrono::milliseconds{ms})};
}

}  // namespace qelvanto

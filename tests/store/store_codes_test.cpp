/*
 * Checks how harvest outcomes and times are encoded for a store file. Each outcome maps to the
 * integer a store holds and reads back from it. Each time point writes as millisecond text and as
 * epoch milliseconds, and both read back to the same point.
 */
#include "store/store_codes.h"

#include <chrono>

#include <gtest/gtest.h>

namespace qelvanto {
namespace {

using namespace std::chrono_literals;

// The numbers are what stores on disk hold: they never change meaning.
TEST(StoredOutcome, KeepsEachOutcomeAsTheNumberStoresHoldAndReadsItBack) {
    // kUnfinished has no stored code. Reading 0, which the loop passes through value_or, gives
    // kUnfinished, and so does an unknown code such as 4.
    const struct {
        HarvestOutcome outcome;
        std::optional<int> code;
    } cases[] = {
        {HarvestOutcome::kFinished, 1},
        {HarvestOutcome::kStopped, 2},
        {HarvestOutcome::kFailed, 3},
        {HarvestOutcome::kUnfinished, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(StoredOutcome(c.outcome), c.code) << int(c.outcome);
        EXPECT_EQ(OutcomeOfStored(c.code.value_or(0)), c.outcome) << int(c.outcome);
    }
    EXPECT_EQ(OutcomeOfStored(4), HarvestOutcome::kUnfinished);
    // FinishedInSql gives the code of kFinished as SQL text, so queries pick finished harvests by
    // the same number 1 that StoredOutcome writes.
    EXPECT_EQ(FinishedInSql(), "1");
}

TEST(StoreTime, WritesMillisecondsThatSortAsTheyReadAndReadsThemBack) {
    const StoreClock::time_point may1 = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1};
    // The last case is one millisecond before the clock's epoch, so formatting must floor negative
    // times rather than truncate them toward zero.
    const struct {
        StoreClock::time_point time;
        const char* text;
    } cases[] = {
        {may1, "2024-05-01T00:00:00.000Z"},
        {may1 + 21h + 30min + 7s + 42ms, "2024-05-01T21:30:07.042Z"},
        {may1 - 1ms, "2024-04-30T23:59:59.999Z"},
        {StoreClock::time_point{} - 1ms, "1969-12-31T23:59:59.999Z"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FormatStoreTime(c.time, TimePrecision::kMilliseconds), c.text);
        EXPECT_EQ(ParseStoreTime(c.text), c.time) << c.text;
        EXPECT_EQ(TimeOfEpochMilliseconds(EpochMilliseconds(c.time)), c.time) << c.text;
    }
    // Below a millisecond is dropped, downwards, by both encodings.
    EXPECT_EQ(FormatStoreTime(may1 + 999us, TimePrecision::kMilliseconds),
              "2024-05-01T00:00:00.000Z");
    // EpochMilliseconds floors as well: one microsecond before may1 becomes a whole millisecond
    // before, not may1 itself.
    EXPECT_EQ(TimeOfEpochMilliseconds(EpochMilliseconds(may1 - 1us)), may1 - 1ms);
}

}  // namespace
}  // namespace qelvanto

/*
 * Tests Pacer's spacing of an event by an interval. HappenedAt records when the event last
 * occurred, DueAt says whether the interval has passed by a given steady time, and WaitAt gives
 * the time still to wait, which is zero when due. Times just after the steady clock's epoch check
 * that a pacer that never fired is due at once.
 */
#include "text/pacer.h"

#include <chrono>

#include <gtest/gtest.h>

namespace qelvanto {
namespace {

using std::chrono::hours;
using std::chrono::milliseconds;

// Just after the steady clock's epoch, as on a machine that booted a moment ago.
constexpr SteadyTime kJustBooted = SteadyTime{} + milliseconds(1);

TEST(Pacer, IsDueAtOnceWhenItNeverHappenedHoweverCloseToTheClocksEpoch) {
    const Pacer pacer(hours(1));
    EXPECT_TRUE(pacer.DueAt(kJustBooted));
    EXPECT_EQ(pacer.WaitAt(kJustBooted), Pacer::Duration::zero());
    EXPECT_TRUE(pacer.DueAt(SteadyTime{}));
}

TEST(Pacer, AfterItHappenedWaitsTheRestOfTheInterval) {
    Pacer pacer(milliseconds(100));
    pacer.HappenedAt(kJustBooted);
    EXPECT_FALSE(pacer.DueAt(kJustBooted));
    EXPECT_EQ(pacer.WaitAt(kJustBooted), milliseconds(100));
    EXPECT_EQ(pacer.WaitAt(kJustBooted + milliseconds(30)), milliseconds(70));
    EXPECT_TRUE(pacer.DueAt(kJustBooted + milliseconds(100)));
    EXPECT_TRUE(pacer.DueAt(kJustBooted + hours(2)));
}

// With a zero interval the pacer is due again at the very instant of the event.
TEST(Pacer, WithoutAnIntervalIsAlwaysDue) {
    Pacer pacer(milliseconds(0));
    pacer.HappenedAt(kJustBooted);
    EXPECT_TRUE(pacer.DueAt(kJustBooted));
}

}  // namespace
}  // namespace qelvanto

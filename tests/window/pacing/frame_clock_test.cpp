#include "window/pacing/frame_clock.h"

#include <chrono>
#include <vector>

#include <gtest/gtest.h>

#include <QTest>

#include "support/qt_test_environment.h"
#include "support/wait_until.h"

namespace qelvanto {
namespace {

TEST(ScreenFrameClock, RunsEveryRequestOnceInTheOrderAskedAndNeverInsideTheRequest) {
    ScreenFrameClock clock(std::chrono::milliseconds(0));
    std::vector<int> order;
    clock.RequestFrame([&] {
        order.push_back(1);
        clock.RequestFrame([&] { order.push_back(3); });  // asked for during a frame
    });
    clock.RequestFrame([&] { order.push_back(2); });
    EXPECT_TRUE(order.empty()) << "a frame never runs inside the request";
    ASSERT_TRUE(QTest::qWaitFor([&] { return order.size() == 3; },
                                static_cast<int>(testing::kWaitDeadline.count())))
        << "the frames did not come";
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

// On a machine that booted a moment ago the first frame still comes at once, and after a frame
// the next one waits for the interval by the clock the frames are paced by.
TEST(ScreenFrameClock,
     TheFirstFrameComesAtOnceAndTheNextAfterTheIntervalHoweverLongTheMachineIsUp) {
    SteadyTime now = SteadyTime{} + std::chrono::milliseconds(1);
    ScreenFrameClock clock(std::chrono::hours(1), [&] { return now; });
    int frames = 0;
    clock.RequestFrame([&] { ++frames; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames == 1; },
                                static_cast<int>(testing::kWaitDeadline.count())))
        << "the first frame waited for an interval after the clock's epoch";
    now += std::chrono::hours(1);
    clock.RequestFrame([&] { ++frames; });
    ASSERT_TRUE(QTest::qWaitFor([&] { return frames == 2; },
                                static_cast<int>(testing::kWaitDeadline.count())))
        << "a frame an interval after the last one waited again";
}

}  // namespace
}  // namespace qelvanto

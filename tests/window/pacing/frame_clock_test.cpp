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

}  // namespace
}  // namespace qelvanto

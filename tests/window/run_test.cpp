#include "window/run.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/manual_frame_clock.h"
#include "support/qt_test_environment.h"
#include "text/codepage.h"
#include "window/main_window.h"
#include "window/window_toolkit.h"

namespace qelvanto {
namespace {

class RunTest : public ::testing::Test {
  protected:
    static WindowBatch LogBatch(const std::string& text) {
        WindowBatch batch;
        batch.AddLog(text);
        return batch;
    }
    qelvanto::Run::Wake Submit(const std::string& text) {
        return run->Submit(LogBatch(text), [] { return false; });
    }
    static constexpr auto kNone = qelvanto::Run::Wake::kNone;
    static constexpr auto kFrame = qelvanto::Run::Wake::kFrame;
    static constexpr auto kTake = qelvanto::Run::Wake::kTake;
    std::string Log() {
        return AnsiToUtf8(window.toolkit().EditBoxContent(Control::kLogBox)).str();
    }

    MainWindow window;
    const std::shared_ptr<testing::ManualFrameClock> clock =
        std::make_shared<testing::ManualFrameClock>();
    const std::shared_ptr<qelvanto::Run> run =
        std::make_shared<qelvanto::Run>(window.SharedToolkit(), clock);
};

// The worker wakes the window thread for the first batch only; while batches keep coming the
// frames take them, and a frame that finds nothing ends that, so the next batch wakes it again.
TEST_F(RunTest, TheWindowThreadIsWokenOnlyWhenNoFrameIsDue) {
    EXPECT_EQ(kFrame, Submit("a"));
    EXPECT_EQ(kNone, Submit("b")) << "a frame is due already";
    EXPECT_EQ(clock->Waiting(), 0u) << "frames come once the window thread is woken";
    run->ScheduleFrame();
    EXPECT_EQ(clock->Tick(), 1u);
    EXPECT_EQ(Log(), "ab");
    EXPECT_EQ(clock->Waiting(), 1u) << "a frame that took something asks for the next one";

    EXPECT_EQ(kNone, Submit("c"));
    clock->Tick();
    EXPECT_EQ(Log(), "abc");
    EXPECT_EQ(clock->Tick(), 1u) << "the frame after the last batch finds nothing";
    EXPECT_EQ(clock->Waiting(), 0u) << "and asks for no more";

    EXPECT_EQ(kFrame, Submit("d"));
    run->ScheduleFrame();
    clock->Tick();
    EXPECT_EQ(Log(), "abcd");
}

// A worker faster than the frames does not fill the inbox and wait: once it is half full the
// window thread is asked, once, to take it before the frame.
TEST_F(RunTest, AHalfFullInboxIsTakenBeforeTheFrame) {
    EXPECT_EQ(kFrame, Submit("x"));
    run->ScheduleFrame();
    std::vector<qelvanto::Run::Wake> wakes;
    for (int i = 0; i < 300; ++i) {
        wakes.push_back(Submit("x"));
        if (wakes.back() == kTake) run->TakeNow();
    }
    EXPECT_EQ(std::count(wakes.begin(), wakes.end(), kTake), 2)
        << "asked at 128 waiting batches, and again after each take";
    EXPECT_EQ(std::count(wakes.begin(), wakes.end(), kFrame), 0) << "the frame is still due";
    EXPECT_EQ(Log(), "") << "taken, not yet shown";
    clock->Tick();
    EXPECT_EQ(Log(), std::string(301, 'x'));
}

TEST_F(RunTest, WhatIsSubmittedWhilePausedWaitsForContinueAndIsDroppedOnStop) {
    run->Pause();
    EXPECT_EQ(kFrame, Submit("a"));
    run->ScheduleFrame();
    while (clock->Tick() > 0) {
    }
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(kFrame, Submit("b")) << "the frames ended while paused";
    run->ScheduleFrame();
    run->Continue();
    while (clock->Tick() > 0) {
    }
    EXPECT_EQ(Log(), "ab");

    EXPECT_EQ(kFrame, Submit("c"));
    run->Stop();
    run->ScheduleFrame();
    while (clock->Tick() > 0) {
    }
    EXPECT_EQ(Log(), "ab");
}

// Pause and Stop cut the worker's wait short, so a long wait does not hold them up; an
// interrupt offered once the run no longer goes on is used at once, and one withdrawn is
// never called.
TEST_F(RunTest, PauseAndStopInterruptTheWorkersWait) {
    std::vector<std::string> calls;
    const auto offer = [&](const std::string& name) {
        run->SetWaitInterrupt([&calls, name] { calls.push_back(name); });
    };
    offer("first wait");
    run->Pause();
    run->Pause();
    run->Continue();
    EXPECT_EQ(calls, std::vector<std::string>{"first wait"}) << "only a change that holds it";

    run->SetWaitInterrupt({});
    run->Pause();
    offer("wait while paused");
    run->Continue();
    offer("last wait");
    run->Stop();
    offer("wait after stop");
    EXPECT_EQ(calls, (std::vector<std::string>{"first wait", "wait while paused", "last wait",
                                               "wait after stop"}));
}

}  // namespace
}  // namespace qelvanto

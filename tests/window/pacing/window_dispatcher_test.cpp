/*
 * Tests of WindowDispatcher, which runs work on the window thread for other threads. Calls from a
 * worker, whether posted or waited for, run there in the order made. A call made on the window
 * thread runs at once. After Close, a call returns 0 for an int result and posted work never runs.
 * Close also wakes a call that is already waiting.
 */
#include "window/pacing/window_dispatcher.h"

#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTest>

#include "support/qt_test_environment.h"
#include "support/run_on_worker.h"
#include "support/wait_until.h"

namespace qelvanto {
namespace {

using testing::RunOnWorker;

TEST(WindowDispatcher, CallsOfAnotherThreadRunOnTheWindowThreadInTheirOrder) {
    WindowDispatcher dispatcher;
    std::vector<int> order;
    bool all_on_window_thread = true;
    RunOnWorker([&] {
        for (int i = 0; i < 20; ++i) {
            auto note = [&, i] {
                all_on_window_thread = all_on_window_thread && dispatcher.OnWindowThread();
                order.push_back(i);
            };
            // Odd numbers are posted and even ones called, so the two kinds must share one queue
            // for the order to hold.
            if (i % 2) {
                dispatcher.Post(note);
            } else {
                dispatcher.Call(note);
            }
        }
        // This call waits its turn behind all twenty, so it must see every one of them done.
        EXPECT_EQ(dispatcher.Call([&] { return static_cast<int>(order.size()); }), 20);
    });
    EXPECT_TRUE(all_on_window_thread);
    std::vector<int> expected(20);
    for (int i = 0; i < 20; ++i) expected[static_cast<std::size_t>(i)] = i;
    EXPECT_EQ(order, expected);
}

TEST(WindowDispatcher, ACallOnTheWindowThreadRunsAtOnce) {
    WindowDispatcher dispatcher;
    EXPECT_EQ(dispatcher.Call([] { return 7; }), 7);
    dispatcher.Close();
    EXPECT_EQ(dispatcher.Call([] { return 7; }), 0);
}

TEST(WindowDispatcher, CallsAfterCloseReturnEmptyAtOnceFromAnyThread) {
    auto dispatcher = std::make_shared<WindowDispatcher>();
    dispatcher->Close();
    std::thread worker([dispatcher] {
        EXPECT_EQ(dispatcher->Call([] { return 5; }), 0);
        dispatcher->Post([] { ADD_FAILURE() << "ran after close"; });
    });
    worker.join();
    // Gives any posted work its chance to run, so work that ran despite the close would fail the
    // test here.
    QCoreApplication::processEvents();
}

TEST(WindowDispatcher, CloseWakesACallThatWaits) {
    WindowDispatcher dispatcher;
    std::atomic<int> result{-1};
    std::thread worker([&] { result = dispatcher.Call([] { return 5; }); });
    // Closes only once the call is counted in flight, so Close meets a waiting call rather than
    // one not yet made.
    const ::testing::AssertionResult waiting =
        testing::WaitUntil([&] { return dispatcher.CallsInFlight() > 0; }, testing::kWaitDeadline,
                           "the worker's call waits for the window thread");
    dispatcher.Close();
    worker.join();
    EXPECT_TRUE(waiting);
    EXPECT_EQ(result, 0);
    QCoreApplication::processEvents();  // the abandoned call never runs
}

}  // namespace
}  // namespace qelvanto

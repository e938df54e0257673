/*
 * Checks that WindowDispatcher runs work from another thread on the window thread, in the order it
 * was given. It also checks that Call hands back the work's result, or an empty value when the
 * thread's gate or Close drops it. RunOnWorker keeps the window thread's event loop turning, so
 * queued work can arrive while the worker waits.
 */
#include "app/window_dispatcher.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <atomic>
#include <thread>
#include <vector>

#include "qt_test_environment.h"
#include "run_on_worker.h"

namespace qelvanto {
namespace {

using testing::RunOnWorker;

// Admit counts each call it is asked about. Its fields are atomic because the worker thread sets
// them while the window thread may read them.
class RecordingGate : public CallGate {
  public:
    bool Admit() override {
        ++admitted;
        return admit;
    }
    bool Live() override { return live; }

    std::atomic<bool> admit{true};
    std::atomic<bool> live{true};
    std::atomic<int> admitted{0};
};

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
            if (i % 2) {
                dispatcher.Post(note);
            } else {
                dispatcher.Call(note);
            }
        }
        // Posts and calls share one queue, so this Call returns only after all twenty earlier
        // notes have run.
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
    // Once closed, Call runs nothing, even on the window thread, and gives the int's empty value,
    // 0.
    EXPECT_EQ(dispatcher.Call([] { return 7; }), 0);
}

TEST(WindowDispatcher, TheThreadsGateCanDropCallsOnEitherSide) {
    WindowDispatcher dispatcher;
    auto gate = std::make_shared<RecordingGate>();
    std::atomic<int> ran{0};
    RunOnWorker([&] {
        WindowDispatcher::SetThreadGate(gate);
        EXPECT_EQ(dispatcher.Call([&] { return ++ran; }), 1);
        gate->live = false;  // decided on the window thread when the call gets there
        EXPECT_EQ(dispatcher.Call([&] { return ++ran; }), 0);
        dispatcher.Post([&] { ++ran; });
        // Live is still false, so the post queued before this call was dropped as well.
        EXPECT_EQ(dispatcher.Call([&] { return ++ran; }), 0);  // after the post has been dropped
        gate->live = true;
        gate->admit = false;  // decided on the calling thread
        EXPECT_EQ(dispatcher.Call([&] { return ++ran; }), 0);
        WindowDispatcher::SetThreadGate(nullptr);
        EXPECT_EQ(dispatcher.Call([&] { return ran.load(); }), 1);
    });
    EXPECT_EQ(gate->admitted, 5);
}

TEST(WindowDispatcher, CallsAfterCloseReturnEmptyAtOnceFromAnyThread) {
    auto dispatcher = std::make_shared<WindowDispatcher>();
    dispatcher->Close();
    std::thread worker([dispatcher] {
        EXPECT_EQ(dispatcher->Call([] { return 5; }), 0);
        dispatcher->Post([] { ADD_FAILURE() << "ran after close"; });
    });
    worker.join();
    // Delivers anything that might have been queued, so a post that ran after Close would be seen
    // as a failure.
    QCoreApplication::processEvents();
}

TEST(WindowDispatcher, CloseWakesACallThatWaits) {
    WindowDispatcher dispatcher;
    std::atomic<int> result{-1};
    std::thread worker([&] { result = dispatcher.Call([] { return 5; }); });
    while (dispatcher.CallsInFlight() == 0) std::this_thread::yield();
    // No event loop runs here, so the waiting call cannot run; Close must wake it with 0.
    dispatcher.Close();
    worker.join();
    EXPECT_EQ(result, 0);
    QCoreApplication::processEvents();  // the abandoned call never runs
}

}  // namespace
}  // namespace qelvanto

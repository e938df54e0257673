/*
 * Tests that the process-events, awaiting-answer and work-cancelled hooks belong to the thread
 * that set them, and that without a hook they do nothing or report false. ThreadHooksScope sets
 * all three hooks at once and puts back the earlier ones when it ends.
 */
#include "text/thread_hooks.h"

#include <string>
#include <thread>

#include <gtest/gtest.h>

namespace qelvanto {
namespace {

TEST(ProcessEvents, RunsOnlyTheCallingThreadsHook) {
    int calls = 0;
    SetProcessEventsHook([&] { ++calls; });
    ProcessEvents();
    std::thread other([] { ProcessEvents(); });  // has no hook: does nothing
    other.join();
    EXPECT_EQ(calls, 1);
    // Hooks outlive the test on this thread, so each test clears what it set; the next
    // ProcessEvents then leaves calls at 1.
    SetProcessEventsHook(nullptr);
    ProcessEvents();
    EXPECT_EQ(calls, 1);
}

TEST(WorkCancelled, IsFalseWithoutHookAndPerThread) {
    EXPECT_FALSE(WorkCancelled());
    SetWorkCancelledHook([] { return true; });
    EXPECT_TRUE(WorkCancelled());
    bool other_answer = true;
    // other_answer starts true, so reading false shows the new thread saw no hook.
    std::thread other([&] { other_answer = WorkCancelled(); });
    other.join();
    EXPECT_FALSE(other_answer);
    SetWorkCancelledHook(nullptr);
    EXPECT_FALSE(WorkCancelled());
}

TEST(ThreadHooksScope, SetsTheHooksAndPutsBackTheOnesBefore) {
    std::string calls;
    {
        const ThreadHooksScope outer({.process_events = [&] { calls += "o"; },
                                      .awaiting_answer = [&] { calls += "a"; },
                                      .work_cancelled = [] { return true; }});
        ProcessEvents();
        AwaitingAnswer();
        EXPECT_TRUE(WorkCancelled());
        {
            // An empty hook stands for none while the inner scope lasts.
            const ThreadHooksScope inner({.process_events = [&] { calls += "i"; }});
            ProcessEvents();
            AwaitingAnswer();
            EXPECT_FALSE(WorkCancelled());
        }
        ProcessEvents();
        AwaitingAnswer();
        EXPECT_TRUE(WorkCancelled());
    }
    ProcessEvents();
    AwaitingAnswer();
    EXPECT_FALSE(WorkCancelled());
    // Outer adds "o" then "a". Inner adds "i" and has no awaiting hook. The outer hooks then add
    // "oa" again, and after both scopes nothing is added: "oaioa".
    EXPECT_EQ(calls, "oaioa");
}

}  // namespace
}  // namespace qelvanto

#pragma once

// Waiting in tests for what another thread does: every wait has a deadline, and when it passes
// the failure says what did not happen.

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace qelvanto::testing {

// Generous: only a broken program comes near it.
inline constexpr std::chrono::milliseconds kWaitDeadline{20'000};

// Asks `done` until it holds or `timeout` has passed. It only yields in between and never turns
// the event loop, so a window thread that waits here serves nothing meanwhile.
template <class Predicate>
::testing::AssertionResult WaitUntil(Predicate done, std::chrono::milliseconds timeout,
                                     const char* what) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return ::testing::AssertionFailure()
                   << "waited " << timeout.count() << " ms in vain until " << what;
        }
        std::this_thread::yield();
    }
    return ::testing::AssertionSuccess();
}

}  // namespace qelvanto::testing

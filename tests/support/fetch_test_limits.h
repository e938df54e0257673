#pragma once

// What the fetch tests share: their time limits and a guard for the thread's hooks.

#include <chrono>

#include "text/text.h"
#include "text/thread_hooks.h"

namespace qelvanto {

// A time limit that a stalled request runs into quickly.
inline constexpr std::chrono::milliseconds kShortLimit{100};
// How long a test waits for something that should happen at once.
inline constexpr std::chrono::seconds kWaitLimit{10};

// Restores the calling thread's hooks when a test ends, however it ends.
using HookGuard = ThreadHooksScope;

}  // namespace qelvanto

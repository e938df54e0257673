#pragma once

// The rule that paces what a fast harvest shows or writes: at most once per interval, and at
// once when it has never happened. "Never" is a state of its own, not a time point at the
// clock's epoch: the steady clock starts when the machine boots, so its epoch may be only
// seconds ago.

#include <chrono>
#include <functional>

namespace qelvanto {

using SteadyTime = std::chrono::steady_clock::time_point;
// Where paced code reads the time; tests give one that starts just after the epoch.
using SteadyClock = std::function<SteadyTime()>;
inline SteadyTime SteadyNow() { return std::chrono::steady_clock::now(); }

class Pacer {
  public:
    using Duration = std::chrono::steady_clock::duration;

    explicit Pacer(Duration interval) : interval_(interval) {}

    // How long from `now` until it may happen again: zero when it may now, which it always may
    // when it never has.
    Duration WaitAt(SteadyTime now) const {
        if (!happened_) return Duration::zero();
        const Duration since = now - last_;
        return since >= interval_ ? Duration::zero() : interval_ - since;
    }
    bool DueAt(SteadyTime now) const { return WaitAt(now) == Duration::zero(); }
    // It happened at `now`.
    void HappenedAt(SteadyTime now) {
        last_ = now;
        happened_ = true;
    }

  private:
    Duration interval_;
    // A flag rather than std::optional, which GCC 12 with the sanitizers takes for uninitialised.
    bool happened_ = false;
    SteadyTime last_{};  // meaningless until it happened
};

}  // namespace qelvanto

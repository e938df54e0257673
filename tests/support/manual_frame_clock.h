#pragma once

// A frame clock that a test turns by hand, so that what waits for a frame is seen before and
// after the frame without any timing.

#include <cstddef>
#include <functional>
#include <utility>
#include <vector>

#include "window/pacing/frame_clock.h"

namespace qelvanto::testing {

class ManualFrameClock final : public FrameClock {
  public:
    void RequestFrame(std::function<void()> frame) override {
        requested_.push_back(std::move(frame));
    }
    // Runs one frame: everything asked for before it. Returns how much that was.
    std::size_t Tick() {
        std::vector<std::function<void()>> frames = std::move(requested_);
        requested_.clear();
        for (auto& frame : frames) frame();
        return frames.size();
    }
    std::size_t Waiting() const { return requested_.size(); }

  private:
    std::vector<std::function<void()>> requested_;
};

}  // namespace qelvanto::testing

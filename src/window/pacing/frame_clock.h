#pragma once

#include <chrono>
#include <functional>
#include <vector>

#include <QTimer>

#include "text/pacer.h"

namespace qelvanto {

// When the window shows what a run sent: at frames, so that a fast run changes the window at
// most once per frame however many pages it handles meanwhile.
class FrameClock {
  public:
    virtual ~FrameClock() = default;
    // Window thread. Runs `frame` on the window thread at the next frame; everything asked for
    // before that frame runs in it, in the order asked.
    virtual void RequestFrame(std::function<void()> frame) = 0;
};

// Frames at the pace the eye follows a running harvest: the next frame comes `interval` after
// the previous one, or at the next turn of the event loop when the previous one is longer ago.
// A page that arrives after a quiet spell is shown at once, and so is every page of a service
// that answers in more than a tenth of a second. Pages that arrive faster are shown 10 times a
// second, as a progress display is: by then each frame brings more rows and log lines than the
// list and the log box can show, so more frames would only be painted, not read. Every frame
// has a cost of its own, whatever it brings (the visible rows and log lines are laid out and
// painted again), so a fast harvest costs the window less with fewer frames.
class ScreenFrameClock final : public FrameClock {
  public:
    static constexpr std::chrono::milliseconds kFrameInterval{100};

    // Must be created and destroyed on the window thread. `now` tells the time the frames are
    // paced by.
    explicit ScreenFrameClock(std::chrono::milliseconds interval = kFrameInterval,
                              SteadyClock now = SteadyNow);
    ~ScreenFrameClock() override;
    ScreenFrameClock(const ScreenFrameClock&) = delete;
    ScreenFrameClock& operator=(const ScreenFrameClock&) = delete;

    void RequestFrame(std::function<void()> frame) override;

  private:
    void RunFrame();

    const SteadyClock now_;
    Pacer frames_;
    QTimer timer_;
    std::vector<std::function<void()>> requested_;
};

}  // namespace qelvanto

#include "window/pacing/frame_clock.h"

#include <utility>

namespace qelvanto {

ScreenFrameClock::ScreenFrameClock(std::chrono::milliseconds interval, SteadyClock now)
    : now_(std::move(now)), frames_(interval) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { RunFrame(); });
}

ScreenFrameClock::~ScreenFrameClock() = default;

void ScreenFrameClock::RequestFrame(std::function<void()> frame) {
    requested_.push_back(std::move(frame));
    if (timer_.isActive()) return;
    // Rounded up, so that the frame never comes before its time.
    timer_.start(std::chrono::ceil<std::chrono::milliseconds>(frames_.WaitAt(now_())));
}

void ScreenFrameClock::RunFrame() {
    frames_.HappenedAt(now_());
    // A frame may ask for the next one; that one waits for the next frame.
    std::vector<std::function<void()>> frames = std::move(requested_);
    requested_.clear();
    for (auto& frame : frames) frame();
}

}  // namespace qelvanto

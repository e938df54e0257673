#include "window/pacing/frame_clock.h"

#include <algorithm>
#include <utility>

namespace qelvanto {

ScreenFrameClock::ScreenFrameClock(std::chrono::milliseconds interval) : interval_(interval) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { RunFrame(); });
}

ScreenFrameClock::~ScreenFrameClock() = default;

void ScreenFrameClock::RequestFrame(std::function<void()> frame) {
    requested_.push_back(std::move(frame));
    if (timer_.isActive()) return;
    const auto since = std::chrono::steady_clock::now() - last_frame_;
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(interval_ - since);
    timer_.start(std::max(wait, std::chrono::milliseconds(0)));
}

void ScreenFrameClock::RunFrame() {
    last_frame_ = std::chrono::steady_clock::now();
    // A frame may ask for the next one; that one waits for the next frame.
    std::vector<std::function<void()>> frames = std::move(requested_);
    requested_.clear();
    for (auto& frame : frames) frame();
}

}  // namespace qelvanto

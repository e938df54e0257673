#include "window/pacing/steady_scroll_bar.h"

#include <QMetaObject>
#include <QStyle>
#include <QStyleOptionSlider>

namespace qelvanto {

SteadyScrollBar::SteadyScrollBar(Qt::Orientation orientation, QWidget* parent)
    : QScrollBar(orientation, parent) {}

SteadyScrollBar::~SteadyScrollBar() = default;

SteadyScrollBar::Look SteadyScrollBar::CurrentLook() const {
    QStyleOptionSlider option;
    initStyleOption(&option);
    Look look;
    look.handle =
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    look.at_minimum = option.sliderValue == option.minimum;
    look.at_maximum = option.sliderValue == option.maximum;
    return look;
}

void SteadyScrollBar::sliderChange(SliderChange change) {
    // Styles with transient scroll bars show the bar on changes; leave those to the base, and
    // the first picture too.
    if (!painted_ || style()->styleHint(QStyle::SH_ScrollBar_Transient, nullptr, this)) {
        QScrollBar::sliderChange(change);
        return;
    }
    // A view sets the range first and the value after it, so the bar passes through states
    // that are never shown. Decide once they are done: the check is a normal posted event, and
    // the window's repaint request waits behind such events, so a change found here is still
    // painted in the same pass.
    if (check_queued_) return;
    check_queued_ = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            check_queued_ = false;
            if (!painted_ || *painted_ != CurrentLook()) update();
        },
        Qt::QueuedConnection);
}

void SteadyScrollBar::paintEvent(QPaintEvent* event) {
    QScrollBar::paintEvent(event);
    painted_ = CurrentLook();
}

}  // namespace qelvanto

#pragma once

// A scroll bar that is painted again only when its picture changes. A harvest changes the range
// of the list's and the log's scroll bars at every screen frame, and a plain scroll bar repaints
// itself for each change even when its handle has long reached its smallest size and sits at the
// bottom, where every further row leaves it exactly where it is.

#include <optional>

#include <QRect>
#include <QScrollBar>

namespace qelvanto {

class SteadyScrollBar : public QScrollBar {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(SteadyScrollBar)

  public:
    explicit SteadyScrollBar(Qt::Orientation orientation, QWidget* parent = nullptr);
    ~SteadyScrollBar() override;

  protected:
    void sliderChange(SliderChange change) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    // What a change of range, value or steps can change in the picture: where the handle is
    // drawn and whether the value is at either end (a style may draw the arrow buttons there
    // differently). Everything else a style draws comes from states whose changes repaint the
    // bar through other ways (hover, press, focus, enabling, style and palette changes).
    struct Look {
        QRect handle;
        bool at_minimum = false;
        bool at_maximum = false;
        bool operator==(const Look&) const = default;
    };
    Look CurrentLook() const;

    // The look of the last paint; empty until the first.
    std::optional<Look> painted_;
    // Whether a check for a changed look is waiting in the event queue.
    bool check_queued_ = false;
};

}  // namespace qelvanto

#include "window/pacing/steady_scroll_bar.h"

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QEvent>
#include <QImage>
#include <QScreen>
#include <QTest>
#include <QWindow>

#include "support/qt_test_environment.h"

namespace qelvanto {
namespace {

// Counts the paint events a widget receives.
class PaintCounter : public QObject {
  public:
    explicit PaintCounter(QWidget* widget) { widget->installEventFilter(this); }
    int count = 0;

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) ++count;
        return QObject::eventFilter(watched, event);
    }
};

// Lets the window show every change made so far. The bar decides whether to repaint in a
// posted event, and a repaint it asks for there is posted in turn: two passes.
void Settle() {
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

struct BarState {
    int maximum = 0;
    int value = 0;
    int page_step = 9;
};

void Apply(QScrollBar& bar, const BarState& state) {
    bar.setPageStep(state.page_step);
    bar.setRange(0, state.maximum);
    bar.setValue(state.value);
}

// What the bar's window holds on the screen right now, and what painting the bar afresh in its
// present state draws.
QImage Shown(QWidget& widget) {
    QWindow* window = widget.windowHandle();
    return window->screen()
        ->grabWindow(window->winId())
        .toImage()
        .convertToFormat(QImage::Format_RGB32);
}
QImage Fresh(QWidget& widget) {
    return widget.grab().toImage().convertToFormat(QImage::Format_RGB32);
}

struct SequenceCase {
    const char* name;
    std::vector<BarState> states;
};

void PrintTo(const SequenceCase& c, std::ostream* os) { *os << c.name; }

std::vector<BarState> Growing(bool follow_bottom) {
    std::vector<BarState> states;
    for (int maximum = 0; maximum <= 400; maximum += 11)
        states.push_back({maximum, follow_bottom ? maximum : 0});
    return states;
}

std::vector<BarState> Shrinking() {
    std::vector<BarState> states;
    for (int maximum = 200; maximum >= 0; maximum -= 13) states.push_back({maximum, maximum / 2});
    return states;
}

std::vector<BarState> Moving() {
    std::vector<BarState> states;
    for (int value = 0; value <= 1000; value += 37) states.push_back({1000, value});
    for (int value = 1000; value >= 0; value -= 250) states.push_back({1000, value});
    return states;
}

class SteadyScrollBarCases : public ::testing::TestWithParam<SequenceCase> {
  protected:
    void SetUp() override {
        bar.resize(16, 190);
        bar.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
    }
    SteadyScrollBar bar{Qt::Vertical};
};

// Whatever it skips, the bar on the screen always shows what a fresh paint of it draws.
TEST_P(SteadyScrollBarCases, ShowsWhatAFreshPaintDrawsAfterEveryChange) {
    for (const BarState& state : GetParam().states) {
        Apply(bar, state);
        Settle();
        ASSERT_TRUE(Shown(bar) == Fresh(bar))
            << "maximum " << state.maximum << ", value " << state.value;
    }
}

INSTANTIATE_TEST_SUITE_P(Sequences, SteadyScrollBarCases,
                         ::testing::Values(SequenceCase{"growing_at_bottom", Growing(true)},
                                           SequenceCase{"growing_at_top", Growing(false)},
                                           SequenceCase{"shrinking", Shrinking()},
                                           SequenceCase{"moving", Moving()}),
                         [](const auto& info) { return std::string(info.param.name); });

// A long list that keeps growing at the bottom leaves the smallest handle where it is: the
// bar is not painted for that, while a plain bar would be.
TEST(SteadyScrollBar, IsNotPaintedWhenARangeChangeLeavesItsPictureAsItWas) {
    SteadyScrollBar steady(Qt::Vertical);
    QScrollBar plain(Qt::Vertical);
    for (QScrollBar* bar : {static_cast<QScrollBar*>(&steady), &plain}) {
        bar->resize(16, 190);
        Apply(*bar, {100000, 100000});
        bar->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(bar));
    }
    Settle();
    PaintCounter steady_paints(&steady);
    PaintCounter plain_paints(&plain);
    for (int maximum = 100011; maximum < 100300; maximum += 11) {
        Apply(steady, {maximum, maximum});
        Apply(plain, {maximum, maximum});
        Settle();
    }
    EXPECT_GT(plain_paints.count, 0);
    EXPECT_EQ(steady_paints.count, 0);

    // Reaching an end is painted even where the handle does not move by a pixel: a style may
    // draw the arrow buttons differently there.
    Apply(steady, {100300, 100299});
    Settle();
    const int before_end = steady_paints.count;
    Apply(steady, {100300, 100300});
    Settle();
    EXPECT_GT(steady_paints.count, before_end);

    // A change the picture shows is painted.
    const int before_change = steady_paints.count;
    Apply(steady, {100300, 0});
    Settle();
    EXPECT_GT(steady_paints.count, before_change);
    EXPECT_TRUE(Shown(steady) == Fresh(steady));
}

}  // namespace
}  // namespace qelvanto

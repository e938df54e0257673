// A thousand clicks at random moments on Start, Pause/Continue and Stop, through the real
// window, against a loopback directory with latency. Seeded, but not replayable: the seed fixes
// the numbers drawn, while timing decides what they meet (how far a run has come when a click
// lands, and whether a run has already ended by itself, which changes which draws are used).
// Every failure message and the summary line name the seed and the click.

#include <chrono>
#include <cstdio>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include "directory_server.h"
#include "support/qt_test_environment.h"
#include "support/window_state.h"
#include "text/codepage.h"
#include "window/main_window.h"
#include "window/run_control.h"
#include "window/window_toolkit.h"

namespace qelvanto {
namespace {

using testing::RunButtons;

TEST(RunControlSoak, AThousandRandomClicksKeepEveryRunClean) {
    tools::DirectoryOptions options;
    options.pages = 1'000'000;
    options.make_record = tools::RealisticRecord;
    options.latency = std::chrono::milliseconds(2);
    tools::DirectoryServer directory(options);
    ASSERT_TRUE(directory.Start());

    MainWindow window;
    RunControl::Options run_options;
    run_options.collect.search_base = Text(directory.BaseUrl());
    run_options.collect.time_limit = std::chrono::seconds(1);
    auto control = std::make_unique<RunControl>(window, run_options);
    window.keywordEdit()->setText(QStringLiteral("k"));
    window.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));

    QPushButton* start = window.startButton();
    QPushButton* pause = window.pauseButton();
    QPushButton* stop = window.stopButton();
    auto buttons = [&] { return testing::RunButtonsOf(window); };
    auto log = [&] { return window.toolkit().EditBoxContent(Control::kLogBox); };
    const GroupListModel& model = window.groupList()->Model();
    testing::RowsCompleteCheck rows_complete(model);

    const unsigned seed = 20261211;
    std::mt19937 random(seed);
    bool stopped = false;  // no run since the last Stop
    Text log_at_stop;
    int rows_at_stop = 0;
    int starts = 0, pauses = 0, stops = 0;
    for (int click = 0; click < 1000; ++click) {
        QTest::qWait(static_cast<int>(random() % 6));
        const RunButtons state = buttons();
        ASSERT_NE(state, RunButtons::kOther) << "seed " << seed << " click " << click;
        ASSERT_TRUE(rows_complete()) << "seed " << seed << " click " << click;
        if (stopped) {
            ASSERT_EQ(log(), log_at_stop) << "seed " << seed << " click " << click;
            ASSERT_EQ(model.rowCount(), rows_at_stop) << "seed " << seed << " click " << click;
        }
        if (state == RunButtons::kIdle) {
            start->click();
            stopped = false;
            ++starts;
        } else if (random() % 3 == 0) {
            stop->click();
            stopped = true;
            log_at_stop = log();
            rows_at_stop = model.rowCount();
            ++stops;
        } else {
            pause->click();  // pauses or continues by its caption
            ++pauses;
        }
    }
    control.reset();  // as the window's end does, also in the middle of a run
    EXPECT_TRUE(rows_complete());
    std::printf(
        "soak: seed %u, %d starts, %d pause/continue clicks, %d stops, %d rows, %zu requests\n",
        seed, starts, pauses, stops, model.rowCount(), directory.RequestCount());
    directory.Stop();
}

}  // namespace
}  // namespace qelvanto

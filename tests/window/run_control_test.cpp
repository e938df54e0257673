#include "window/run_control.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include "directory_server.h"
#include "hostile_server.h"
#include "support/log_text.h"
#include "support/manual_frame_clock.h"
#include "support/qt_test_environment.h"
#include "support/read_file.h"
#include "support/wait_until.h"
#include "support/window_state.h"
#include "text/codepage.h"
#include "window/main_window.h"
#include "window/window_toolkit.h"

namespace qelvanto {
namespace {

using namespace std::chrono_literals;
using testing::WithoutTimes;

constexpr int kWaitMs = static_cast<int>(testing::kWaitDeadline.count());

// The thread sanitizer slows this harvest down by two orders of magnitude; the soak test
// covers a thousand clicks there.
#if defined(__SANITIZE_THREAD__)
constexpr int kRandomCycles = 25;
#else
constexpr int kRandomCycles = 200;
#endif

// Lets the window thread run for a while; used only where a test shows that nothing happens.
void LetTheWindowRun(std::chrono::milliseconds span) {
    const auto until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) QTest::qWait(5);
}

class RunControlTest : public ::testing::Test {
  protected:
    void SetUpDirectory(tools::DirectoryOptions options,
                        std::chrono::milliseconds time_limit = 10s) {
        directory = std::make_unique<tools::DirectoryServer>(std::move(options));
        ASSERT_TRUE(directory->Start());
        CollectOptions collect;
        collect.search_base = Text(directory->BaseUrl());
        collect.time_limit = time_limit;
        SetUpControl(std::move(collect));
    }

    // A misbehaving directory; the run waits `retry_wait` before each retry.
    void SetUpHostile(tools::HostileMode mode, std::chrono::milliseconds retry_wait,
                      SteadyClock clock = SteadyNow) {
        hostile = std::make_unique<tools::HostileServer>(mode);
        ASSERT_TRUE(hostile->Start());
        CollectOptions collect;
        collect.search_base = Text(hostile->BaseUrl());
        collect.time_limit = 10s;
        collect.retry_waits = {retry_wait, retry_wait};
        collect.clock = std::move(clock);
        SetUpControl(std::move(collect));
    }

    // Milliseconds since the epoch of a clock that a test turns by hand.
    std::atomic<std::int64_t> turned_clock{0};
    // How often the run has read that clock.
    std::atomic<int> clock_reads{0};

    void SetUpControl(CollectOptions collect) {
        RunControl::Options run_options;
        run_options.collect = std::move(collect);
        run_options.show_error = [this](const QString& title, const QString& text) {
            errors.push_back((title + QStringLiteral("|") + text).toStdString());
        };
        run_options.frame_clock = frame_clock;
        control = std::make_unique<RunControl>(window, std::move(run_options));
        window.show();  // as the user has it: the log lays itself out at its real width
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void TearDown() override {
        if (directory) directory->ReleaseStalled();
        control.reset();
        if (directory) directory->Stop();
        if (hostile) hostile->Stop();
    }

    void Click(QPushButton* button) { button->click(); }
    void SetKeyword(const char* utf8) { window.keywordEdit()->setText(QString::fromUtf8(utf8)); }

    bool Idle() const { return testing::Idle(window); }
    bool Running() const { return testing::Running(window); }
    ::testing::AssertionResult WaitForIdle() {
        if (QTest::qWaitFor([&] { return Idle(); }, kWaitMs)) return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure()
               << "the run did not give the buttons back within " << kWaitMs << " ms";
    }
    std::string Log() {
        return AnsiToUtf8(window.toolkit().EditBoxContent(Control::kLogBox)).str();
    }
    int Rows() const { return window.groupList()->Model().rowCount(); }
    std::string Cell(int row, Column column) const {
        return window.groupList()->Model().Cell(row, column).toStdString();
    }
    std::string PauseCaption() const { return window.pauseButton()->text().toStdString(); }
    bool RowsComplete() { return rows_complete_(); }

    MainWindow window;
    testing::RowsCompleteCheck rows_complete_{window.groupList()->Model()};
    std::shared_ptr<FrameClock> frame_clock;  // the screen's unless a test sets one
    std::unique_ptr<tools::DirectoryServer> directory;
    std::unique_ptr<tools::HostileServer> hostile;
    std::unique_ptr<RunControl> control;
    std::vector<std::string> errors;
    std::mutex first_page_mutex;
    std::map<std::string, int> first_page_by_keyword;
};

tools::DirectoryOptions Pages(int pages, int per_page = 5) {
    tools::DirectoryOptions o;
    o.pages = pages;
    o.records_per_page = per_page;
    return o;
}

TEST_F(RunControlTest, AnEmptyKeywordShowsTheMessageAndChangesNothing) {
    SetUpDirectory(Pages(1));
    Click(window.startButton());
    EXPECT_EQ(errors, std::vector<std::string>{"提示：|关键词不能为空！"});
    EXPECT_TRUE(Idle());
    EXPECT_EQ(directory->RequestCount(), 0u);
    EXPECT_EQ(Log(), "");
}

TEST_F(RunControlTest, AKeywordOfOneBlankHarvestsUntilAPageHoldsNoRecord) {
    SetUpDirectory(Pages(2));
    SetKeyword(" ");
    Click(window.startButton());
    EXPECT_TRUE(Running());
    ASSERT_TRUE(WaitForIdle());
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(directory->RequestCount(), 3u);
    EXPECT_GT(Rows(), 0);
    EXPECT_TRUE(RowsComplete());
    const std::string log = WithoutTimes(Log());
    EXPECT_EQ(log.rfind("T:采集第3页T:采集完成"),
              log.size() - std::string("T:采集第3页T:采集完成").size());
    EXPECT_EQ(log.find("T:采集第1页"), 0u);
}

TEST_F(RunControlTest, PauseHoldsTheListAndLogStillAndContinueGoesOnFromThere) {
    tools::DirectoryOptions options = Pages(3);
    SetUpDirectory(options);
    SetKeyword("k");
    directory->SetStalled(true);
    Click(window.startButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return directory->RequestCount() == 1; }, kWaitMs));

    Click(window.pauseButton());
    EXPECT_EQ(PauseCaption(), "继续");
    const std::string log = Log();
    const int rows = Rows();
    directory->SetStalled(false);
    directory->ReleaseStalled();  // the page arrives while the run is held
    LetTheWindowRun(300ms);
    EXPECT_EQ(Log(), log);
    EXPECT_EQ(Rows(), rows);
    EXPECT_EQ(directory->RequestCount(), 1u);

    Click(window.pauseButton());
    EXPECT_EQ(PauseCaption(), "暂停");
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(directory->RequestCount(), 4u);
    EXPECT_TRUE(RowsComplete());
    EXPECT_NE(Log().find("采集完成"), std::string::npos);
}

TEST_F(RunControlTest, StopEndsTheRunAtOnceAndTheNextStartBeginsAtTheFirstPage) {
    tools::DirectoryOptions options = Pages(1000);
    options.latency = 2ms;
    // The first page each keyword was asked for. The server outlives this body (it stops in
    // TearDown), so what its handler touches belongs to the fixture.
    std::mutex& mutex = first_page_mutex;
    std::map<std::string, int>& first_page = first_page_by_keyword;
    options.make_record = [&mutex, &first_page](int page, int index, const std::string& keyword) {
        std::lock_guard lock(mutex);
        first_page.emplace(keyword, page);
        return tools::GeneratedRecord(page, index);
    };
    SetUpDirectory(options);
    SetKeyword("k");
    Click(window.startButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows() >= 3; }, kWaitMs));

    Click(window.stopButton());
    EXPECT_TRUE(Idle());
    const std::string log = Log();
    const int rows = Rows();
    LetTheWindowRun(200ms);
    EXPECT_EQ(Log(), log);
    EXPECT_EQ(Rows(), rows);
    EXPECT_EQ(log.find("采集完成"), std::string::npos);
    EXPECT_TRUE(RowsComplete());

    SetKeyword("again");
    Click(window.startButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows() > rows; }, kWaitMs));
    {
        std::lock_guard lock(mutex);
        EXPECT_EQ(first_page.at("again"), 0);
    }
    Click(window.stopButton());
    EXPECT_TRUE(RowsComplete());  // the new rows follow the old ones: IDs rows+1, ...
    EXPECT_NE(WithoutTimes(Log()).find(WithoutTimes(log) + "T:采集第1页"), std::string::npos);
}

TEST_F(RunControlTest, AnExportDuringAHarvestHoldsTheRowsOfThatMomentAndTheRunGoesOn) {
    tools::DirectoryOptions options = Pages(1000);
    options.latency = 5ms;
    SetUpDirectory(options);
    SetKeyword("k");
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("rows.csv"));
    window.SetExportHooks({[&] { return path; }, {}, {}});
    Click(window.startButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows() >= 10; }, kWaitMs));

    ASSERT_TRUE(window.ExportRows());
    const int exported = Rows();  // nothing reaches the list while the export runs
    ASSERT_TRUE(Running()) << "the export did not hold the run up";
    ASSERT_TRUE(QTest::qWaitFor([&] { return Rows() > exported; }, kWaitMs))
        << "the run did not go on after the export";
    Click(window.stopButton());

    const std::string csv = testing::ReadFile(path.toStdString());
    EXPECT_EQ(std::count(csv.begin(), csv.end(), '\n'), 1 + exported);
    const std::string last_id = "\r\n" + std::to_string(exported) + ",";
    EXPECT_NE(csv.find(last_id), std::string::npos) << "the last exported row is row " << exported;
    EXPECT_TRUE(RowsComplete());
}

TEST_F(RunControlTest, StartPutsThePauseCaptionBack) {
    tools::DirectoryOptions options = Pages(1);
    SetUpDirectory(options);
    SetKeyword("k");
    directory->SetStalled(true);
    Click(window.startButton());
    Click(window.pauseButton());
    ASSERT_EQ(PauseCaption(), "继续");
    Click(window.stopButton());
    directory->ReleaseStalled();
    directory->SetStalled(false);

    Click(window.startButton());
    EXPECT_EQ(PauseCaption(), "暂停");
    Click(window.pauseButton());  // the first click of the new run pauses it
    EXPECT_EQ(PauseCaption(), "继续");
    Click(window.pauseButton());
    ASSERT_TRUE(WaitForIdle());
}

// The pause does not stop the clock of the page's request: once the run goes on, the page has
// timed out, which fails it (a time-out is not tried again) and ends the run.
TEST_F(RunControlTest, APauseLongerThanTheLimitFailsThePageOnceItGoesOn) {
    SetUpDirectory(Pages(3), /*time_limit=*/100ms);
    SetKeyword("k");
    directory->SetStalled(true);
    Click(window.startButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return directory->RequestCount() == 1; }, kWaitMs));
    Click(window.pauseButton());
    directory->SetStalled(false);
    directory->ReleaseStalled();  // the answer is in, but the pause outlasts the limit
    LetTheWindowRun(300ms);
    Click(window.pauseButton());
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(WithoutTimes(Log()), "T:采集第1页T:第1页获取失败（超时），采集中止");
    EXPECT_EQ(Rows(), 0);
}

// The wait before a retry is a checkpoint of the run: Pause holds the retry back for as long
// as it lasts, longer than the wait itself, and Continue lets it go out and get the page.
TEST_F(RunControlTest, PauseDuringARetryWaitHoldsTheRetryUntilContinue) {
    // The wait's clock stands still until the test turns it, so the wait cannot end before the
    // test has paused the run, however slow the machine.
    SetUpHostile(tools::HostileMode::kUnavailableOnce, 1500ms, [this] {
        ++clock_reads;
        return SteadyTime{} + std::chrono::milliseconds(turned_clock.load());
    });
    SetKeyword("k");
    Click(window.startButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return hostile->FirstPageAnswersDone() == 1; }, kWaitMs));
    // The wait has begun: it has read the clock for its end. Turned before that, the clock
    // would only move the end, and the wait would never be over.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock_reads.load() > 0; }, kWaitMs));
    // The page entry is on screen (the window applies what a run sends once per frame).
    ASSERT_TRUE(QTest::qWaitFor([&] { return WithoutTimes(Log()) == "T:采集第1页"; }, kWaitMs));
    Click(window.pauseButton());
    turned_clock += 1500;  // the wait is over by its clock; the pause still holds the retry
    LetTheWindowRun(500ms);
    EXPECT_EQ(hostile->FirstPageRequestTimes().size(), 1u);
    EXPECT_EQ(WithoutTimes(Log()), "T:采集第1页");

    Click(window.pauseButton());
    ASSERT_TRUE(WaitForIdle());
    EXPECT_EQ(hostile->FirstPageRequestTimes().size(), 2u);
    EXPECT_EQ(Rows(), 4);  // the hostile page keeps four of its five groups
    EXPECT_TRUE(RowsComplete());
    EXPECT_EQ(WithoutTimes(Log()),
              "T:采集第1页T:已采集1个T:已采集2个T:已采集3个T:已采集4个T:采集第2页T:采集完成");
}

// Stop during the wait before a retry: the buttons are given back at once, nothing more is
// written, and the worker ends without sitting out the wait (the fixture joins it).
TEST_F(RunControlTest, StopDuringARetryWaitEndsTheRunWithoutTheRetry) {
    SetUpHostile(tools::HostileMode::kUnavailable, 60s);
    SetKeyword("k");
    Click(window.startButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return hostile->FirstPageAnswersDone() == 1; }, kWaitMs));
    // The page entry is on screen (the window applies what a run sends once per frame).
    ASSERT_TRUE(QTest::qWaitFor([&] { return WithoutTimes(Log()) == "T:采集第1页"; }, kWaitMs));
    Click(window.stopButton());
    EXPECT_TRUE(Idle());
    const auto stopped = std::chrono::steady_clock::now();
    control.reset();                                             // joins the worker
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 10s);  // a hang guard: the wait is 60 s
    EXPECT_EQ(WithoutTimes(Log()), "T:采集第1页");
    EXPECT_EQ(hostile->FirstPageRequestTimes().size(), 1u);
}

// Stop and Pause at random moments: no row or log entry of a run after its Stop, every row
// complete, the buttons always in one of the run-control states.
TEST_F(RunControlTest, RandomPausesAndStopsNeverLeaveALateOrHalfRow) {
    tools::DirectoryOptions options = Pages(1000, 20);
    options.latency = 1ms;
    SetUpDirectory(options);
    SetKeyword("k");
    std::mt19937 random(20261211);
    for (int cycle = 0; cycle < kRandomCycles; ++cycle) {
        Click(window.startButton());
        ASSERT_TRUE(Running());
        QTest::qWait(static_cast<int>(random() % 8));
        if (random() % 2) {
            Click(window.pauseButton());
            const std::string held = Log();
            QTest::qWait(static_cast<int>(random() % 4));
            ASSERT_EQ(Log(), held);
            if (random() % 2) Click(window.pauseButton());
        }
        QTest::qWait(static_cast<int>(random() % 8));
        Click(window.stopButton());
        ASSERT_TRUE(Idle());
        const std::string log = Log();
        const int rows = Rows();
        QTest::qWait(3);
        ASSERT_EQ(Log(), log) << "cycle " << cycle;
        ASSERT_EQ(Rows(), rows) << "cycle " << cycle;
        ASSERT_TRUE(RowsComplete()) << "cycle " << cycle;
    }
}

TEST_F(RunControlTest, ClosingDuringAPausedRunEndsWithoutWaitingForTheNetwork) {
    // The fetch would wait an hour for the stalled directory: only Stop can end it in time.
    SetUpDirectory(Pages(3), std::chrono::hours(1));
    SetKeyword("k");
    directory->SetStalled(true);
    Click(window.startButton());
    ASSERT_TRUE(QTest::qWaitFor([&] { return directory->RequestCount() == 1; }, kWaitMs));
    Click(window.pauseButton());
    // What the window's end does: stop the run and let its worker finish. Done on a thread of
    // its own, so that a worker that does not end is reported instead of hanging the test.
    std::future<void> closed = std::async(std::launch::async, [&] { control->JoinWorkers(); });
    control->Stop();
    const bool in_time = closed.wait_for(testing::kWaitDeadline) == std::future_status::ready;
    if (!in_time) directory->ReleaseStalled();  // lets a broken run end before the test does
    EXPECT_TRUE(in_time) << "the stopped run still waited for the network";
    closed.wait();
    control.reset();
    EXPECT_TRUE(Idle());
    EXPECT_EQ(directory->RequestCount(), 1u);
    EXPECT_EQ(Log().find("失败"), std::string::npos) << "a stopped run reports no failure";
}

// With the frames in the test's hand: what a run sends waits for the next frame and then
// arrives in one go, unless the run was paused or stopped before that frame.
enum class BeforeTheFrame { kNothing, kPause, kPauseAndContinue, kStop };

struct PacedCase {
    const char* name;
    BeforeTheFrame action;
    bool shown_at_the_frame;
};
void PrintTo(const PacedCase& c, std::ostream* os) { *os << c.name; }

class RunControlCases : public RunControlTest, public ::testing::WithParamInterface<PacedCase> {
  protected:
    void SetUp() override {
        frame_clock = clock;
        SetUpDirectory(Pages(3));
        SetKeyword("k");
    }
    // Runs a whole harvest with no frame in between and hands everything it sent to the run.
    void HarvestWithoutAFrame() {
        Click(window.startButton());
        control->JoinWorkers();
        // The worker never waits for the window thread, so all it sent is queued; one pass over
        // the posted events delivers it.
        QCoreApplication::sendPostedEvents();
    }

    const std::shared_ptr<testing::ManualFrameClock> clock =
        std::make_shared<testing::ManualFrameClock>();
};

TEST_P(RunControlCases, WhatARunSentWaitsForTheFrameAndArrivesInOneGo) {
    const GroupListModel& model = window.groupList()->Model();
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    HarvestWithoutAFrame();
    EXPECT_EQ(Log(), "");
    EXPECT_EQ(Rows(), 0);
    EXPECT_TRUE(Running());
    EXPECT_EQ(clock->Waiting(), 1u) << "all pages of the run wait for one frame";

    switch (GetParam().action) {
        case BeforeTheFrame::kNothing:
            break;
        case BeforeTheFrame::kPause:
            Click(window.pauseButton());
            break;
        case BeforeTheFrame::kPauseAndContinue:
            Click(window.pauseButton());
            clock->Tick();  // a frame while paused shows nothing
            EXPECT_EQ(Log(), "");
            Click(window.pauseButton());
            break;
        case BeforeTheFrame::kStop:
            Click(window.stopButton());
            break;
    }
    while (clock->Tick() > 0) {
    }

    if (!GetParam().shown_at_the_frame) {
        EXPECT_EQ(Log(), "");
        EXPECT_EQ(Rows(), 0);
        EXPECT_EQ(inserted.count(), 0);
        return;
    }
    EXPECT_TRUE(Idle());
    ASSERT_GT(Rows(), 0);
    EXPECT_TRUE(RowsComplete());
    EXPECT_EQ(inserted.count(), 1) << "all rows of the frame in one insertion";
    // The log is exactly what the calls wrote, in their order.
    const std::string log = WithoutTimes(Log());
    std::size_t at = 0;
    for (int row = 1; row <= Rows(); ++row) {
        const std::string kept = "T:已采集" + std::to_string(row) + "个";
        const std::size_t found = log.find(kept, at);
        ASSERT_NE(found, std::string::npos) << kept << " in order in " << log;
        at = found + kept.size();
    }
    EXPECT_EQ(log.find("T:采集第1页"), 0u);
    EXPECT_EQ(log.substr(log.size() - std::string("T:采集第4页T:采集完成").size()),
              "T:采集第4页T:采集完成");
    QCoreApplication::processEvents();  // the scroll to the newest row
    const QRect newest =
        window.groupList()->visualRect(model.index(Rows() - 1, ColumnIndex(Column::kId)));
    EXPECT_TRUE(window.groupList()->viewport()->rect().contains(newest));
}

INSTANTIATE_TEST_SUITE_P(
    Frames, RunControlCases,
    ::testing::Values(PacedCase{"Undisturbed", BeforeTheFrame::kNothing, true},
                      PacedCase{"Paused", BeforeTheFrame::kPause, false},
                      PacedCase{"PausedAndContinued", BeforeTheFrame::kPauseAndContinue, true},
                      PacedCase{"Stopped", BeforeTheFrame::kStop, false}),
    [](const ::testing::TestParamInfo<PacedCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qelvanto

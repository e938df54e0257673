// The harvest without a window gives the same rows and log as the window's.

#include <algorithm>
#include <chrono>
#include <string>

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "cli/headless.h"
#include "directory_server.h"
#include "support/log_text.h"
#include "support/qt_test_environment.h"
#include "support/read_file.h"
#include "support/wait_until.h"
#include "text/codepage.h"
#include "window/main_window.h"
#include "window/run_control.h"
#include "window/window_toolkit.h"

namespace qelvanto {
namespace {

using namespace std::chrono_literals;
using testing::ReadFile;
using testing::WithoutTimes;

// Removes every occurrence of `c`. The test uses it to join the headless log's lines into one
// running text like the window's.
std::string Without(std::string text, char c) {
    std::erase(text, c);
    return text;
}

// Runs the same loopback directory first through the window, then without one, and compares the
// exported rows and the logs.
TEST(WindowAndHeadlessTest, WritesTheRowsAndTheLogOfTheWindowForTheSameDirectory) {
    tools::DirectoryOptions pages;
    pages.pages = 4;
    pages.make_record = tools::RealisticRecord;  // Chinese names, quotes, emoji
    tools::DirectoryServer directory(pages);
    ASSERT_TRUE(directory.Start());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const std::string window_csv = folder.filePath(QStringLiteral("window.csv")).toStdString();
    const std::string headless_csv = folder.filePath(QStringLiteral("headless.csv")).toStdString();
    const std::string headless_log = folder.filePath(QStringLiteral("headless.log")).toStdString();

    // Filled inside the block, so the window and its RunControl are gone before the headless
    // harvest starts.
    std::string window_log;
    {
        MainWindow window;
        RunControl::Options options;
        options.collect.search_base = Text(directory.BaseUrl());
        RunControl control(window, options);
        window.keywordEdit()->setText(QStringLiteral("游戏"));
        window.minimumEdit()->setText(QStringLiteral("50"));
        window.show();
        window.startButton()->click();
        // The start button is disabled while a harvest runs, so its coming back on means the
        // harvest has ended; the deadline keeps a hung harvest from blocking the test.
        ASSERT_TRUE(QTest::qWaitFor([&] { return window.startButton()->isEnabled(); },
                                    static_cast<int>(testing::kWaitDeadline.count())));
        // The first hook returns window_csv, which ExportRows then writes to.
        window.SetExportHooks({[&] { return QString::fromStdString(window_csv); }, {}, {}});
        window.ExportRows();
        // The log box holds code-page text, so it is converted to UTF-8 to compare with the bytes
        // of the headless log.
        window_log = AnsiToUtf8(window.toolkit().EditBoxContent(Control::kLogBox)).str();
    }

    HeadlessOptions options;
    options.keywords = {"游戏"};
    options.minimum = "50";
    options.collect.search_base = Text(directory.BaseUrl());
    HeadlessResult result;
    {
        const int rows_fd = ::open(headless_csv.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        const int log_fd = ::open(headless_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(rows_fd, 0);
        ASSERT_GE(log_fd, 0);
        result = HarvestWithoutWindow(options, rows_fd, log_fd, {});
        ::close(rows_fd);
        ::close(log_fd);
    }
    EXPECT_EQ(result.outcome, RunOutcome::kFinished);
    // Four pages of groups plus the empty page that ends the harvest.
    EXPECT_EQ(result.pages, 5);
    const std::string rows = ReadFile(headless_csv);
    EXPECT_GT(result.rows, 0);
    // The rows must match byte for byte, so ordering, quoting and encoding must agree.
    EXPECT_EQ(rows, ReadFile(window_csv));
    // The window's log is one running text; here every entry has a line of its own.
    const std::string log = ReadFile(headless_log);
    // Taking out the newlines makes the headless log one running text; WithoutTimes strips the
    // times, which differ between the two runs.
    EXPECT_EQ(WithoutTimes(Without(log, '\n')), WithoutTimes(window_log));
    // The newline count ties the log to the five pages and the rows written, plus one more line.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5 + result.rows + 1);
}

}  // namespace
}  // namespace qelvanto

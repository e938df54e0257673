// The window records every harvest it starts into its store: exactly the rows the list got,
// page by page, and how the harvest ended.

#include "window/run_recording.h"

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/resource.h>

#include "recording_window.h"
#include "support/file_size_limit.h"
#include "support/log_text.h"
#include "support/manual_frame_clock.h"
#include "support/qt_test_environment.h"

namespace qelvanto {
namespace {

using testing::FileSizeLimit;

using testing::WithoutTimes;

class WindowRecording : public testing::RecordingWindowTest {};

// A finished harvest: its keyword, search base and minimum, its pages, and the kept rows in list
// order, names as the list shows them.
TEST_F(WindowRecording, RecordsAFinishedHarvestWithExactlyTheRowsOfTheList) {
    tools::DirectoryOptions pages;
    pages.pages = 3;
    pages.make_record = tools::RealisticRecord;  // Chinese names, quotes, emoji; counts near 50
    SetUpWindow(pages);
    ASSERT_TRUE(Harvest("游戏", "50"));
    ASSERT_GT(ListRowCount(), 0);
    ASSERT_LT(ListRowCount(), 3 * 20) << "the minimum should have left some groups out";

    const std::vector<HarvestSummary> history = History();
    ASSERT_EQ(history.size(), 1u);
    const HarvestSummary& harvest = history.front();
    EXPECT_EQ(harvest.keyword, "游戏");
    EXPECT_EQ(harvest.search_base, directory->BaseUrl());
    EXPECT_EQ(harvest.minimum, "50");
    EXPECT_EQ(harvest.outcome, HarvestOutcome::kFinished);
    EXPECT_EQ(harvest.pages, 4);  // three with records and the one without
    EXPECT_TRUE(harvest.ended.has_value());
    EXPECT_EQ(StoredRows(harvest.id), ListRows());
}

// A second harvest in the same window is a record of its own, with the rows it added to the list.
TEST_F(WindowRecording, EveryHarvestOfTheWindowIsARecordOfItsOwn) {
    tools::DirectoryOptions pages;
    pages.pages = 2;
    pages.records_per_page = 5;
    SetUpWindow(pages);
    ASSERT_TRUE(Harvest("a"));
    const int first_rows = ListRowCount();
    ASSERT_TRUE(Harvest("b"));

    const std::vector<HarvestSummary> history = History();
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[0].keyword, "b");
    EXPECT_EQ(history[1].keyword, "a");
    const std::vector<GroupRow> list = ListRows();
    EXPECT_EQ(StoredRows(history[1].id),
              std::vector<GroupRow>(list.begin(), list.begin() + first_rows));
    EXPECT_EQ(StoredRows(history[0].id),
              std::vector<GroupRow>(list.begin() + first_rows, list.end()));
}

// A failed harvest is recorded as failed, with the reason of its failure entry and the rows of
// the pages that arrived.
TEST_F(WindowRecording, RecordsAFailedHarvestWithTheReasonOfItsFailureEntry) {
    tools::DirectoryOptions pages;
    pages.pages = 5;
    pages.unavailable_from_page = 2;  // two pages arrive, the third answers 503 for good
    CollectOptions collect;
    collect.retry_waits = {};
    SetUpWindow(pages, /*with_store=*/true, collect);
    ASSERT_TRUE(Harvest("k"));
    ASSERT_EQ(ListRowCount(), 2 * 20);

    const std::vector<HarvestSummary> history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().outcome, HarvestOutcome::kFailed);
    EXPECT_EQ(history.front().reason, "HTTP 503");
    EXPECT_EQ(history.front().pages, 3);
    EXPECT_EQ(StoredRows(history.front().id), ListRows());
}

// A stopped harvest is recorded as stopped, with the rows the list got. Rows the run sent that
// the window had not shown when Stop came never reach the list, and so not the store either,
// though their page was whole.
TEST_F(WindowRecording, RecordsAStoppedHarvestWithOnlyTheRowsTheListGot) {
    tools::DirectoryOptions pages;
    pages.pages = 3;
    auto clock = std::make_shared<testing::ManualFrameClock>();
    frame_clock = clock;
    SetUpWindow(pages);
    directory->SetStalled(true);
    StartHarvest("k", "0");
    // The first page arrives; its rows are sent while the second page is asked for, and the
    // window shows them at a frame.
    ASSERT_TRUE(QTest::qWaitFor([&] { return directory->RequestCount() == 1; }, kWaitMs));
    directory->ReleaseStalled();
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            clock->Tick();
            return ListRowCount() == 20;
        },
        kWaitMs));
    // The second page arrives and is whole once the third is asked for; no frame shows it.
    ASSERT_TRUE(QTest::qWaitFor([&] { return directory->RequestCount() == 2; }, kWaitMs));
    directory->ReleaseStalled();
    ASSERT_TRUE(QTest::qWaitFor([&] { return directory->RequestCount() == 3; }, kWaitMs));
    window.stopButton()->click();
    ASSERT_TRUE(WaitForIdle());
    clock->Tick();
    EXPECT_EQ(ListRowCount(), 20);

    const std::vector<HarvestSummary> history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().outcome, HarvestOutcome::kStopped);
    EXPECT_EQ(history.front().reason, "");
    EXPECT_EQ(StoredRows(history.front().id), ListRows());
}

// Without a store nothing is recorded anywhere and the list has no 与上次比较….
TEST_F(WindowRecording, WithoutAStoreNothingIsRecorded) {
    tools::DirectoryOptions pages;
    pages.pages = 1;
    SetUpWindow(pages, /*with_store=*/false);
    ASSERT_TRUE(Harvest("k"));
    EXPECT_EQ(ListRowCount(), 20);
    EXPECT_FALSE(std::filesystem::exists(store_path));
}

std::uintmax_t SizeOf(const std::string& path) {
    std::error_code error;
    const std::uintmax_t size = std::filesystem::file_size(path, error);
    return error ? 0 : size;
}

// The store stops taking pages midway: the harvest goes on to its end in the list and the log,
// one log entry says from which page on the store recorded nothing, and the store keeps the
// pages before it.
TEST_F(WindowRecording, AStoreThatFailsMidwayCostsTheListNothingAndTheLogSaysSo) {
    tools::DirectoryOptions pages;
    pages.pages = 30;
    pages.make_record = [](int page, int index, const std::string&) {
        tools::GroupRecord record = tools::GeneratedRecord(page, index);
        record.name += std::string(200, 'n');  // a page adds a few KB to the store
        return record;
    };
    SetUpWindow(pages);
    {
        // Room for a few pages, far less than 30.
        const FileSizeLimit limit(std::max(SizeOf(store_path), SizeOf(store_path + "-wal")) +
                                  64 * 1024);
        ASSERT_TRUE(Harvest("k"));
    }
    EXPECT_EQ(ListRowCount(), 30 * 20);
    // The pages are recorded once the list has them, so the entry may follow the end entry.
    const std::string said = "T:存储自第";
    ASSERT_TRUE(QTest::qWaitFor([&] { return WithoutTimes(Log()).find(said) != std::string::npos; },
                                kWaitMs))
        << Log();
    const std::string log = WithoutTimes(Log());
    const std::size_t at = log.find(said);
    ASSERT_NE(at, std::string::npos) << log;
    EXPECT_EQ(log.find(said, at + 1), std::string::npos) << "said once";
    const int page = std::atoi(log.c_str() + at + said.size());
    EXPECT_GT(page, 1) << log.substr(at, 300);
    EXPECT_LT(page, 30);
    EXPECT_EQ(log.find("页起停止记录：", at), at + said.size() + std::to_string(page).size());
    EXPECT_NE(log.find("T:采集完成"), std::string::npos) << "the harvest went on to its end";

    const std::vector<HarvestSummary> history = History();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().outcome, HarvestOutcome::kUnfinished);
    EXPECT_EQ(history.front().pages, page - 1);
    const std::vector<GroupRow> list = ListRows();
    EXPECT_EQ(StoredRows(history.front().id),
              std::vector<GroupRow>(list.begin(), list.begin() + 20 * (page - 1)));
}

TEST(StoreFailureLogEntry, SaysFromWhichPageOnInTheLogsStyle) {
    EXPECT_EQ(WithoutTimes(AnsiToUtf8(StoreFailureLogEntry(7, "harvests.sqlite: disk full")).str()),
              "T:存储自第7页起停止记录：harvests.sqlite: disk full");
}

}  // namespace
}  // namespace qelvanto

#pragma once

// A window that records its harvests into a real store file, harvesting from a loopback
// directory, and what the tests read back from that file through a connection of their own.

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include "directory_server.h"
#include "store/harvest_recorder.h"
#include "store/sqlite_store.h"
#include "support/wait_until.h"
#include "support/window_state.h"
#include "text/codepage.h"
#include "window/main_window.h"
#include "window/run_control.h"
#include "window/window_toolkit.h"

namespace qelvanto {

// Rows in failure messages, as the list shows them.
inline void PrintTo(const GroupRow& row, std::ostream* out) {
    *out << "{" << row.id << ", " << row.name << ", " << row.group_number << ", " << row.popularity
         << "}";
}

}  // namespace qelvanto

namespace qelvanto::testing {

class RecordingWindowTest : public ::testing::Test {
  protected:
    static constexpr int kWaitMs = static_cast<int>(kWaitDeadline.count());

    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        store_path = folder.filePath(QStringLiteral("harvests.sqlite")).toStdString();
    }
    void TearDown() override {
        if (directory) directory->ReleaseStalled();
        control.reset();
        if (directory) directory->Stop();
    }

    // Serves `options` and opens the run control on it, with the store unless `with_store` is
    // false. `collect` sets everything but the search base.
    void SetUpWindow(tools::DirectoryOptions options, bool with_store = true,
                     CollectOptions collect = {}) {
        directory = std::make_unique<tools::DirectoryServer>(std::move(options));
        ASSERT_TRUE(directory->Start());
        collect.search_base = Text(directory->BaseUrl());
        RunControl::Options run_options;
        run_options.collect = std::move(collect);
        run_options.frame_clock = frame_clock;
        if (with_store) {
            StoreResult<std::unique_ptr<HarvestStore>> store = OpenSqliteStore(store_path);
            ASSERT_TRUE(store) << store.error;
            run_options.store = std::move(*store.value);
            run_options.store_where = store_path;
        }
        control = std::make_unique<RunControl>(window, std::move(run_options));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    void StartHarvest(const char* keyword, const char* minimum) {
        window.keywordEdit()->setText(QString::fromUtf8(keyword));
        window.minimumEdit()->setText(QString::fromUtf8(minimum));
        window.startButton()->click();
    }
    ::testing::AssertionResult WaitForIdle() {
        if (!QTest::qWaitFor([&] { return Idle(window); }, kWaitMs))
            return ::testing::AssertionFailure() << "the harvest did not end";
        // The worker records how the harvest ended once the window has shown all of it.
        control->JoinWorkers();
        return ::testing::AssertionSuccess();
    }
    // One whole harvest of `keyword`.
    ::testing::AssertionResult Harvest(const char* keyword, const char* minimum = "0") {
        StartHarvest(keyword, minimum);
        return WaitForIdle();
    }

    // The store as another process would read it.
    std::unique_ptr<HarvestStore> Reader() const {
        StoreResult<std::unique_ptr<HarvestStore>> store =
            OpenSqliteStore(store_path, StoreOpening::kMustExist);
        EXPECT_TRUE(store) << store.error;
        return store ? std::move(*store.value) : nullptr;
    }
    std::vector<HarvestSummary> History() const {
        const std::unique_ptr<HarvestStore> reader = Reader();
        if (!reader) return {};
        StoreResult<std::vector<HarvestSummary>> history = reader->History(std::nullopt);
        EXPECT_TRUE(history) << history.error;
        return history ? std::move(*history.value) : std::vector<HarvestSummary>();
    }
    std::vector<GroupRow> StoredRows(HarvestId harvest) const {
        const std::unique_ptr<HarvestStore> reader = Reader();
        if (!reader) return {};
        StoreResult<std::vector<GroupRow>> rows = reader->Rows(harvest);
        EXPECT_TRUE(rows) << rows.error;
        return rows ? std::move(*rows.value) : std::vector<GroupRow>();
    }
    // The list's rows as the store keeps rows: their popularity as the number its text is.
    std::vector<GroupRow> ListRows() const {
        std::vector<GroupRow> rows;
        for (int row = 0; row < window.groupList()->Model().rowCount(); ++row) {
            GroupRow& kept = rows.emplace_back(window.groupList()->RowCells(row));
            kept.popularity = std::to_string(StoredPopularity(kept.popularity));
        }
        return rows;
    }
    int ListRowCount() const { return window.groupList()->Model().rowCount(); }
    std::string Log() const {
        return AnsiToUtf8(window.toolkit().EditBoxContent(Control::kLogBox)).str();
    }

    QTemporaryDir folder;
    std::string store_path;
    MainWindow window;
    std::unique_ptr<tools::DirectoryServer> directory;
    // When the window shows what a run sent: the screen's unless a test sets one.
    std::shared_ptr<FrameClock> frame_clock;
    std::unique_ptr<RunControl> control;
};

}  // namespace qelvanto::testing

// 与上次比较… through the real window: what changed in the last harvest's keyword, sorted by a
// click on a header, counted, and exported to CSV.

#include "window/changes_dialog.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QHeaderView>
#include <QMenu>
#include <QTest>

#include "recording_window.h"
#include "store/harvest_recorder.h"
#include "support/qt_test_environment.h"
#include "support/read_file.h"

namespace qelvanto {
namespace {

using Row = std::vector<std::string>;

class WindowChangesDialog : public testing::RecordingWindowTest {
  protected:
    // Two pages of five groups. From the second generation on, one group gained 100, one
    // another 5, one was renamed, and one left under its number while a new number took its
    // place.
    tools::DirectoryOptions ChangingDirectory() {
        tools::DirectoryOptions options;
        options.pages = 2;
        options.records_per_page = 5;
        options.make_record = [generation = generation](int page, int index, const std::string&) {
            tools::GroupRecord record = tools::GeneratedRecord(page, index);
            if (generation->load() < 2) return record;
            if (page == 0 && index == 0) record.member_count += 100;  // 100000: 1 -> 101
            if (page == 0 && index == 1) record.name = "Renamed";     // 100007: Group 0-1
            if (page == 0 && index == 2) record.group_num = 999999;   // was 100014
            if (page == 1 && index == 4) record.member_count += 5;    // 107028: 186 -> 191
            return record;
        };
        return options;
    }

    // Asks for the changes as a user does, through the list's context menu.
    ChangesDialog* OpenChanges() {
        window.groupList()->compareAction()->trigger();
        const QList<ChangesDialog*> dialogs = window.findChildren<ChangesDialog*>();
        if (dialogs.isEmpty()) return nullptr;
        ChangesDialog* dialog = dialogs.back();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(dialog));
        return dialog;
    }

    static std::vector<Row> Cells(const ChangesDialog& dialog) {
        std::vector<Row> rows;
        const ChangesModel& model = dialog.Model();
        for (int row = 0; row < model.rowCount(); ++row) {
            Row cells;
            for (int column = 0; column < model.columnCount(); ++column)
                cells.push_back(model.Cell(row, column).toStdString());
            rows.push_back(cells);
        }
        return rows;
    }
    static std::vector<std::string> Column(const ChangesDialog& dialog, int column) {
        std::vector<std::string> cells;
        for (const Row& row : Cells(dialog)) cells.push_back(row[static_cast<std::size_t>(column)]);
        return cells;
    }
    static void ClickHeader(const ChangesDialog& dialog, int column) {
        QHeaderView* header = dialog.table()->horizontalHeader();
        const QPoint middle(
            header->sectionViewportPosition(column) + header->sectionSize(column) / 2,
            header->height() / 2);
        QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
    }

    std::shared_ptr<std::atomic<int>> generation = std::make_shared<std::atomic<int>>(1);
};

TEST_F(WindowChangesDialog, ShowsExactlyTheChangesOfTheLastHarvestCountedSortedAndExported) {
    SetUpWindow(ChangingDirectory());
    ASSERT_TRUE(Harvest("k"));
    generation->store(2);
    ASSERT_TRUE(Harvest("k"));

    ChangesDialog* dialog = OpenChanges();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->windowTitle().toStdString(), "与上次比较：k");
    EXPECT_FALSE(dialog->noteLabel()->isVisible());
    EXPECT_TRUE(dialog->countsLabel()->isVisible());
    EXPECT_EQ(dialog->countsLabel()->text().toStdString(), "新增 1　变动 3　消失 1");
    // New first, then the changed ones by the size of their change, then the gone one.
    EXPECT_EQ(Cells(*dialog), (std::vector<Row>{
                                  {"k", "新增", "999999", "Group 0-2", "75", "", ""},
                                  {"k", "变动", "100000", "Group 0-0", "101", "Group 0-0", "1"},
                                  {"k", "变动", "107028", "Group 1-4", "191", "Group 1-4", "186"},
                                  {"k", "变动", "100007", "Renamed", "38", "Group 0-1", "38"},
                                  {"k", "消失", "100014", "", "", "Group 0-2", "75"},
                              }));

    // The popularity sorts as a number, largest first at the first click; a group that has
    // none sorts below every number.
    ClickHeader(*dialog, ChangesModel::kPopularity);
    EXPECT_EQ(Column(*dialog, ChangesModel::kPopularity),
              (std::vector<std::string>{"191", "101", "75", "38", ""}));
    ClickHeader(*dialog, ChangesModel::kPopularity);
    EXPECT_EQ(Column(*dialog, ChangesModel::kPopularity),
              (std::vector<std::string>{"", "38", "75", "101", "191"}));
    ClickHeader(*dialog, ChangesModel::kPreviousPopularity);
    EXPECT_EQ(Column(*dialog, ChangesModel::kPreviousPopularity),
              (std::vector<std::string>{"186", "75", "38", "1", ""}));
    ClickHeader(*dialog, ChangesModel::kGroupNumber);
    EXPECT_EQ(Column(*dialog, ChangesModel::kGroupNumber),
              (std::vector<std::string>{"100000", "100007", "100014", "107028", "999999"}));

    // The export writes the changes in the order shown.
    const std::string csv = folder.filePath(QStringLiteral("changes.csv")).toStdString();
    std::vector<QString> errors;
    dialog->SetExportHooks({[&] { return QString::fromStdString(csv); },
                            [&](const QString& title, const QString& text) {
                                errors.push_back(title + QStringLiteral("|") + text);
                            }});
    ASSERT_TRUE(dialog->exportButton()->isEnabled());
    dialog->exportButton()->click();
    EXPECT_TRUE(errors.empty());
    EXPECT_EQ(testing::ReadFile(csv),
              "\xEF\xBB\xBF"
              "关键词,变化,群号码,群昵称,群人气,上次群昵称,上次群人气\r\n"
              "k,变动,100000,Group 0-0,101,Group 0-0,1\r\n"
              "k,变动,100007,Renamed,38,Group 0-1,38\r\n"
              "k,消失,100014,,,Group 0-2,75\r\n"
              "k,变动,107028,Group 1-4,191,Group 1-4,186\r\n"
              "k,新增,999999,Group 0-2,75,,\r\n");
}

// The dialog is about the keyword of the window's last harvest: with fewer than two finished
// harvests of it there is nothing to compare, and with two alike nothing changed.
TEST_F(WindowChangesDialog, IsAboutTheLastHarvestsKeywordAndSaysWhenThereIsNothingToShow) {
    SetUpWindow(ChangingDirectory());
    ASSERT_TRUE(Harvest("a"));
    ASSERT_TRUE(Harvest("a"));
    ChangesDialog* same = OpenChanges();
    ASSERT_NE(same, nullptr);
    EXPECT_EQ(same->Model().rowCount(), 0);
    EXPECT_TRUE(same->noteLabel()->isVisible());
    EXPECT_EQ(same->noteLabel()->text().toStdString(), "与上次完成的采集相比没有变化。");
    EXPECT_EQ(same->countsLabel()->text().toStdString(), "新增 0　变动 0　消失 0");

    ASSERT_TRUE(Harvest("b"));
    ChangesDialog* once = OpenChanges();
    ASSERT_NE(once, nullptr);
    EXPECT_NE(once, same);
    EXPECT_EQ(once->Model().rowCount(), 0);
    EXPECT_EQ(once->noteLabel()->text().toStdString(), "关键词“b”完成的采集不足两次，无从比较。");
    EXPECT_FALSE(once->countsLabel()->isVisible());
    EXPECT_FALSE(once->exportButton()->isEnabled());
}

// Before the window has harvested, the dialog is about the newest harvest in the store (recorded
// by an earlier start or by a harvest without a window); an empty store has nothing to compare.
TEST_F(WindowChangesDialog, BeforeTheFirstHarvestItIsAboutTheNewestHarvestInTheStore) {
    {
        StoreResult<std::unique_ptr<HarvestStore>> store = OpenSqliteStore(store_path);
        ASSERT_TRUE(store) << store.error;
        HarvestRecorder recorder(store.value->get());
        for (const char* popularity : {"10", "12"}) {
            recorder.Begin({"earlier", "http://127.0.0.1:1/group/search/", "0", StoreClock::now()});
            recorder.StartPage();
            recorder.AddRow({"1", "g", "424242", popularity});
            recorder.End(HarvestOutcome::kFinished);
        }
    }
    SetUpWindow(ChangingDirectory());
    ChangesDialog* dialog = OpenChanges();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(Cells(*dialog),
              (std::vector<Row>{{"earlier", "变动", "424242", "g", "12", "g", "10"}}));
}

TEST_F(WindowChangesDialog, AnEmptyStoreHasNothingToCompare) {
    SetUpWindow(ChangingDirectory());
    ChangesDialog* dialog = OpenChanges();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->Model().rowCount(), 0);
    EXPECT_EQ(dialog->noteLabel()->text().toStdString(), "还没有采集记录，无从比较。");
    EXPECT_FALSE(dialog->exportButton()->isEnabled());
}

// The list's context menu offers 与上次比较… only when the window records into a store.
class WindowChangesMenuItem : public testing::RecordingWindowTest,
                              public ::testing::WithParamInterface<bool> {};

TEST_P(WindowChangesMenuItem, IsThereOnlyWithAStore) {
    SetUpWindow(tools::DirectoryOptions(), /*with_store=*/GetParam());
    QMenu* menu = window.groupList()->contextMenu();
    EXPECT_EQ(menu->actions().contains(window.groupList()->compareAction()), GetParam());
    if (GetParam()) {
        EXPECT_EQ(menu->actions().back(), window.groupList()->compareAction());
        EXPECT_EQ(window.groupList()->compareAction()->text().toStdString(), "与上次比较…");
    } else {
        window.groupList()->compareAction()->trigger();
        EXPECT_TRUE(window.findChildren<ChangesDialog*>().isEmpty());
    }
}

INSTANTIATE_TEST_SUITE_P(Stores, WindowChangesMenuItem, ::testing::Bool(), [](const auto& info) {
    return std::string(info.param ? "WithAStore" : "WithoutAStore");
});

}  // namespace
}  // namespace qelvanto

// The list's 去除重复 and 清空列表, through the real window and its context menu's actions.

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QPushButton>
#include <QStringList>
#include <QTest>

#include "support/qt_test_environment.h"
#include "window/main_window.h"
#include "window/window_toolkit.h"

namespace qelvanto {
namespace {

using Choice = UnexportedRowsChoice;

// Fixture for the list tests: a shown MainWindow whose export hooks open no dialog, record each
// question about unexported rows in asked, and reply with answer.
class ListChangesTest : public ::testing::Test {
  protected:
    // The hooks are replaced before the window is shown, so no file dialog or question box can
    // appear during a test.
    void SetUp() override {
        MainWindow::ExportHooks hooks;
        // An empty path from choose_path is what these hooks give for any export that asks for a
        // file.
        hooks.choose_path = [] { return QString(); };
        // The lambda captures this, so it reads answer when it is called; a test can set answer
        // after SetUp and the hook replies with the new value.
        hooks.ask_unexported = [this](qint64 rows, UnexportedRowsAction action) {
            asked.push_back(rows);
            EXPECT_EQ(action, UnexportedRowsAction::kClear);
            return answer;
        };
        window.SetExportHooks(std::move(hooks));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    // Rows with these group numbers, numbered on from the rows already listed.
    void AddGroups(const std::vector<int>& numbers) {
        // InsertRow returns the new row's index, so the ID column is that index plus one: with
        // three rows listed, the next row gets ID 4.
        GroupListModel& model = window.groupList()->Model();
        for (int number : numbers) {
            const int row = model.InsertRow();
            model.SetCell(row, Column::kId, QString::number(row + 1));
            // The name carries both the group number and the row it was added in, e.g. number 7
            // added as row 2 gives 群7-2, so a test can tell which of several duplicates survived.
            model.SetCell(row, Column::kName, QStringLiteral("群%1-%2").arg(number).arg(row));
            model.SetCell(row, Column::kGroupNumber, QString::number(number));
            model.SetCell(row, Column::kMemberCount, QStringLiteral("60"));
        }
    }
    // Every row as "ID number name".
    QStringList Rows() const {
        const GroupListModel& model = window.groupList()->Model();
        QStringList rows;
        for (int row = 0; row < model.rowCount(); ++row)
            rows << model.Cell(row, Column::kId) + QLatin1Char(' ') +
                        model.Cell(row, Column::kGroupNumber) + QLatin1Char(' ') +
                        model.Cell(row, Column::kName);
        return rows;
    }
    int RowCount() const { return window.groupList()->Model().rowCount(); }

    MainWindow window;
    // Row counts passed to ask_unexported, in the order the hook was called.
    std::vector<qint64> asked;
    // kCancel until a test sets another answer.
    Choice answer = Choice::kCancel;
};

TEST_F(ListChangesTest, RemoveDuplicatesKeepsTheFirstRowOfEachGroupAndNumbersThemAgain) {
    // Rows 0 to 5 get numbers 7, 8, 7, 9, 8, 7; the first rows of groups 7, 8 and 9 are rows 0, 1
    // and 3, so after removal they read IDs 1, 2, 3 while their names still show their old rows.
    AddGroups({7, 8, 7, 9, 8, 7});
    window.groupList()->removeDuplicatesAction()->trigger();
    EXPECT_EQ(Rows(), (QStringList{QStringLiteral("1 7 群7-0"), QStringLiteral("2 8 群8-1"),
                                   QStringLiteral("3 9 群9-3")}));
    // Removing duplicates does not call ask_unexported, even though none of these rows were
    // exported.
    EXPECT_TRUE(asked.empty()) << "nothing is thrown away that was not there twice";
    window.groupList()->removeDuplicatesAction()->trigger();  // nothing left to remove
    EXPECT_EQ(RowCount(), 3);
}

TEST_F(ListChangesTest, RemoveDuplicatesLeavesUnexportedOnlyTheRowsAddedSinceTheExport) {
    AddGroups({1, 2, 1});
    // Three rows exported, then two more of which one repeats an exported group.
    const QString path = QDir::temp().filePath(QStringLiteral("qelvanto-list-changes.csv"));
    // choose_path returns the temp path so ExportRows writes a file; the remaining hooks are left
    // empty.
    window.SetExportHooks({[&] { return path; }, {}, {}});
    ASSERT_TRUE(window.ExportRows());
    // Group 2 repeats an exported row and group 3 is new, so the two added rows are the unexported
    // ones.
    AddGroups({2, 3});
    EXPECT_EQ(window.UnexportedRows(), 2);
    // Five rows drop to three: the exported second row of group 1 and the new row of group 2 go,
    // so only group 3's row is still unexported.
    window.RemoveDuplicateRows();
    EXPECT_EQ(RowCount(), 3);
    EXPECT_EQ(window.UnexportedRows(), 1) << "of the new rows only group 3 stays";
    QFile::remove(path);
}

// One clearing scenario: whether the rows are exported first, the reply to give, the row counts
// expected to be asked about, and the rows left afterwards.
struct ClearCase {
    const char* name;
    bool exported_first;
    Choice answer;
    std::vector<qint64> asked;
    int rows_after;
};

// gtest prints a ClearCase by its name in failure messages.
void PrintTo(const ClearCase& c, std::ostream* os) { *os << c.name; }

class ListChangesCases : public ListChangesTest, public ::testing::WithParamInterface<ClearCase> {};

TEST_P(ListChangesCases, ClearingAsksAsClosingDoesWhileRowsAreUnexported) {
    const ClearCase& c = GetParam();
    AddGroups({1, 2, 3, 4});
    if (c.exported_first) {
        const QString path = QDir::temp().filePath(QStringLiteral("qelvanto-list-clear.csv"));
        MainWindow::ExportHooks hooks;
        hooks.choose_path = [path] { return path; };
        // Unlike SetUp's hook, this one does not check the action it is asked about.
        hooks.ask_unexported = [this](qint64 rows, UnexportedRowsAction) {
            asked.push_back(rows);
            return answer;
        };
        window.SetExportHooks(hooks);
        ASSERT_TRUE(window.ExportRows());
        // The file goes at once; the rows already count as exported.
        QFile::remove(path);
    }
    // Set only after the export, so the export's hooks and the clear both read the case's reply.
    answer = c.answer;
    window.groupList()->clearAction()->trigger();
    // Cancelled and ClearedWithoutExport are each asked once about all 4 rows; AllExported is not
    // asked and clears all rows.
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(RowCount(), c.rows_after);
    EXPECT_TRUE(window.isVisible()) << "clearing never closes the window";
    if (c.rows_after == 0) {
        // A cleared list has nothing unexported: the window closes without a question.
        asked.clear();
        window.close();
        EXPECT_FALSE(window.isVisible());
        EXPECT_TRUE(asked.empty());
    }
}

// Tests are named after each case's name, e.g.
// Cases/ListChangesCases.ClearingAsksAsClosingDoesWhileRowsAreUnexported/Cancelled.
INSTANTIATE_TEST_SUITE_P(
    Cases, ListChangesCases,
    ::testing::Values(ClearCase{"Cancelled", false, Choice::kCancel, {4}, 4},
                      ClearCase{"ClearedWithoutExport", false, Choice::kDiscard, {4}, 0},
                      ClearCase{"AllExported", true, Choice::kCancel, {}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ListChangesTest, TheListCanBeChangedOnlyWhileNoHarvestRuns) {
    QAction* clear = window.groupList()->clearAction();
    QAction* remove = window.groupList()->removeDuplicatesAction();
    EXPECT_TRUE(clear->isEnabled());
    EXPECT_TRUE(remove->isEnabled());
    // What the run control does when a harvest starts, and when it ends.
    window.toolkit().ControlSetEnabled(Control::kStartButton, false);
    EXPECT_FALSE(clear->isEnabled());
    EXPECT_FALSE(remove->isEnabled());
    window.toolkit().ControlSetEnabled(Control::kStartButton, true);
    EXPECT_TRUE(clear->isEnabled());
    EXPECT_TRUE(remove->isEnabled());
}

}  // namespace
}  // namespace qelvanto

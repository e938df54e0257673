// Closing the window never throws away rows that were never exported without asking.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include "directory_server.h"
#include "recording_window.h"
#include "support/file_size_limit.h"
#include "support/qt_test_environment.h"
#include "support/read_file.h"
#include "support/wait_until.h"
#include "window/main_window.h"
#include "window/run_control.h"
#include "window/unexported_rows_question.h"

namespace qelvanto {
namespace {

using namespace std::chrono_literals;
using Choice = UnexportedRowsChoice;

constexpr int kWaitMs = static_cast<int>(testing::kWaitDeadline.count());

// Adds `count` whole rows to the window's list, as a harvest would.
void AddRowsTo(MainWindow& window, int count) {
    GroupListModel& model = window.groupList()->Model();
    for (int i = 0; i < count; ++i) {
        const int row = model.InsertRow();
        model.SetCell(row, Column::kId, QString::number(row + 1));
        model.SetCell(row, Column::kName, QStringLiteral("群"));
        model.SetCell(row, Column::kGroupNumber, QString::number(1000 + row));
        model.SetCell(row, Column::kMemberCount, QStringLiteral("60"));
    }
}

// A shown window whose file dialog, error box and question are answered by the test.
class UnexportedRowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(folder.isValid());
        MainWindow::ExportHooks hooks;
        hooks.choose_path = [this] { return path; };
        hooks.show_error = [this](const QString&, const QString& text) { errors.push_back(text); };
        hooks.ask_unexported = [this](qint64 rows, UnexportedRowsAction) {
            asked.push_back(rows);
            const Choice choice = answers.empty() ? Choice::kCancel : answers.front();
            if (!answers.empty()) answers.erase(answers.begin());
            if (on_question) std::exchange(on_question, nullptr)();
            return choice;
        };
        window.SetExportHooks(std::move(hooks));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void AddRows(int count) { AddRowsTo(window, count); }
    // The number of rows in the exported file (header not counted), or -1 without a file.
    int ExportedRows() const {
        if (!QFile::exists(path)) return -1;
        const std::string csv = testing::ReadFile(path.toStdString());
        return static_cast<int>(std::count(csv.begin(), csv.end(), '\n')) - 1;
    }

    QTemporaryDir folder;
    QString path = folder.filePath(QStringLiteral("rows.csv"));
    std::vector<Choice> answers;
    std::vector<qint64> asked;
    std::vector<QString> errors;
    // Runs once, while the first question is open.
    std::function<void()> on_question;
    MainWindow window;
};

enum class CloseBy { kCloseCall, kEscape };

void PrintTo(CloseBy way, std::ostream* os) { *os << (way == CloseBy::kEscape ? "Esc" : "Close"); }

struct CloseCase {
    const char* name;
    int rows;
    std::vector<Choice> answers;
    bool file_chosen;  // the file dialog gives a path, or is cancelled
    bool closed;
    std::vector<qint64> asked;
    int exported_rows;  // -1: no file written
};

void PrintTo(const CloseCase& c, std::ostream* os) { *os << c.name; }

class UnexportedRowsCases : public UnexportedRowsTest,
                            public ::testing::WithParamInterface<std::tuple<CloseBy, CloseCase>> {};

TEST_P(UnexportedRowsCases, ClosingAsksWhileRowsAreUnexported) {
    const auto& [way, c] = GetParam();
    AddRows(c.rows);
    answers = c.answers;
    if (!c.file_chosen) path.clear();
    if (way == CloseBy::kEscape) {
        QTest::keyClick(window.keywordEdit(), Qt::Key_Escape);
    } else {
        window.close();
    }
    EXPECT_EQ(window.isVisible(), !c.closed);
    EXPECT_EQ(asked, c.asked);
    EXPECT_EQ(ExportedRows(), c.exported_rows);
    EXPECT_TRUE(errors.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnexportedRowsCases,
    ::testing::Combine(
        ::testing::Values(CloseBy::kCloseCall, CloseBy::kEscape),
        ::testing::Values(
            CloseCase{"NothingListed", 0, {}, true, true, {}, -1},
            CloseCase{"Cancel", 900, {Choice::kCancel}, true, false, {900}, -1},
            CloseCase{"CloseWithoutExport", 900, {Choice::kDiscard}, true, true, {900}, -1},
            CloseCase{"ExportThenClose", 900, {Choice::kExport}, true, true, {900}, 900},
            CloseCase{"ExportDialogCancelled", 3, {Choice::kExport}, false, false, {3}, -1})),
    [](const auto& info) {
        return std::string(std::get<0>(info.param) == CloseBy::kEscape ? "Esc_" : "Close_") +
               std::get<1>(info.param).name;
    });

TEST_F(UnexportedRowsTest, OnlyRowsAddedSinceTheLastExportCount) {
    AddRows(5);
    ASSERT_TRUE(window.ExportRows());
    EXPECT_EQ(window.UnexportedRows(), 0);
    AddRows(2);
    EXPECT_EQ(window.UnexportedRows(), 2);
    window.close();  // cancelled by default
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(asked, (std::vector<qint64>{2}));

    ASSERT_TRUE(window.ExportRows());
    window.close();  // nothing unexported: closes without a question
    EXPECT_FALSE(window.isVisible());
    EXPECT_EQ(asked.size(), 1u);
}

TEST_F(UnexportedRowsTest, AnExportFromTheQuestionHoldsTheRowsThatArrivedMeanwhile) {
    AddRows(4);
    // A harvest goes on while the question is open; the export is taken after the answer.
    on_question = [this] { AddRows(2); };
    answers = {Choice::kExport};
    window.close();
    EXPECT_EQ(asked, (std::vector<qint64>{4}));
    EXPECT_EQ(ExportedRows(), 6);
    EXPECT_FALSE(window.isVisible());
}

TEST_F(UnexportedRowsTest, AFailedExportKeepsTheWindowAndTheRows) {
    AddRows(3);
    path = folder.filePath(QStringLiteral("missing-folder/rows.csv"));
    answers = {Choice::kExport};
    window.close();
    EXPECT_TRUE(window.isVisible());
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(window.UnexportedRows(), 3);
}

// The real question over a window with its run control, on a loopback directory whose pages
// keep coming.
class UnexportedRowsQuestionTest : public ::testing::Test {
  protected:
    void SetUp() override {
        tools::DirectoryOptions options;
        options.pages = 1000;
        options.records_per_page = 5;
        options.latency = 5ms;
        directory = std::make_unique<tools::DirectoryServer>(std::move(options));
        ASSERT_TRUE(directory->Start());
        RunControl::Options run_options;
        run_options.collect.search_base = Text(directory->BaseUrl());
        run_options.collect.time_limit = 10s;
        control = std::make_unique<RunControl>(window, std::move(run_options));
        window.keywordEdit()->setText(QStringLiteral("k"));
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
    void TearDown() override {
        control.reset();
        directory->Stop();
    }
    void AddRows(int count) { AddRowsTo(window, count); }
    // Closes the window, runs `while_open` with the question once it is open, then answers it
    // with Esc. False when no question came.
    bool CloseAndCancel(const std::function<void(QMessageBox&)>& while_open) {
        bool asked = false;
        QTimer::singleShot(0, &window, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            asked = true;
            while_open(*box);
            QTest::keyClick(box, Qt::Key_Escape);
        });
        window.close();
        return asked;
    }
    std::string CountText() const {
        return "列表中有 " + std::to_string(window.UnexportedRows()) + " 行尚未导出。";
    }

    MainWindow window;
    std::unique_ptr<tools::DirectoryServer> directory;
    std::unique_ptr<RunControl> control;
};

constexpr std::string_view kLostText = "关闭窗口后这些行将丢失。要先导出吗？";
constexpr std::string_view kRunningNote = "关闭窗口将停止正在进行的采集。";

TEST_F(UnexportedRowsQuestionTest, DuringAHarvestSaysClosingStopsItAndCountsTheRowsAsTheyCome) {
    window.startButton()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.UnexportedRows() >= 5; }, kWaitMs));
    qint64 first = 0;
    std::string text_at_first;
    std::string note_while_running;
    bool grew = false;
    std::string text_after_growing;
    std::string expected_after_growing;
    std::string note_after_stop;
    const bool asked = CloseAndCancel([&](QMessageBox& box) {
        first = window.UnexportedRows();
        text_at_first = box.text().toStdString();
        note_while_running = box.informativeText().toStdString();
        grew = QTest::qWaitFor([&] { return window.UnexportedRows() > first; }, kWaitMs);
        text_after_growing = box.text().toStdString();
        expected_after_growing = CountText();
        // The harvest ends while the question is open: closing no longer stops anything.
        window.stopButton()->click();
        note_after_stop = box.informativeText().toStdString();
    });
    ASSERT_TRUE(asked) << "no modal message box was shown";
    EXPECT_EQ(text_at_first, "列表中有 " + std::to_string(first) + " 行尚未导出。");
    EXPECT_EQ(note_while_running, std::string(kRunningNote) + "\n" + std::string(kLostText));
    EXPECT_TRUE(grew) << "no rows came while the question was open";
    EXPECT_EQ(text_after_growing, expected_after_growing);
    EXPECT_EQ(note_after_stop, kLostText);
    EXPECT_TRUE(window.isVisible());  // Esc cancelled
}

TEST_F(UnexportedRowsQuestionTest, WithoutAHarvestSaysNothingOfOne) {
    AddRows(3);
    std::string text;
    std::string note;
    std::string text_after_adding;
    const bool asked = CloseAndCancel([&](QMessageBox& box) {
        text = box.text().toStdString();
        note = box.informativeText().toStdString();
        AddRows(2);
        text_after_adding = box.text().toStdString();
    });
    ASSERT_TRUE(asked) << "no modal message box was shown";
    EXPECT_EQ(text, "列表中有 3 行尚未导出。");
    EXPECT_EQ(note, kLostText);
    EXPECT_EQ(text_after_adding, "列表中有 5 行尚未导出。");
    EXPECT_TRUE(window.isVisible());
}

// What the question says becomes of the rows: lost without a store; with one, that they stay
// there, naming the store and the harvests (a long run of them in short), or, when the store
// failed to record some, that those will be lost.
struct FateCase {
    const char* name;
    UnexportedRowsAction action;
    std::optional<UnexportedRowsStore> store;
    const char* said;
};

void PrintTo(const FateCase& c, std::ostream* os) { *os << c.name; }

class UnexportedRowsFates : public ::testing::TestWithParam<FateCase> {};

TEST_P(UnexportedRowsFates, SayWhereTheRowsAreKeptIfAnywhere) {
    const FateCase& c = GetParam();
    QWidget parent;
    UnexportedRowsQuestion question(&parent, c.action,
                                    {.rows = 3, .harvest_running = false, .store = c.store});
    EXPECT_EQ(question.box()->informativeText().toStdString(), c.said);
    EXPECT_EQ(question.box()->text().toStdString(), "列表中有 3 行尚未导出。");
}

UnexportedRowsStore KeptIn(std::vector<qint64> harvests, bool whole = true,
                           const char* where = "/data/harvests.sqlite") {
    UnexportedRowsStore store;
    store.where = QString::fromUtf8(where);
    store.harvests = std::move(harvests);
    store.whole = whole;
    return store;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UnexportedRowsFates,
    ::testing::Values(
        FateCase{"CloseWithoutAStore", UnexportedRowsAction::kClose, std::nullopt,
                 "关闭窗口后这些行将丢失。要先导出吗？"},
        FateCase{"ClearWithoutAStore", UnexportedRowsAction::kClear, std::nullopt,
                 "清空列表后这些行将丢失。要先导出吗？"},
        FateCase{
            "CloseKeptInOneHarvest", UnexportedRowsAction::kClose, KeptIn({12}),
            "关闭窗口后这些行仍保留在存储 /data/harvests.sqlite 中（采集编号 12）。要先导出吗？"},
        FateCase{"ClearKeptInTwoHarvests", UnexportedRowsAction::kClear, KeptIn({12, 15}),
                 "清空列表后这些行仍保留在存储 /data/harvests.sqlite 中（采集编号 "
                 "12、15）。要先导出吗？"},
        FateCase{"KeptInFiveHarvests", UnexportedRowsAction::kClose, KeptIn({1, 2, 3, 4, 5}),
                 "关闭窗口后这些行仍保留在存储 /data/harvests.sqlite 中（采集编号 "
                 "1、2、3、4、5）。要先导出吗？"},
        FateCase{"KeptInManyHarvests", UnexportedRowsAction::kClose, KeptIn({3, 4, 5, 7, 8, 40}),
                 "关闭窗口后这些行仍保留在存储 /data/harvests.sqlite 中（采集编号 3 至 40 中的 6 "
                 "次）。要先导出吗？"},
        FateCase{"KeptInPostgres", UnexportedRowsAction::kClose,
                 KeptIn({7}, true, "postgresql://harvester:***@db.example/harvests"),
                 "关闭窗口后这些行仍保留在存储 postgresql://harvester:***@db.example/harvests "
                 "中（采集编号 7）。要先导出吗？"},
        FateCase{"StoreFailedOnSome", UnexportedRowsAction::kClose, KeptIn({12, 13}, false),
                 "存储 /data/harvests.sqlite "
                 "未能记录其中部分行（见日志），关闭窗口后未记录的行将丢失。要先导出吗？"},
        FateCase{"StoreFailedOnSomeClear", UnexportedRowsAction::kClear, KeptIn({12}, false),
                 "存储 /data/harvests.sqlite "
                 "未能记录其中部分行（见日志），清空列表后未记录的行将丢失。要先导出吗？"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ShownStoreName, NamesAFileByItsWholePathAndAnAddressWithoutItsPassword) {
    EXPECT_EQ(ShownStoreName("/data/harvests.sqlite"), QStringLiteral("/data/harvests.sqlite"));
    EXPECT_EQ(ShownStoreName("harvests.sqlite"),
              QDir::current().absoluteFilePath(QStringLiteral("harvests.sqlite")));
    EXPECT_EQ(ShownStoreName("postgresql://harvester:secret@db.example/harvests"),
              QStringLiteral("postgresql://harvester:***@db.example/harvests"));
}

// A window recording into a real store file: the question, as the user sees it, says which of
// the store's harvests hold the unexported rows.
class UnexportedRowsInAStore : public testing::RecordingWindowTest {
  protected:
    // Puts `action`'s question (closing, or 清空列表), reads what it says of the rows' fate and
    // cancels it. Empty when no question came.
    std::string Fate(UnexportedRowsAction action) {
        std::string said;
        QTimer::singleShot(0, &window, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            said = box->informativeText().toStdString();
            QTest::keyClick(box, Qt::Key_Escape);
        });
        if (action == UnexportedRowsAction::kClose) {
            window.close();
        } else {
            window.ClearRows();
        }
        return said;
    }
    // What the question says of rows that stay in the store, in the harvests `ids`.
    std::string Kept(const std::string& ids,
                     UnexportedRowsAction action = UnexportedRowsAction::kClose) const {
        return std::string(action == UnexportedRowsAction::kClose ? "关闭窗口后" : "清空列表后") +
               "这些行仍保留在存储 " + store_path + " 中（采集编号 " + ids + "）。要先导出吗？";
    }
    bool Export() {
        MainWindow::ExportHooks hooks;
        hooks.choose_path = [this] { return folder.filePath(QStringLiteral("rows.csv")); };
        window.SetExportHooks(std::move(hooks));
        return window.ExportRows();
    }
    std::vector<HarvestId> Ids() const {
        std::vector<HarvestId> ids;
        for (const HarvestSummary& harvest : History()) ids.push_back(harvest.id);
        std::sort(ids.begin(), ids.end());
        return ids;
    }
};

TEST_F(UnexportedRowsInAStore, SaysTheRowsStayInTheStoreInTheHarvestsSinceTheLastExport) {
    tools::DirectoryOptions pages;
    pages.pages = 2;
    pages.records_per_page = 5;
    SetUpWindow(pages);
    ASSERT_TRUE(Harvest("k"));
    ASSERT_TRUE(Harvest("m"));
    std::vector<HarvestId> ids = Ids();
    ASSERT_EQ(ids.size(), 2u);
    const std::string both = std::to_string(ids[0]) + "、" + std::to_string(ids[1]);
    EXPECT_EQ(Fate(UnexportedRowsAction::kClose), Kept(both));
    EXPECT_EQ(Fate(UnexportedRowsAction::kClear), Kept(both, UnexportedRowsAction::kClear));
    EXPECT_TRUE(window.isVisible());

    // Once exported, only the harvests after it count.
    ASSERT_TRUE(Export());
    ASSERT_TRUE(Harvest("n"));
    ids = Ids();
    ASSERT_EQ(ids.size(), 3u);
    EXPECT_EQ(Fate(UnexportedRowsAction::kClose), Kept(std::to_string(ids[2])));
    EXPECT_TRUE(window.isVisible());
}

TEST_F(UnexportedRowsInAStore, AHarvestGoingOnAtTheExportStillCounts) {
    tools::DirectoryOptions pages;
    pages.pages = 1000;
    pages.records_per_page = 5;
    pages.latency = 5ms;
    SetUpWindow(pages);
    StartHarvest("k", "0");
    ASSERT_TRUE(QTest::qWaitFor([&] { return ListRowCount() >= 5; }, kWaitMs));
    ASSERT_TRUE(Export());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window.UnexportedRows() > 0; }, kWaitMs));
    const std::vector<HarvestId> ids = Ids();
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(Fate(UnexportedRowsAction::kClose),
              std::string(kRunningNote) + "\n" + Kept(std::to_string(ids[0])));
    EXPECT_TRUE(window.isVisible());
}

TEST_F(UnexportedRowsInAStore, RowsTheStoreFailedToRecordAreSaidToBeLost) {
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
        const auto size_of = [](const std::string& path) {
            std::error_code error;
            const std::uintmax_t size = std::filesystem::file_size(path, error);
            return error ? 0 : size;
        };
        const testing::FileSizeLimit limit(
            std::max(size_of(store_path), size_of(store_path + "-wal")) + 64 * 1024);
        ASSERT_TRUE(Harvest("k"));
    }
    EXPECT_EQ(Fate(UnexportedRowsAction::kClose),
              "存储 " + store_path +
                  " 未能记录其中部分行（见日志），关闭窗口后未记录的行将丢失。要先导出吗？");
}

struct QuestionCase {
    const char* name;
    const char* button;  // the button clicked, or nullptr for Esc
    Choice expected;
};

TEST(AskAboutUnexportedRows, OffersExportCloseAndCancelWithCancelAsDefault) {
    const QuestionCase cases[] = {
        {"Esc cancels", nullptr, Choice::kCancel},
        {"export", "导出…", Choice::kExport},
        {"close without exporting", "不导出，关闭", Choice::kDiscard},
        {"cancel", "取消", Choice::kCancel},
    };
    for (const QuestionCase& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget parent;
        parent.show();
        QString text;
        QStringList buttons;
        QString default_button;
        bool answered = false;
        QTimer::singleShot(0, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (box == nullptr) return;
            text = box->text();
            for (QAbstractButton* button : box->buttons()) buttons << button->text();
            if (box->defaultButton()) default_button = box->defaultButton()->text();
            answered = true;
            if (c.button == nullptr) {
                QTest::keyClick(box, Qt::Key_Escape);
                return;
            }
            for (QAbstractButton* button : box->buttons())
                if (button->text() == QString::fromUtf8(c.button)) button->click();
        });
        const Choice choice = AskAboutUnexportedRows(&parent, 900, UnexportedRowsAction::kClose);
        ASSERT_TRUE(answered) << "no modal message box was shown";
        EXPECT_EQ(choice, c.expected);
        EXPECT_TRUE(text.contains(QStringLiteral("900"))) << text.toStdString();
        buttons.sort();
        EXPECT_EQ(buttons.join(QStringLiteral("|")), QStringLiteral("不导出，关闭|取消|导出…"));
        EXPECT_EQ(default_button, QStringLiteral("取消"));
    }
}

}  // namespace
}  // namespace qelvanto

/*
 * Tests MainWindow: the controls it builds and finds by object name, its fixed centred frame, the
 * key handling of its edit boxes, and the Toolkit through which other code reads and writes those
 * controls. Toolkit calls take and return Text bytes and address controls by Control and list
 * cells by row and Column. Calls made on a worker thread run on the window thread in the order
 * they were made. Once the window is destroyed, pending and later calls return empty values
 * instead of waiting.
 */
#include "window/main_window.h"

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QEventLoop>
#include <QGroupBox>
#include <QHeaderView>
#include <QInputMethodEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>

#include "support/qt_test_environment.h"
#include "support/run_on_worker.h"
#include "support/wait_until.h"
#include "window/window_toolkit.h"

namespace qelvanto {
namespace {

class MainWindowTest : public ::testing::Test {
  protected:
    // Looks a child widget up by its UTF-8 object name; null if there is none.
    QWidget* Find(const char* name) const {
        return window.findChild<QWidget*>(QString::fromUtf8(name));
    }
    void Show() {
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
    }

    MainWindow window;
};

// Expected state of one control; geometry is relative to its parent widget.
struct ControlCase {
    const char* name;
    const char* kind;
    const char* parent;  // empty: the window
    QRect geometry;
    const char* text;
    bool enabled;
};

// Returns the visible text for the widget kinds in the table and an empty string for any other
// kind, such as the QTableView, whose expected text is empty.
QString TextOf(QWidget* widget) {
    if (auto* edit = qobject_cast<QLineEdit*>(widget)) return edit->text();
    if (auto* label = qobject_cast<QLabel*>(widget)) return label->text();
    if (auto* button = qobject_cast<QAbstractButton*>(widget)) return button->text();
    if (auto* group = qobject_cast<QGroupBox*>(widget)) return group->title();
    if (auto* text = qobject_cast<QPlainTextEdit*>(widget)) return text->toPlainText();
    return {};
}

TEST_F(MainWindowTest, ControlsHaveTheirNamesKindsParentsPlacesTextsAndStates) {
    const ControlCase cases[] = {
        {"超级列表框1", "QTableView", "", {8, 8, 464, 208}, "", true},
        {"分组框1", "QGroupBox", "", {8, 224, 296, 88}, "控制", true},
        {"标签1", "QLabel", "分组框1", {8, 24, 72, 24}, "搜索关键词：", true},
        {"编辑框_关键词", "QLineEdit", "分组框1", {80, 24, 208, 24}, "", true},
        {"标签2", "QLabel", "分组框1", {8, 56, 80, 24}, "最低人气范围：", true},
        {"编辑框_人气", "QLineEdit", "分组框1", {88, 56, 40, 24}, "50", true},
        {"选择框_开始", "QPushButton", "分组框1", {136, 56, 40, 24}, "开始", true},
        {"选择框_暂停", "QPushButton", "分组框1", {192, 56, 40, 24}, "暂停", false},
        {"选择框_停止", "QPushButton", "分组框1", {248, 56, 40, 24}, "停止", false},
        {"编辑框_日志", "QPlainTextEdit", "", {312, 224, 160, 88}, "", true},
    };
    Show();
    for (const ControlCase& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* widget = Find(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->inherits(c.kind));
        // An empty parent name, whose first character is the terminator, means the window itself.
        QWidget* parent = *c.parent ? Find(c.parent) : &window;
        EXPECT_EQ(widget->parentWidget(), parent);
        EXPECT_EQ(widget->geometry(), c.geometry);
        EXPECT_EQ(TextOf(widget), QString::fromUtf8(c.text));
        EXPECT_EQ(widget->isEnabled(), c.enabled);
        EXPECT_TRUE(widget->isVisible());
        EXPECT_EQ(widget->font(), QApplication::font());
        // Every control lies inside the client area.
        EXPECT_TRUE(
            window.rect().contains(QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size())));
    }
    auto* log = qobject_cast<QPlainTextEdit*>(Find("编辑框_日志"));
    EXPECT_TRUE(log->isReadOnly());
    EXPECT_EQ(log->lineWrapMode(), QPlainTextEdit::WidgetWidth);
    EXPECT_EQ(log->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
    for (const char* name : {"编辑框_关键词", "编辑框_人气"}) {
        EXPECT_EQ(qobject_cast<QLineEdit*>(Find(name))->alignment(), Qt::AlignCenter) << name;
    }
    for (const char* name : {"选择框_开始", "选择框_暂停", "选择框_停止"}) {
        auto* button = qobject_cast<QPushButton*>(Find(name));
        EXPECT_TRUE(button->isCheckable()) << name;
        EXPECT_FALSE(button->isChecked()) << name;
    }
}

TEST_F(MainWindowTest, IsAFixedCentredWindowWithTitleIconAndNoMaximizeButton) {
    Show();
    EXPECT_EQ(window.windowTitle(), QStringLiteral("Qelvanto"));
    EXPECT_FALSE(window.windowIcon().isNull());
    EXPECT_EQ(window.windowIcon().actualSize(QSize(48, 48)), QSize(48, 48));
    EXPECT_TRUE(window.windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(window.windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(window.windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_EQ(window.minimumSize(), window.maximumSize());
    // Offscreen there is no frame, so the client area is the whole outer size.
    EXPECT_EQ(window.frameGeometry().size(), QSize(487, 344));
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    // On a 1920x1080 screen at the origin this gives (716, 368): (1920 - 487) / 2 rounds down to
    // 716.
    EXPECT_EQ(window.frameGeometry().topLeft(), QPoint(screen.x() + (screen.width() - 487) / 2,
                                                       screen.y() + (screen.height() - 344) / 2));
    EXPECT_EQ(window.font(), QApplication::font());
}

TEST_F(MainWindowTest, ClientSizeLeavesTheOuterSizeToTheFrame) {
    // The frame margins are taken off the 487x344 outer size: left and right 3 each give 481, top
    // 22 and bottom 3 give 319.
    EXPECT_EQ(MainWindow::ClientSizeFor(QMargins()), QSize(487, 344));
    EXPECT_EQ(MainWindow::ClientSizeFor(QMargins(3, 22, 3, 3)), QSize(481, 319));
    // A frame so thick that the controls would not fit gives way to them.
    EXPECT_EQ(MainWindow::ClientSizeFor(QMargins(20, 60, 20, 20)), MainWindow::kMinimumClientSize);
}

TEST_F(MainWindowTest, PopularityBoxDiscardsTypedCharactersOtherThanDigitsAndMinus) {
    Show();
    auto* box = qobject_cast<QLineEdit*>(Find("编辑框_人气"));
    box->setFocus();
    // Moves the cursor to the end without selecting, so typed keys follow the 50.
    box->end(false);
    QTest::keyClick(box, Qt::Key_A);
    QTest::keyClick(box, Qt::Key_Space);
    QTest::keyClicks(box, QStringLiteral("x."));
    // The letter, the space, x and the period are all discarded.
    EXPECT_EQ(box->text(), QStringLiteral("50"));
    QTest::keyClick(box, Qt::Key_5);
    QTest::keyClick(box, Qt::Key_Minus);
    // A minus is kept even after digits.
    EXPECT_EQ(box->text(), QStringLiteral("505-"));
    QTest::keyClick(box, Qt::Key_Backspace);
    EXPECT_EQ(box->text(), QStringLiteral("505"));
    QApplication::clipboard()->setText(QStringLiteral("abc"));
    QTest::keyClick(box, Qt::Key_V, Qt::ControlModifier);
    // Pasted text is not filtered; only typed characters are.
    EXPECT_EQ(box->text(), QStringLiteral("505abc"));
    // Text committed by an input method is typed text as well.
    QInputMethodEvent input;
    input.setCommitString(QStringLiteral("1x2"));
    QApplication::sendEvent(box, &input);
    // Of the committed 1x2 only the digits are kept.
    EXPECT_EQ(box->text(), QStringLiteral("505abc12"));
}

TEST_F(MainWindowTest, KeywordBoxTakesEveryTypedCharacter) {
    Show();
    auto* box = qobject_cast<QLineEdit*>(Find("编辑框_关键词"));
    box->setFocus();
    QTest::keyClicks(box, QStringLiteral("a b-1."));
    EXPECT_EQ(box->text(), QStringLiteral("a b-1."));
}

TEST_F(MainWindowTest, EscapeClosesTheWindowFromEveryControl) {
    for (const char* name :
         {"编辑框_关键词", "编辑框_人气", "编辑框_日志", "超级列表框1", "选择框_开始"}) {
        SCOPED_TRACE(name);
        // Shown again each time, since Escape hid the window in the previous round.
        Show();
        QWidget* widget = Find(name);
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_Escape);
        EXPECT_FALSE(window.isVisible());
    }
}

TEST_F(MainWindowTest, EnterLeavesTheFocusWhereItIs) {
    Show();
    // The window is activated so that focusWidget reports the widget given focus.
    window.activateWindow();
    for (const char* name : {"编辑框_关键词", "编辑框_人气"}) {
        QWidget* widget = Find(name);
        widget->setFocus();
        QTest::keyClick(widget, Qt::Key_Return);
        QTest::keyClick(widget, Qt::Key_Enter);
        EXPECT_EQ(QApplication::focusWidget(), widget) << name;
    }
}

TEST_F(MainWindowTest, ButtonsToggleAndRaiseTheirClick) {
    Show();
    auto* start = qobject_cast<QPushButton*>(Find("选择框_开始"));
    QSignalSpy clicks(start, &QPushButton::clicked);
    // The start button is checkable: each click toggles it and emits clicked, giving two signals
    // for two clicks.
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_TRUE(start->isChecked());
    QTest::mouseClick(start, Qt::LeftButton);
    EXPECT_FALSE(start->isChecked());
    EXPECT_EQ(clicks.count(), 2);
}

TEST_F(MainWindowTest, AppendPutsTextDirectlyBehindTheOldTextOfTheReadOnlyLog) {
    Show();
    auto* log = qobject_cast<QPlainTextEdit*>(Find("编辑框_日志"));
    log->setFocus();
    // Keys typed into the read-only log change nothing, so its content is still empty.
    QTest::keyClicks(log, QStringLiteral("typed"));
    EXPECT_EQ(window.toolkit().EditBoxContent(Control::kLogBox), Text());
    // Each append goes right after the old text with no separator.
    window.toolkit().EditBoxAppend(Control::kLogBox, "12:0:1:abc");
    window.toolkit().EditBoxAppend(Control::kLogBox, "12:0:2:def");
    EXPECT_EQ(window.toolkit().EditBoxContent(Control::kLogBox), Text("12:0:1:abc12:0:2:def"));
    EXPECT_EQ(log->toPlainText(), QStringLiteral("12:0:1:abc12:0:2:def"));
}

TEST_F(MainWindowTest, OperationsReadAndWriteEditBoxesAndButtons) {
    window.toolkit().EditBoxAppend(Control::kKeywordEdit, "key");
    window.toolkit().EditBoxAppend(Control::kKeywordEdit, "word");
    EXPECT_EQ(window.toolkit().EditBoxContent(Control::kKeywordEdit), Text("keyword"));
    // 编辑框_人气 starts with 50.
    EXPECT_EQ(window.toolkit().EditBoxContent(Control::kMinimumEdit), Text("50"));
    window.toolkit().CheckBoxSetCaption(Control::kPauseButton, "go on");
    EXPECT_EQ(window.toolkit().CheckBoxCaption(Control::kPauseButton), Text("go on"));
    // Stop starts disabled and start enabled, so both states are flipped here.
    window.toolkit().ControlSetEnabled(Control::kStopButton, true);
    window.toolkit().ControlSetEnabled(Control::kStartButton, false);
    EXPECT_TRUE(Find("选择框_停止")->isEnabled());
    EXPECT_FALSE(Find("选择框_开始")->isEnabled());
}

TEST_F(MainWindowTest, TextsCrossBetweenCodePage936AndTheWidgetsUnchanged) {
    // "中文" in code page 936, and U+1F600 carried as its GB18030 four-byte sequence.
    const Text chinese("\xd6\xd0\xce\xc4");
    const Text emoji("\x94\x39\xfc\x38");
    window.toolkit().EditBoxAppend(Control::kKeywordEdit, chinese);
    EXPECT_EQ(qobject_cast<QLineEdit*>(Find("编辑框_关键词"))->text(),
              QString::fromUtf8("\xe4\xb8\xad\xe6\x96\x87"));
    window.toolkit().EditBoxAppend(Control::kKeywordEdit, emoji);
    // The four-byte sequence comes back unchanged after its trip through the widget.
    EXPECT_EQ(window.toolkit().EditBoxContent(Control::kKeywordEdit), ConcatText(chinese, emoji));
    EXPECT_EQ(window.toolkit().CheckBoxCaption(Control::kStartButton),
              Text("\xbf\xaa\xca\xbc"));  // 开始
}

TEST_F(MainWindowTest, InsertRowReturnsTheFormerRowCount) {
    for (int n = 0; n < 3; ++n) {
        // ListViewInsertRow returns the row count before the insert, which is the new row's index:
        // 0, 1, 2.
        EXPECT_EQ(window.toolkit().ListViewInsertRow(Control::kGroupList), n);
        EXPECT_EQ(window.toolkit().ListViewRowCount(Control::kGroupList), n + 1);
    }
    window.toolkit().ListViewSetCell(Control::kGroupList, 2, Column::kName, "name");
    auto* list = qobject_cast<QTableView*>(Find("超级列表框1"));
    // ColumnIndex gives the model column of a Column.
    EXPECT_EQ(list->model()->index(2, ColumnIndex(Column::kName)).data().toString(),
              QStringLiteral("name"));
}

using testing::RunOnWorker;

TEST_F(MainWindowTest, OperationsFromAnotherThreadRunOnTheWindowThreadInOrder) {
    Show();
    std::shared_ptr<Toolkit> toolkit = window.SharedToolkit();
    Text keyword, caption;
    int first_row = -1, rows = -1;
    // The results are read only after RunOnWorker returns, so the worker's calls must have
    // completed by then.
    RunOnWorker([&] {
        toolkit->EditBoxAppend(Control::kKeywordEdit, "kw");
        keyword = toolkit->EditBoxContent(Control::kKeywordEdit);
        toolkit->CheckBoxSetCaption(Control::kPauseButton, "on");
        caption = toolkit->CheckBoxCaption(Control::kPauseButton);
        toolkit->ControlSetEnabled(Control::kPauseButton, true);
        // Row numbers 0 to 49 and 50 log entries in order come back only if every call runs on the
        // window thread in the order it was made.
        for (int i = 0; i < 50; ++i) {
            const int row = toolkit->ListViewInsertRow(Control::kGroupList);
            if (i == 0) first_row = row;
            for (Column column : kAllColumns)
                toolkit->ListViewSetCell(Control::kGroupList, row, column, "c");
            toolkit->ListViewEnsureVisible(Control::kGroupList, row);
            toolkit->EditBoxAppend(Control::kLogBox, "e");
        }
        rows = toolkit->ListViewRowCount(Control::kGroupList);
    });
    EXPECT_EQ(keyword, Text("kw"));
    EXPECT_EQ(caption, Text("on"));
    EXPECT_EQ(first_row, 0);
    EXPECT_EQ(rows, 50);
    EXPECT_TRUE(Find("选择框_暂停")->isEnabled());
    // The 50 log appends arrive as 50 e's with nothing between them.
    EXPECT_EQ(window.toolkit().EditBoxContent(Control::kLogBox), Text(std::string(50, 'e')));
}

TEST_F(MainWindowTest, OperationsAfterTheWindowIsGoneReturnEmptyAtOnce) {
    std::shared_ptr<Toolkit> toolkit;
    {
        // This local window shadows the fixture's; the shared toolkit outlives it.
        MainWindow window;
        toolkit = window.SharedToolkit();
        window.toolkit().EditBoxAppend(Control::kKeywordEdit, "kw");
    }
    // After the window is gone, each call returns at once with empty Text or 0, whether or not a
    // row was inserted.
    std::thread worker([&] {
        toolkit->EditBoxAppend(Control::kLogBox, "e");
        EXPECT_EQ(toolkit->EditBoxContent(Control::kKeywordEdit), Text());
        EXPECT_EQ(toolkit->ListViewInsertRow(Control::kGroupList), 0);
        EXPECT_EQ(toolkit->ListViewRowCount(Control::kGroupList), 0);
        EXPECT_EQ(toolkit->CheckBoxCaption(Control::kStartButton), Text());
    });
    worker.join();
    // The same holds for a call from the test thread.
    EXPECT_EQ(toolkit->EditBoxContent(Control::kKeywordEdit), Text());
}

TEST_F(MainWindowTest, AWaitingCallReturnsWhenTheWindowIsDestroyed) {
    // Held in a unique_ptr so it can be destroyed while the worker's call waits.
    auto window = std::make_unique<MainWindow>();
    std::shared_ptr<WindowToolkit> toolkit = window->SharedToolkit();
    Text content("unset");
    std::thread worker([&] { content = toolkit->EditBoxContent(Control::kKeywordEdit); });
    // The window thread does not serve the call; it destroys the window once the call waits.
    const ::testing::AssertionResult waiting =
        testing::WaitUntil([&] { return toolkit->Dispatcher().CallsInFlight() > 0; },
                           testing::kWaitDeadline, "the worker's call waits for the window");
    // Destroying the window must release the waiting call, or join below would block.
    window.reset();
    worker.join();
    EXPECT_TRUE(waiting);
    // The worker received empty Text in place of unset.
    EXPECT_EQ(content, Text());
}

}  // namespace
}  // namespace qelvanto

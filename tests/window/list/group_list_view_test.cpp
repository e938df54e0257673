#include "window/list/group_list_view.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QHeaderView>
#include <QHelpEvent>
#include <QImage>
#include <QLineEdit>
#include <QScreen>
#include <QSignalSpy>
#include <QStyledItemDelegate>
#include <QTest>
#include <QToolTip>
#include <QWindow>

#include "support/qt_test_environment.h"
#include "window/list/group_cell_delegate.h"

namespace qelvanto {
namespace {

// The name column's place in Qt's model and header.
constexpr int kName = ColumnIndex(Column::kName);

class GroupListViewTest : public ::testing::Test {
  protected:
    void SetUp() override {
        view.resize(464, 208);
        view.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    }
    void AddRows(int count) {
        for (int i = 0; i < count; ++i) {
            const int row = view.Model().InsertRow();
            for (Column column : kAllColumns) {
                view.Model().SetCell(row, column,
                                     QStringLiteral("r%1c%2").arg(row).arg(ColumnIndex(column)));
            }
        }
    }

    GroupListView view;
};

TEST_F(GroupListViewTest, HasFourLeftAlignedColumnsWithTheirHeadersAndWidths) {
    const char* const headers[] = {"ID", "群昵称", "群号码", "群人气"};
    const int widths[] = {50, 200, 110, 80};
    ASSERT_EQ(view.model()->columnCount(), 4);
    for (int column = 0; column < 4; ++column) {
        EXPECT_EQ(view.model()->headerData(column, Qt::Horizontal).toString(),
                  QString::fromUtf8(headers[column]));
        EXPECT_EQ(view.horizontalHeader()->sectionSize(column), widths[column]);
    }
    // Headers and cells alike start at the left.
    EXPECT_EQ(view.horizontalHeader()->defaultAlignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignLeft);
    AddRows(1);
    for (int column = 0; column < 4; ++column) {
        const QVariant alignment =
            view.model()->data(view.model()->index(0, column), Qt::TextAlignmentRole);
        EXPECT_EQ(alignment.value<Qt::Alignment>() & Qt::AlignHorizontal_Mask, Qt::AlignLeft);
    }
    EXPECT_TRUE(view.horizontalHeader()->isVisible());
    EXPECT_TRUE(view.showGrid());
    EXPECT_EQ(view.selectionBehavior(), QAbstractItemView::SelectRows);
    EXPECT_EQ(view.selectionMode(), QAbstractItemView::ExtendedSelection);
    EXPECT_EQ(view.editTriggers(), QAbstractItemView::NoEditTriggers);
}

// The tooltip a cell shows when the mouse rests on it, or an empty string for none. A tooltip
// fades out a while after it was hidden, so a test asks for none before it asks for one.
QString ToolTipAt(GroupListView& view, int row, int column) {
    const QRect cell = view.visualRect(view.model()->index(row, column));
    QHelpEvent event(QEvent::ToolTip, cell.center(), view.viewport()->mapToGlobal(cell.center()));
    QApplication::sendEvent(view.viewport(), &event);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

TEST_F(GroupListViewTest, ANameCutOffByItsColumnShowsWhollyAsATooltip) {
    const QString long_name = QStringLiteral("<b>很长的群名</b> ") + QString(60, QLatin1Char('x'));
    view.Model().InsertRow();
    view.Model().SetCell(0, Column::kName, long_name);
    view.Model().InsertRow();
    view.Model().SetCell(1, Column::kName, QStringLiteral("短名"));
    ASSERT_FALSE(QToolTip::isVisible());
    EXPECT_EQ(ToolTipAt(view, 1, kName), QString()) << "a name shown whole has no tooltip";
    const QString tip = ToolTipAt(view, 0, kName);
    // The whole name, shown as it is (not as markup).
    EXPECT_TRUE(tip.contains(long_name.toHtmlEscaped())) << tip.toStdString();
    QToolTip::hideText();
}

TEST_F(GroupListViewTest, CellsCannotBeEdited) {
    AddRows(1);
    const QModelIndex cell = view.model()->index(0, kName);
    EXPECT_FALSE(view.model()->flags(cell) & Qt::ItemIsEditable);
    view.setCurrentIndex(cell);
    QTest::keyClick(view.viewport(), Qt::Key_F2);
    QTest::mouseDClick(view.viewport(), Qt::LeftButton, {}, view.visualRect(cell).center());
    EXPECT_EQ(view.viewport()->findChild<QLineEdit*>(), nullptr);  // no editor was opened
}

TEST_F(GroupListViewTest, AHeaderClickKeepsTheOrderOfTheRows) {
    view.Model().InsertRow();
    view.Model().SetCell(0, Column::kName, QStringLiteral("b"));
    view.Model().InsertRow();
    view.Model().SetCell(1, Column::kName, QStringLiteral("a"));
    QHeaderView* header = view.horizontalHeader();
    const QPoint middle(header->sectionViewportPosition(kName) + 20, header->height() / 2);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {}, middle);
    EXPECT_EQ(view.model()->index(0, kName).data().toString(), QStringLiteral("b"));
    EXPECT_EQ(view.model()->index(1, kName).data().toString(), QStringLiteral("a"));
    EXPECT_EQ(view.visualRect(view.model()->index(0, kName)).top(), 0);
}

TEST_F(GroupListViewTest, CopyPutsTheSelectedRowOnTheClipboardSeparatedByTabs) {
    AddRows(3);
    QApplication::clipboard()->clear();
    view.selectRow(1);
    view.setFocus();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("r1c0\tr1c1\tr1c2\tr1c3"));
}

TEST_F(GroupListViewTest, AppendRowsAddsCompleteRowsInOneInsertionAfterTheLastRow) {
    AddRows(2);
    QSignalSpy inserted(&view.Model(), &QAbstractItemModel::rowsInserted);
    std::vector<GroupRow> rows(3);
    for (int i = 0; i < 3; ++i) {
        for (Column column : kAllColumns) {
            rows[static_cast<std::size_t>(i)][column] =
                "n" + std::to_string(i) + "c" + std::to_string(ColumnIndex(column));
        }
    }
    EXPECT_EQ(view.Model().AppendRows(std::move(rows)), 2);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted[0][1].toInt(), 2);
    EXPECT_EQ(inserted[0][2].toInt(), 4);
    EXPECT_EQ(view.Model().rowCount(), 5);
    EXPECT_EQ(view.Model().Cell(1, Column::kMemberCount), QStringLiteral("r1c3"));
    EXPECT_EQ(view.Model().Cell(4, Column::kName), QStringLiteral("n2c1"));
    EXPECT_EQ(view.Model().AppendRows({}), 5);  // nothing to add: no insertion
    EXPECT_EQ(inserted.count(), 1);
}

// The model keeps its cells compactly; whatever text a cell is given, it gives back exactly,
// through Cell() and the display role alike; a row appended whole, which comes in UTF-8, gives
// back its UTF-8.
struct CellText {
    const char* name;
    QString text;
};

void PrintTo(const CellText& c, std::ostream* os) { *os << c.name; }

class GroupListViewCellTextCases : public ::testing::TestWithParam<CellText> {};

TEST_P(GroupListViewCellTextCases, ComesBackExactlyAsGiven) {
    GroupListModel model;
    const QString text = GetParam().text;
    model.InsertRow();
    for (Column column : kAllColumns) EXPECT_TRUE(model.SetCell(0, column, text));
    model.InsertRow();
    EXPECT_TRUE(model.SetCell(1, Column::kName, text));
    for (Column column : kAllColumns) {
        EXPECT_EQ(model.Cell(0, column), text);
        EXPECT_EQ(model.data(model.index(0, ColumnIndex(column)), Qt::DisplayRole).toString(),
                  text);
    }
    EXPECT_EQ(model.Cell(1, Column::kName), text);
    EXPECT_TRUE(model.Cell(1, Column::kId).isEmpty());

    // UTF-8 has no lone surrogate: such a text comes in with U+FFFD in its place.
    const std::string utf8 = text.toStdString();
    model.AppendRows({GroupRow{utf8, utf8, utf8, utf8}});
    for (Column column : kAllColumns) {
        EXPECT_EQ(model.Cell(2, column).toStdString(), utf8);
        if (text.isValidUtf16()) {
            EXPECT_EQ(model.Cell(2, column), text);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, GroupListViewCellTextCases,
    ::testing::Values(
        CellText{"Empty", QString()}, CellText{"OneDigit", QStringLiteral("1")},
        CellText{"FifteenDigits", QStringLiteral("123456789012345")},
        CellText{"SixteenDigits", QStringLiteral("1234567890123456")},  // past the in-place length
        CellText{"Chinese", QString::fromUtf8("游戏交流群（一）")},
        CellText{"Emoji", QString::fromUtf8("表情😀群")},
        CellText{"LoneHighSurrogate", QString(QChar(0xD83D))},
        CellText{"LoneLowSurrogate", QStringLiteral("a") + QChar(0xDE00) + QStringLiteral("b")},
        CellText{"LatinAndNul", QString(QChar(0x00FF)) + QStringLiteral("ÿ\u0000x")}),
    [](const ::testing::TestParamInfo<CellText>& info) { return std::string(info.param.name); });

TEST_F(GroupListViewTest, CopyPutsEverySelectedRowOnTheClipboardInListOrder) {
    AddRows(6);
    view.setFocus();
    auto click = [&](int row, Qt::KeyboardModifiers modifiers) {
        QTest::mouseClick(view.viewport(), Qt::LeftButton, modifiers,
                          view.visualRect(view.model()->index(row, kName)).center());
    };
    // Rows 4 and 5 by click and Shift+Down, then row 1 added with Ctrl+click: copied in list
    // order, not in the order they were picked.
    click(4, {});
    QTest::keyClick(&view, Qt::Key_Down, Qt::ShiftModifier);
    click(1, Qt::ControlModifier);
    QApplication::clipboard()->clear();
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("r1c0\tr1c1\tr1c2\tr1c3\n"
                                                                "r4c0\tr4c1\tr4c2\tr4c3\n"
                                                                "r5c0\tr5c1\tr5c2\tr5c3"));

    QTest::keyClick(&view, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text().split(QLatin1Char('\n')).size(), 6);
}

TEST_F(GroupListViewTest, CopyWithNothingSelectedLeavesTheClipboardAlone) {
    AddRows(2);
    QApplication::clipboard()->setText(QStringLiteral("before"));
    view.setFocus();
    view.copyAction()->trigger();
    EXPECT_EQ(QApplication::clipboard()->text(), QStringLiteral("before"));
}

TEST_F(GroupListViewTest, TheContextMenuOffersCopySelectAllExportAndTheListChanges) {
    const QList<QAction*> actions = view.contextMenu()->actions();
    ASSERT_EQ(actions.size(), 6);
    EXPECT_TRUE(actions[3]->isSeparator());
    EXPECT_EQ(actions[4], view.removeDuplicatesAction());
    EXPECT_EQ(actions[4]->text(), QStringLiteral("去除重复"));
    EXPECT_EQ(actions[5], view.clearAction());
    EXPECT_EQ(actions[5]->text(), QStringLiteral("清空列表"));
    const char* const texts[] = {"复制", "全选", "导出为 CSV…"};
    const QKeySequence keys[] = {QKeySequence(Qt::CTRL | Qt::Key_C),
                                 QKeySequence(Qt::CTRL | Qt::Key_A),
                                 QKeySequence(Qt::CTRL | Qt::Key_S)};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(actions[i]->text(), QString::fromUtf8(texts[i]));
        EXPECT_EQ(actions[i]->shortcut(), keys[i]);
    }
    AddRows(2);
    view.contextMenu()->actions()[1]->trigger();
    EXPECT_EQ(view.selectionModel()->selectedRows().size(), 2);
}

TEST_F(GroupListViewTest, TheListShowsAnOutlineWhileItHasTheFocus) {
    AddRows(3);
    auto edge = [&] {
        const QImage picture = view.grab().toImage();
        // Just inside the border, on the left edge halfway down.
        const QPoint inside =
            view.viewport()->mapTo(&view, QPoint(1, view.viewport()->height() / 2));
        return picture.pixel(inside);
    };
    view.activateWindow();
    view.clearFocus();
    ASSERT_FALSE(view.hasFocus());
    const QRgb without_focus = edge();
    view.setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasFocus(); }));
    EXPECT_EQ(edge(), view.palette().color(QPalette::Active, QPalette::Highlight).rgb());
    EXPECT_NE(edge(), without_focus);
}

TEST_F(GroupListViewTest, SetCellOutsideTheRowsChangesNothing) {
    AddRows(1);
    const Column past_the_last = static_cast<Column>(GroupListModel::kColumns);
    EXPECT_FALSE(view.Model().SetCell(1, Column::kId, QStringLiteral("x")));
    EXPECT_FALSE(view.Model().SetCell(0, past_the_last, QStringLiteral("x")));
    EXPECT_FALSE(view.Model().SetCell(-1, Column::kId, QStringLiteral("x")));
    EXPECT_EQ(view.Model().rowCount(), 1);
}

TEST_F(GroupListViewTest, EnsureVisibleScrollsTheRowFullyIntoView) {
    AddRows(200);
    for (int row : {199, 3, 120}) {
        SCOPED_TRACE(row);
        view.EnsureVisible(row);
        QCoreApplication::processEvents();
        const QRect rect = view.visualRect(view.model()->index(row, ColumnIndex(Column::kId)));
        EXPECT_TRUE(view.viewport()->rect().contains(rect));
    }
}

TEST_F(GroupListViewTest, OnlyTheLatestRequestOfATurnScrolls) {
    AddRows(200);
    view.EnsureVisible(199);
    view.EnsureVisible(5);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.viewport()->rect().contains(
        view.visualRect(view.model()->index(5, ColumnIndex(Column::kId)))));
}

// The list's own cell painting against Qt's default delegate drawing the same rows: the same
// pixels, plain, selected, with the focus, with texts that fit, that are cut with an ellipsis,
// that are empty, Chinese or only digits, after the columns changed width, and in fonts whose
// digits are drawn without a text layout and one whose digits are not (letter spacing moves them
// apart, which only the layout does).
struct LookCase {
    const char* what;
    bool select;
    bool focus;
    int resize_name_column;   // 0: keep
    const char* font_family;  // nullptr: keep the list's font
    int point_size;
    qreal letter_spacing;
    bool digits_drawn_directly;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const LookCase& c, std::ostream* os) { *os << c.what; }

class GroupListViewLookCases : public GroupListViewTest,
                               public ::testing::WithParamInterface<LookCase> {
  protected:
    void SetFont(const LookCase& c) {
        QFont font = view.font();
        if (c.font_family != nullptr)
            font = QFont(QString::fromLatin1(c.font_family), c.point_size);
        if (c.letter_spacing != 0) font.setLetterSpacing(QFont::AbsoluteSpacing, c.letter_spacing);
        view.setFont(font);
    }
    // The rows in view hold digits of every kind: short and long numbers, numbers cut because
    // they are wider than their column (in the ID column every second and third row, in the
    // group number column every fourth row from the second), and digits that are not ASCII or
    // not alone, beside names in Latin and Chinese.
    void AddVariedRows() {
        const char* const names[] = {
            "短",
            "一个非常非常长的群名字，长得放不进这一列的宽度，所以要用省略号截断它才行",
            "",
            "Mixed 名字 with Latin and 中文 and digits 1234567890 that run on past the edge",
            "emoji \xF0\x9F\x98\x80 inside",
            "0",
            "98765432109876543210987654321098765",
            "\xEF\xBC\x91\xEF\xBC\x92\xEF\xBC\x93",  // full-width digits
            "\xD9\xA3\xD9\xA4\xD9\xA5",              // Arabic-Indic digits
            "12 345"};
        std::vector<GroupRow> rows;
        for (int i = 0; i < 30; ++i) {
            std::string number = std::to_string(100000000 + i * 7919);
            if (i % 4 == 1) number += "123456";
            rows.push_back({std::to_string(i + 1000000 * (i % 3)), names[i % std::size(names)],
                            number, std::to_string(i * 37)});
        }
        view.Model().AppendRows(std::move(rows));
    }
    QImage Default() {
        QStyledItemDelegate stock;
        QAbstractItemDelegate* own = view.itemDelegate();
        view.setItemDelegate(&stock);
        const QImage picture = view.grab().toImage();
        view.setItemDelegate(own);
        return picture;
    }
};

TEST_P(GroupListViewLookCases, CellsLookAsWithTheDefaultDelegate) {
    const LookCase& c = GetParam();
    SetFont(c);
    AddVariedRows();
    view.activateWindow();
    if (c.select) view.selectRow(1);
    if (c.focus) {
        view.setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasFocus(); }));
    } else {
        view.clearFocus();
    }
    // Painted once before, so the second picture is drawn from what the list kept.
    (void)view.grab();
    if (c.resize_name_column > 0)
        view.horizontalHeader()->resizeSection(kName, c.resize_name_column);
    const auto* delegate = dynamic_cast<const GroupCellDelegate*>(view.itemDelegate());
    ASSERT_NE(delegate, nullptr);
    const qint64 drawn_before = delegate->DigitCellsDrawn();
    const QImage own = view.grab().toImage();
    const qint64 drawn = delegate->DigitCellsDrawn() - drawn_before;
    // Otherwise the pictures could agree only because every cell was laid out.
    if (c.digits_drawn_directly) {
        EXPECT_GT(drawn, 0);
    } else {
        EXPECT_EQ(drawn, 0);
    }
    EXPECT_TRUE(own == Default());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, GroupListViewLookCases,
    ::testing::Values(LookCase{"plain", false, false, 0, nullptr, 0, 0, true},
                      LookCase{"selected", true, false, 0, nullptr, 0, 0, true},
                      LookCase{"focused", true, true, 0, nullptr, 0, 0, true},
                      LookCase{"narrower", true, false, 90, nullptr, 0, 0, true},
                      LookCase{"wider", false, false, 320, nullptr, 0, 0, true},
                      // Lines of an odd height, centred in rows made for the list's first font.
                      LookCase{"chinese_font", true, false, 0, "WenQuanYi Micro Hei", 9, 0, true},
                      LookCase{"larger_mono_font", true, false, 0, "DejaVu Sans Mono", 12, 0, true},
                      LookCase{"serif_font", false, false, 0, "DejaVu Serif", 10, 0, true},
                      LookCase{"letter_spaced", true, false, 0, nullptr, 0, 1.5, false}),
    [](const auto& info) { return std::string(info.param.what); });

// What reaches the screen after many frames of appended rows, each scrolled to, is what a full
// repaint of the list draws: the list repaints only the new rows and lets Qt move the rest.
TEST_P(GroupListViewLookCases, AppendedAndScrolledFramesShowWhatAFullRepaintShows) {
    const LookCase& c = GetParam();
    SetFont(c);
    view.activateWindow();
    if (c.focus) {
        view.setFocus();
        ASSERT_TRUE(QTest::qWaitFor([&] { return view.hasFocus(); }));
    }
    if (c.resize_name_column > 0)
        view.horizontalHeader()->resizeSection(kName, c.resize_name_column);
    for (int frame = 0; frame < 40; ++frame) {
        std::vector<GroupRow> rows;
        for (int i = 0; i < frame % 4; ++i) {
            const int n = view.Model().rowCount() + i;
            rows.push_back({std::to_string(n), "群 " + std::to_string(n) + " 的名字",
                            std::to_string(100000000 + n), std::to_string(n * 3)});
        }
        view.Model().AppendRows(std::move(rows));
        if (frame == 12 && c.select) view.selectRow(2);
        if (view.Model().rowCount() > 0) view.EnsureVisible(view.Model().rowCount() - 1);
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    QWindow* window = view.windowHandle();
    ASSERT_NE(window, nullptr);
    const QImage shown = window->screen()
                             ->grabWindow(window->winId())
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    const QImage full = view.grab().toImage().convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(shown.size(), full.size());
    EXPECT_TRUE(shown == full);
}

}  // namespace
}  // namespace qelvanto

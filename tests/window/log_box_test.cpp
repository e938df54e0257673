/*
 * Tests LogBox, a read-only text box that holds appended log text in several blocks, while Content
 * and copy give back exactly the text that was appended. Entries builds the expected text, and the
 * tests feed it in slices of one or more entries. The layout test compares the visual lines of all
 * blocks with those of a plain QPlainTextEdit holding the same text as one paragraph, and checks
 * the line count read before any relayout. Other tests cover a CR LF inside a long append, copying
 * part of the text, refusing typed input and scrolling to the end.
 */
#include "window/log_box.h"

#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QClipboard>
#include <QMimeData>
#include <QScrollBar>
#include <QTest>
#include <QTextBlock>

#include "support/qt_test_environment.h"

namespace qelvanto {
namespace {

class LogBoxTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The same 160x88 size as the log box in the main window, so wrapping matches what the
        // window shows.
        box.resize(160, 88);
        box.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&box));
    }
    QString Copied() {
        // Clearing first means a copy that puts nothing on the clipboard yields an empty string,
        // not text left over from an earlier copy.
        QApplication::clipboard()->clear();
        box.copy();
        return QApplication::clipboard()->text();
    }

    LogBox box;
};

// Entry i is the same fixed prefix, 已采集 and the number i, so Entries(i + 1).mid(Entries(i).size())
// is entry i alone; e.g. Entries(2) minus Entries(1) leaves entry 1.
QString Entries(int count) {
    QString all;
    for (int i = 0; i < count; ++i)
        all += QStringLiteral("12:%1:7:") + QString::fromUtf8("已采集") + QString::number(i);
    return all;
}

TEST_F(LogBoxTest, KeepsAGrowingLogInShortBlocksAndGivesBackTheExactText) {
    // 200 appends, one entry each.
    for (int i = 0; i < 200; ++i) box.Append(Entries(i + 1).mid(Entries(i).size()));
    // More than 10 blocks shows the text was cut into several blocks rather than kept as one
    // paragraph.
    EXPECT_GT(box.document()->blockCount(), 10);  // cut where it wraps
    EXPECT_EQ(box.Content(), Entries(200));
    box.selectAll();
    // A copy of everything equals the content, so the cuts between blocks add no line breaks.
    EXPECT_EQ(Copied(), Entries(200));
}

struct Appends {
    int entries;
    int step;  // entries appended at once
};

void PrintTo(const Appends& a, std::ostream* os) {
    *os << a.entries << " entries, " << a.step << " at once";
}

// Entries appended one by one, and many at once as a frame of a fast run brings them (the
// largest, of some 45,000 characters, goes in as many pieces).
class LogBoxCases : public LogBoxTest, public ::testing::WithParamInterface<Appends> {};

TEST_P(LogBoxCases, CutsWrapTheTextExactlyAsOneParagraphWould) {
    const auto [entries, step] = GetParam();
    const QString text = Entries(entries);
    // Each append brings step entries, the last one possibly fewer: 300 entries in steps of 7
    // gives 42 appends of 7 and one of 6.
    for (int i = 0; i < entries; i += step)
        box.Append(Entries(std::min(entries, i + step)).mid(Entries(i).size()));
    EXPECT_EQ(box.Content(), text);
    // Read before the loop below lays out each block, so it reflects the line counts the box kept
    // while appending.
    const int counted_lines = box.document()->lineCount();  // before any block is laid out again
    // A reference widget with the box's font, wrap mode, size and always-on scroll bar, so its
    // text width matches the box's.
    QPlainTextEdit whole;
    whole.setFont(box.font());
    whole.setWordWrapMode(box.wordWrapMode());
    whole.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    whole.resize(box.size());
    whole.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&whole));
    whole.setPlainText(text);
    // blockBoundingRect forces the first block to be laid out, so its QTextLayout has lines to
    // read.
    whole.document()->documentLayout()->blockBoundingRect(whole.document()->firstBlock());
    const QTextLayout* layout = whole.document()->firstBlock().layout();
    // The lines of the one paragraph, against the lines of all the blocks in order.
    QStringList expected, actual;
    for (int i = 0; i < layout->lineCount(); ++i) {
        expected << text.mid(layout->lineAt(i).textStart(), layout->lineAt(i).textLength());
    }
    for (QTextBlock block = box.document()->firstBlock(); block.isValid(); block = block.next()) {
        box.document()->documentLayout()->blockBoundingRect(block);
        // Each visual line's text is taken from its block, after that block is laid out by the
        // call above.
        for (int i = 0; i < block.layout()->lineCount(); ++i) {
            const QTextLine line = block.layout()->lineAt(i);
            actual << block.text().mid(line.textStart(), line.textLength());
        }
    }
    // Equal lists mean every cut falls on a wrap point and the blocks wrap exactly as the one
    // paragraph.
    EXPECT_EQ(actual, expected);
    // The scroll range counts the lines of the blocks that were never laid out again.
    EXPECT_EQ(counted_lines, layout->lineCount());
}

// Test names read like Entries300Step7; Entries3000Step3000 puts all 3000 entries in one append.
INSTANTIATE_TEST_SUITE_P(AppendedAtOnce, LogBoxCases,
                         ::testing::Values(Appends{300, 1}, Appends{300, 7}, Appends{300, 150},
                                           Appends{300, 300}, Appends{3000, 3000}),
                         [](const ::testing::TestParamInfo<Appends>& info) {
                             return "Entries" + std::to_string(info.param.entries) + "Step" +
                                    std::to_string(info.param.step);
                         });

TEST_F(LogBoxTest, ALongTextKeepsItsCrLfOneLineBreakWhereverItFalls) {
    // A long text goes in piece by piece; whichever piece ends at its CR, the CR LF stays one
    // break.
    for (int before : {3998, 3999, 4000}) {
        box.clear();
        const QString text = QString(before, QLatin1Char('a')) + QStringLiteral("\r\nb");
        box.Append(text);
        box.selectAll();
        const QString copied = Copied();
        // The copy shows the CR LF as a single \n.
        EXPECT_EQ(copied.count(QLatin1Char('\n')), 1) << before;
        EXPECT_EQ(copied, QString(before, QLatin1Char('a')) + QStringLiteral("\nb")) << before;
    }
}

TEST_F(LogBoxTest, CopyOfAPartLeavesOutTheCutsButKeepsRealLineBreaks) {
    // 1000 letters in 100 appends, then text with a real newline.
    for (int i = 0; i < 100; ++i) box.Append(QStringLiteral("abcdefghij"));
    box.Append(QStringLiteral("x\ny"));
    ASSERT_GT(box.document()->blockCount(), 3);
    QTextCursor cursor(box.document());
    // The selection runs from offset 5 to the end, across several blocks.
    cursor.setPosition(5);
    cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
    box.setTextCursor(cursor);
    const QString all = box.Content();
    // Copying the selection gives the content from offset 5 with no breaks added at the cuts.
    EXPECT_EQ(Copied(), all.mid(5));
    EXPECT_EQ(all.right(3), QStringLiteral("x\ny"));
}

TEST_F(LogBoxTest, UserCannotTypeButCanSelect) {
    box.Append(QStringLiteral("abc"));
    box.setFocus();
    QTest::keyClicks(&box, QStringLiteral("zz"));
    // Typed letters and Backspace leave the text unchanged.
    QTest::keyClick(&box, Qt::Key_Backspace);
    EXPECT_EQ(box.toPlainText(), QStringLiteral("abc"));
    // Ctrl+A still selects everything for copying.
    QTest::keyClick(&box, Qt::Key_A, Qt::ControlModifier);
    EXPECT_EQ(Copied(), QStringLiteral("abc"));
}

TEST_F(LogBoxTest, AppendScrollsTheEndIntoView) {
    // 1100 characters are more than the 160x88 box shows at once.
    for (int i = 0; i < 100; ++i) box.Append(QStringLiteral("0123456789 "));
    // Lets pending events run before the scroll bar and cursor are read.
    QCoreApplication::processEvents();
    EXPECT_GT(box.verticalScrollBar()->value(), 0);
    EXPECT_TRUE(box.viewport()->rect().contains(box.cursorRect()));
}

}  // namespace
}  // namespace qelvanto

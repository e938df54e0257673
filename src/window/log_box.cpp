#include "window/log_box.h"

#include <algorithm>
#include <vector>

#include <QAbstractTextDocumentLayout>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>

#include "window/pacing/steady_scroll_bar.h"

namespace qelvanto {
namespace {
// Block user state of a block that continues the paragraph of the block before it.
constexpr int kContinuation = 1;
// A tail block is cut when it reaches this many lines; the cut keeps the last two lines in the
// tail, because only they can still re-wrap when more text arrives.
constexpr int kCutAtLines = 4;
constexpr int kLinesKept = 2;
// The most lines a cut-off block holds.
constexpr int kLinesPerBlock = 16;
// The longest piece of a text laid out at once.
constexpr qsizetype kPieceLength = 4000;
}  // namespace

LogBox::LogBox(QWidget* parent) : QPlainTextEdit(parent) {
    setReadOnly(true);
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical));  // the box owns it
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    // An undo history of appends would only grow.
    document()->setUndoRedoEnabled(false);
}

LogBox::~LogBox() = default;

void LogBox::Append(const QString& text) {
    content_ += text;
    // A frame of a fast harvest brings tens of thousands of characters. Laid out as one
    // paragraph they cost more than in pieces (the layout's buffers grow with the paragraph and
    // are cleared and freed whole), so a long text goes in piece by piece, each cut where it
    // wraps before the next one comes. A box that is not shown makes no cuts and takes the text
    // in one piece.
    const qsizetype piece_length = isVisible() ? kPieceLength : text.size();
    QTextCursor cursor(document());
    cursor.movePosition(QTextCursor::End);
    for (qsizetype from = 0; from < text.size();) {
        qsizetype to = std::min(text.size(), from + piece_length);
        // Not between the halves of a surrogate pair, nor of a CR LF, which is one break.
        while (to < text.size() && to - from > 1 &&
               (text[to - 1].isHighSurrogate() || text[to - 1] == QLatin1Char('\r')))
            --to;
        InsertPiece(cursor, QStringView(text).mid(from, to - from));
        // Cut first: placing the caret finds its place on the line, which then is in a short
        // block.
        CutTail();
        from = to;
    }
    setTextCursor(cursor);
    ensureCursorVisible();
}

void LogBox::InsertPiece(QTextCursor& cursor, QStringView text) {
    const int tail_number = document()->blockCount() - 1;
    const int tail_state = document()->lastBlock().userState();
    // One edit: the tail block is laid out once, when it ends, and the cursor's moves inside it
    // do not each shape the line to find their column.
    cursor.beginEditBlock();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(text.toString());
    // Line breaks in the text start blocks of their own; those are real breaks, not cuts.
    if (document()->blockCount() - 1 != tail_number) {
        QTextBlock tail = document()->findBlockByNumber(tail_number);
        for (QTextBlock block = tail; block.isValid(); block = block.next()) block.setUserState(-1);
        tail.setUserState(tail_state);
    }
    cursor.endEditBlock();
}

void LogBox::CutTail() {
    // Before the box is shown its layout has no real width yet, and cuts made then would land
    // in the wrong places; the text waits in the tail block until the box is on screen.
    if (!isVisible()) return;
    auto* layout = document()->documentLayout();
    QTextBlock tail = document()->lastBlock();
    layout->blockBoundingRect(tail);  // lays the block out if it is not
    const QTextLayout* text_layout = tail.layout();
    if (text_layout == nullptr || text_layout->lineCount() < kCutAtLines) return;
    const int lines = text_layout->lineCount();
    // The first line of every block after the cuts: short blocks, because the box lays out again
    // the blocks it shows after every change, and a frame's text can be hundreds of lines.
    std::vector<int> first_lines;
    for (int line = kLinesPerBlock; line < lines - kLinesKept; line += kLinesPerBlock)
        first_lines.push_back(line);
    first_lines.push_back(lines - kLinesKept);
    const int start = tail.position();
    const int tail_state = tail.userState();
    std::vector<int> cuts;  // taken before the first cut changes the layout
    for (int line : first_lines) cuts.push_back(start + text_layout->lineAt(line).textStart());
    QTextCursor cursor(document());
    cursor.beginEditBlock();
    for (auto cut = cuts.rbegin(); cut != cuts.rend(); ++cut) {
        cursor.setPosition(*cut);
        cursor.insertBlock();  // from the back, so the positions in front stay valid
    }
    // Each block knows its lines already, so the scroll range stays exact without laying out
    // again the blocks that have scrolled by.
    QTextBlock block = document()->findBlock(start);
    block.setUserState(tail_state);
    int from = 0;
    for (int next : first_lines) {
        block.setLineCount(next - from);
        block = block.next();
        block.setUserState(kContinuation);
        from = next;
    }
    block.setLineCount(lines - from);
    cursor.endEditBlock();
}

QString LogBox::TextBetween(int from, int to) const {
    QString out;
    for (QTextBlock block = document()->findBlock(from); block.isValid() && block.position() <= to;
         block = block.next()) {
        const int start = block.position();
        if (start > from && block.userState() != kContinuation) out += QLatin1Char('\n');
        const int begin = std::max(from, start) - start;
        const int end = std::min(to, start + block.length() - 1) - start;
        if (end > begin) out += block.text().mid(begin, end - begin);
    }
    return out;
}

QMimeData* LogBox::createMimeDataFromSelection() const {
    const QTextCursor cursor = textCursor();
    auto* data = new QMimeData;  // handed to the clipboard or a drag, which own it
    data->setText(TextBetween(cursor.selectionStart(), cursor.selectionEnd()));
    return data;
}

}  // namespace qelvanto

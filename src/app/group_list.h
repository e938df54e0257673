#pragma once

// The report-style list of harvested groups: a table model over a list of rows and the view
// that shows it. A harvest can add hundreds of thousands of rows, so rows are plain strings with
// no per-cell item objects, every row has the same fixed height, and scrolling to the newest row
// is done once per event-loop turn instead of once per request.

#include <QAbstractTableModel>
#include <QAction>
#include <QHash>
#include <QKeyEvent>
#include <QMenu>
#include <QRawFont>
#include <QRegion>
#include <QString>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTextLayout>
#include <array>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "collect/row_export.h"
#include "collect/toolkit.h"

namespace qelvanto {

class GroupListModel : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GroupListModel)

  public:
    static constexpr int kColumns = static_cast<int>(kAllColumns.size());
    // The cells of one row, in column order.
    using Row = std::array<QString, kColumns>;

    explicit GroupListModel(QObject* parent = nullptr);
    ~GroupListModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;

    // Adds a row of empty cells after the last one; returns its index.
    int InsertRow();
    // Adds complete rows after the last one in one insertion (one rowsInserted for all of
    // them); returns the index of the first.
    int AppendRows(std::vector<Row> rows);
    // False when the row or column does not exist.
    bool SetCell(int row, Column column, const QString& text);
    QString Cell(int row, Column column) const;

  private:
    // A cell as kept: its text in UTF-8, where the numbers of a row are short enough to sit
    // inside the string itself with nothing allocated. A text that is not valid UTF-16 (a lone
    // surrogate) has no UTF-8 form; it is kept as its UTF-16 code units behind a 0xFF byte,
    // which UTF-8 never holds.
    using StoredRow = std::array<std::string, kColumns>;
    static std::string Stored(const QString& text);
    static QString Shown(const std::string& stored);

    bool Contains(int row, Column column) const;

    // Rows are added at the end only; a deque grows without moving (or doubling) what it holds.
    std::deque<StoredRow> rows_;
};

// Draws a cell exactly as the default delegate does, but shapes and elides its text once and
// keeps the laid-out text: the default lays out every visible cell's text about three times per
// paint, and a harvest paints at every screen frame. The kept layouts are those of the cells
// painted last, found again by row and column and checked against the cell's text and width.
// A text of only the digits 0 to 9 that fits its cell is not laid out at all: its glyphs are
// placed from each digit's glyph and advance, for every font whose shaping of digits is shown
// once to give exactly that. The cell with the keyboard focus and right-to-left cells are left
// to the default.
class GroupCellDelegate : public QStyledItemDelegate {
  public:
    explicit GroupCellDelegate(QObject* parent = nullptr);
    ~GroupCellDelegate() override;
    GroupCellDelegate(const GroupCellDelegate&) = delete;
    GroupCellDelegate& operator=(const GroupCellDelegate&) = delete;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // Forgets every kept layout and what is known of the fonts' digits (the font or the style
    // changed).
    void Forget() const {
        cells_.clear();
        digit_fonts_.clear();
    }

    // How many cells were drawn from placed digits instead of a text layout so far.
    qint64 DigitCellsDrawn() const { return digit_cells_drawn_; }

  private:
    struct Cell {
        QString text;
        int width = 0;
        QFont font;
        QTextLayout layout;
        // Where the layout is drawn, relative to the cell's top left.
        QPointF position;
    };
    const Cell& Prepared(const QString& text, const QStyleOptionViewItem& option,
                         const QRect& text_rect, quint64 key) const;

    // The digits '0' to '9' of one font, as a one-line text layout places them. Only `exact`
    // says whether they may be used: whether a layout of every pair of digits gave just the
    // digits' own glyphs, each one advance after the one before.
    struct Digits {
        QFont font;
        bool exact = false;
        QRawFont raw_font;
        std::array<quint32, 10> glyphs{};
        std::array<qreal, 10> advances{};
        // The first glyph's origin (on the baseline) relative to the line's top left.
        QPointF origin;
        // The height of the line, as the layout gives it.
        qreal line_height = 0;
    };
    // Lays out a text of every ordered pair of digits in the font and tells how it went.
    static Digits MeasureDigits(const QFont& font);
    const Digits& DigitsOf(const QFont& font) const;
    // Draws a text of only ASCII digits that fits its cell without laying it out; false, having
    // drawn nothing, for any other text or a font whose digits cannot be placed that way.
    bool DrawDigits(QPainter* painter, const QStyleOptionViewItem& option,
                    const QRect& text_rect) const;

    mutable QHash<quint64, std::shared_ptr<Cell>> cells_;
    // Few fonts are ever in use, so a list searched from the front will do.
    mutable std::vector<Digits> digit_fonts_;
    mutable qint64 digit_cells_drawn_ = 0;
};

// Rows are selected whole, several at a time (click, Shift and Ctrl with the mouse or the arrow
// keys, Ctrl+A). The context menu copies the selection, selects all rows and asks for an export;
// the export itself is the window's (exportAction()). Tab leaves the list, and the list shows a
// highlighted frame while it has the focus.
class GroupListView : public QTableView {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GroupListView)

  public:
    explicit GroupListView(QWidget* parent = nullptr);
    ~GroupListView() override;

    GroupListModel& Model() { return model_; }
    const GroupListModel& Model() const { return model_; }

    // Scrolls, if need be, until the row is fully visible. Takes effect at the next turn of the
    // event loop; of several requests in one turn only the latest counts.
    void EnsureVisible(int row);

    // The cells of a row, and of every row, in UTF-8 and column order.
    ExportRow RowCells(int row) const;
    std::vector<ExportRow> AllRows() const;
    // The selected rows in list order, one line each, cells separated by tabs.
    QString SelectedRowsText() const;
    // Puts SelectedRowsText() on the clipboard; with nothing selected the clipboard stays.
    void CopySelection();

    // 复制 (Ctrl+C), 全选 (Ctrl+A) and 导出为 CSV… (Ctrl+S, anywhere in the window).
    QMenu* contextMenu() const { return context_menu_; }
    QAction* copyAction() const { return copy_action_; }
    QAction* selectAllAction() const { return select_all_action_; }
    QAction* exportAction() const { return export_action_; }

  protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    void changeEvent(QEvent* event) override;
    void dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                     const QList<int>& roles = QList<int>()) override;
    void selectionChanged(const QItemSelection& selected,
                          const QItemSelection& deselected) override;
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override;

  public:
    // Lays the rows out again. After rows were only appended, the rows above them have not
    // moved, so only what the new rows cover is painted again instead of the whole list.
    void doItemsLayout() override;

  private:
    void MarkUnpainted(const QRegion& region);
    // The top of a row in the list's viewport, in pixels.
    int RowTop(int row) const;
    // How far the rows are scrolled, in pixels.
    QPoint Offset() const;
    // Follows what is drawn after it moved by `shift` pixels.
    void Moved(QPoint shift);
    void ScrollToRequestedRow();
    void SetUpActions();

    GroupListModel model_;
    GroupCellDelegate* delegate_;
    // The first row appended since the last layout, or -1.
    int appended_from_ = -1;
    // What of the list has been asked to be painted and is not yet, as far as this class knows.
    QRegion unpainted_;
    QAction* copy_action_;
    QAction* select_all_action_;
    QAction* export_action_;
    QMenu* context_menu_;
    int requested_row_ = -1;
    bool scroll_pending_ = false;
};

}  // namespace qelvanto

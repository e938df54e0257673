#pragma once

#include <array>
#include <memory>
#include <vector>

#include <QFont>
#include <QHash>
#include <QPointF>
#include <QRawFont>
#include <QString>
#include <QStyledItemDelegate>
#include <QTextLayout>

namespace qelvanto {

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
    // A cell whose text is cut off (or runs over more than one line) shows its whole text as a
    // tooltip; a cell whose text is shown whole shows none.
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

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
    const Cell& LayOut(const QString& text, const QStyleOptionViewItem& option,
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

}  // namespace qelvanto

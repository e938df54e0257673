#include "window/list/group_cell_delegate.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include <QAbstractItemView>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGlyphRun>
#include <QHeaderView>
#include <QHelpEvent>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QPainter>
#include <QPen>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QTextOption>
#include <QTimer>
#include <QToolTip>

namespace qelvanto {

namespace {
// The most cell layouts kept: many screens of cells, few enough to stay small.
constexpr int kMaxKeptCells = 2048;
// The most fonts whose digits are remembered; more are measured again.
constexpr std::size_t kMaxDigitFonts = 8;

// As the style draws an item's text: one line, placed by the cell's alignment.
QTextOption CellTextOption(Qt::LayoutDirection direction, Qt::Alignment alignment) {
    QTextOption text_option;
    text_option.setWrapMode(QTextOption::ManualWrap);
    text_option.setTextDirection(direction);
    text_option.setAlignment(QStyle::visualAlignment(direction, alignment));
    return text_option;
}

// Where a text of the given height is drawn in its cell, relative to the cell's top left: at
// the left of the text's rectangle and as high as the cell's vertical alignment puts it.
QPointF TextPosition(const QStyleOptionViewItem& option, const QRect& text_rect, qreal height) {
    const QSize size = QSizeF(text_rect.width(), height).toSize();
    const QRect placed = QStyle::alignedRect(
        option.direction, option.displayAlignment & Qt::AlignVertical_Mask, size, text_rect);
    return QPointF(text_rect.x(), placed.top()) - QPointF(option.rect.topLeft());
}

int DigitValue(QChar c) { return c.unicode() - u'0'; }
bool IsDigit(QChar c) { return c.unicode() >= u'0' && c.unicode() <= u'9'; }
}  // namespace

GroupCellDelegate::GroupCellDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

GroupCellDelegate::~GroupCellDelegate() = default;

const GroupCellDelegate::Cell& GroupCellDelegate::LayOut(const QString& text,
                                                         const QStyleOptionViewItem& option,
                                                         const QRect& text_rect,
                                                         quint64 key) const {
    auto found = cells_.find(key);
    if (found != cells_.end()) {
        const Cell& cell = **found;
        if (cell.width == text_rect.width() && cell.text == text && cell.font == option.font)
            return cell;
    } else if (cells_.size() >= kMaxKeptCells) {
        cells_.clear();
        found = cells_.end();
    }
    auto cell = std::make_shared<Cell>();
    cell->text = text;
    cell->width = text_rect.width();
    cell->font = option.font;
    // As the style draws an item's text: one line, cut with an ellipsis on the right when it is
    // wider than the cell, placed by the cell's alignment.
    const QTextOption text_option = CellTextOption(option.direction, option.displayAlignment);
    // Laid out whole first; only a text that does not fit is cut and laid out again.
    qreal height = 0;
    auto lay_out = [&](const QString& shown) {
        cell->layout.setText(shown);
        height = 0;
        bool fits = true;
        cell->layout.beginLayout();
        int lines = 0;
        for (QTextLine line = cell->layout.createLine(); line.isValid();
             line = cell->layout.createLine()) {
            line.setLineWidth(text_rect.width());
            line.setPosition(QPointF(0, height));
            height += line.height();
            if (line.naturalTextWidth() > text_rect.width() || ++lines > 1) fits = false;
        }
        cell->layout.endLayout();
        return fits;
    };
    cell->layout.setFont(option.font);
    cell->layout.setTextOption(text_option);
    cell->layout.setCacheEnabled(true);  // keeps the shaped glyphs for the next paint
    if (!lay_out(text)) {
        lay_out(
            QFontMetrics(option.font).elidedText(text, option.textElideMode, text_rect.width()));
    }
    cell->position = TextPosition(option, text_rect, height);
    const Cell& kept = *cell;
    cells_.insert(key, std::move(cell));
    return kept;
}

GroupCellDelegate::Digits GroupCellDelegate::MeasureDigits(const QFont& font) {
    Digits digits;
    digits.font = font;
    // The layout would draw these lines itself; the glyphs alone are not enough.
    if (font.underline() || font.overline() || font.strikeOut()) return digits;
    // Every ordered pair of digits, so that kerning, ligatures or contextual forms between any
    // two of them show as glyphs or positions that differ from the digits' own.
    QString probe;
    for (char16_t first = u'0'; first <= u'9'; ++first) {
        for (char16_t second = u'0'; second <= u'9'; ++second) {
            probe += QChar(first);
            probe += QChar(second);
        }
    }
    // Laid out as a cell's text is, on a line wide enough for it.
    QTextLayout layout(probe, font);
    layout.setTextOption(CellTextOption(Qt::LeftToRight, Qt::AlignLeft | Qt::AlignVCenter));
    layout.beginLayout();
    QTextLine line = layout.createLine();
    if (!line.isValid()) {
        layout.endLayout();
        return digits;
    }
    line.setLineWidth(1e5);
    line.setPosition(QPointF(0, 0));
    const bool one_line = !layout.createLine().isValid();
    layout.endLayout();
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (!one_line || runs.size() != 1) return digits;
    const QGlyphRun& run = runs.front();
    if (run.overline() || run.underline() || run.strikeOut() || run.isRightToLeft()) return digits;

    const QRawFont raw_font = QRawFont::fromFont(font);
    if (!raw_font.isValid() || raw_font != run.rawFont()) return digits;
    const QList<quint32> glyphs = raw_font.glyphIndexesForString(QStringLiteral("0123456789"));
    if (glyphs.size() != 10) return digits;
    const QList<QPointF> advances = raw_font.advancesForGlyphIndexes(glyphs);
    if (advances.size() != 10) return digits;
    for (const QPointF& advance : advances) {
        if (advance.y() != 0) return digits;
    }

    // The layout's glyphs must be exactly the digits' own, each placed one advance after the
    // one before on the same baseline, and the line exactly as wide as the advances add up to.
    const QList<quint32> laid_glyphs = run.glyphIndexes();
    const QList<QPointF> laid_positions = run.positions();
    if (laid_glyphs.size() != probe.size() || laid_positions.size() != probe.size()) return digits;
    const QPointF origin = laid_positions.front();
    qreal x = origin.x();
    for (qsizetype i = 0; i < probe.size(); ++i) {
        const auto digit = static_cast<std::size_t>(DigitValue(probe[i]));
        if (laid_glyphs[i] != glyphs[digit]) return digits;
        if (laid_positions[i].x() != x || laid_positions[i].y() != origin.y()) return digits;
        x += advances[digit].x();
    }
    if (line.naturalTextWidth() != x - origin.x()) return digits;

    digits.exact = true;
    digits.raw_font = raw_font;
    for (std::size_t digit = 0; digit < 10; ++digit) {
        digits.glyphs[digit] = glyphs[static_cast<qsizetype>(digit)];
        digits.advances[digit] = advances[static_cast<qsizetype>(digit)].x();
    }
    digits.origin = origin;
    digits.line_height = line.height();
    return digits;
}

const GroupCellDelegate::Digits& GroupCellDelegate::DigitsOf(const QFont& font) const {
    for (const Digits& digits : digit_fonts_) {
        if (digits.font == font) return digits;
    }
    if (digit_fonts_.size() >= kMaxDigitFonts) digit_fonts_.clear();
    digit_fonts_.push_back(MeasureDigits(font));
    return digit_fonts_.back();
}

bool GroupCellDelegate::DrawDigits(QPainter* painter, const QStyleOptionViewItem& option,
                                   const QRect& text_rect) const {
    const QString& text = option.text;
    if (!std::all_of(text.begin(), text.end(), IsDigit)) return false;
    // Measured for text placed at the left; any other alignment is the layout's to do.
    const Qt::Alignment horizontal =
        QStyle::visualAlignment(option.direction, option.displayAlignment) &
        Qt::AlignHorizontal_Mask & ~Qt::AlignAbsolute;
    if (horizontal != Qt::AlignLeft) return false;
    const Digits& digits = DigitsOf(option.font);
    if (!digits.exact) return false;

    QList<quint32> glyphs;
    QList<QPointF> positions;
    glyphs.reserve(text.size());
    positions.reserve(text.size());
    qreal x = digits.origin.x();
    for (QChar c : text) {
        const auto digit = static_cast<std::size_t>(DigitValue(c));
        glyphs.push_back(digits.glyphs[digit]);
        positions.emplace_back(x, digits.origin.y());
        x += digits.advances[digit];
    }
    // A text wider than its cell is cut with an ellipsis, which the layout draws.
    if (x - digits.origin.x() > text_rect.width()) return false;
    QGlyphRun run;
    run.setRawFont(digits.raw_font);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    painter->drawGlyphRun(
        QPointF(option.rect.topLeft()) + TextPosition(option, text_rect, digits.line_height), run);
    ++digit_cells_drawn_;
    return true;
}

void GroupCellDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    if ((option.state & (QStyle::State_HasFocus | QStyle::State_Editing)) ||
        option.direction != Qt::LeftToRight) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    QStyleOptionViewItem cell_option = option;
    initStyleOption(&cell_option, index);
    if (!cell_option.icon.isNull() ||
        (cell_option.features & QStyleOptionViewItem::HasCheckIndicator) ||
        (cell_option.features & QStyleOptionViewItem::WrapText)) {
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const QWidget* widget = option.widget;
    QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    painter->save();
    painter->setClipRect(cell_option.rect);
    style->drawPrimitive(QStyle::PE_PanelItemViewItem, &cell_option, painter, widget);
    if (!cell_option.text.isEmpty()) {
        QPalette::ColorGroup group =
            (cell_option.state & QStyle::State_Enabled) ? QPalette::Normal : QPalette::Disabled;
        if (group == QPalette::Normal && !(cell_option.state & QStyle::State_Active))
            group = QPalette::Inactive;
        painter->setPen(cell_option.palette.color(
            group, (cell_option.state & QStyle::State_Selected) ? QPalette::HighlightedText
                                                                : QPalette::Text));
        const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
        // Without icon and check box the style gives the text the whole cell.
        const QRect text_rect = cell_option.rect.adjusted(margin, 0, -margin, 0);
        if (!DrawDigits(painter, cell_option, text_rect)) {
            const quint64 key = (static_cast<quint64>(static_cast<quint32>(index.row())) << 32) |
                                static_cast<quint32>(index.column());
            const Cell& cell = LayOut(cell_option.text, cell_option, text_rect, key);
            cell.layout.draw(painter, QPointF(cell_option.rect.topLeft()) + cell.position);
        }
    }
    painter->restore();
}

bool GroupCellDelegate::helpEvent(QHelpEvent* event, QAbstractItemView* view,
                                  const QStyleOptionViewItem& option, const QModelIndex& index) {
    if (event == nullptr || view == nullptr || event->type() != QEvent::ToolTip)
        return QStyledItemDelegate::helpEvent(event, view, option, index);
    QStyleOptionViewItem cell_option = option;
    initStyleOption(&cell_option, index);
    const QWidget* widget = option.widget;
    const QStyle* style = widget != nullptr ? widget->style() : QApplication::style();
    const int margin = style->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, widget) + 1;
    const int width = cell_option.rect.width() - 2 * margin;
    const QString& text = cell_option.text;
    const bool whole = !text.contains(QLatin1Char('\n')) &&
                       QFontMetrics(cell_option.font).horizontalAdvance(text) <= width;
    if (text.isEmpty() || whole) {
        QToolTip::hideText();
        return true;
    }
    // As rich text with every character escaped, so that a name that looks like markup is
    // shown as it is.
    QToolTip::showText(event->globalPos(),
                       QStringLiteral("<p style='white-space:pre-wrap'>") + text.toHtmlEscaped() +
                           QStringLiteral("</p>"),
                       view->viewport(), view->visualRect(index));
    return true;
}

}  // namespace qelvanto

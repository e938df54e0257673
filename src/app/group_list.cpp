#include "app/group_list.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QGlyphRun>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QPainter>
#include <QPen>
#include <QScrollBar>
#include <QStringList>
#include <QStyle>
#include <QTextOption>
#include <QTimer>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "app/steady_scroll_bar.h"

namespace qelvanto {

GroupListModel::GroupListModel(QObject* parent) : QAbstractTableModel(parent) {}

GroupListModel::~GroupListModel() = default;

int GroupListModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int GroupListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumns;
}

QVariant GroupListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumns) return {};
    if (role == Qt::DisplayRole)
        return Shown(rows_[static_cast<std::size_t>(index.row())][index.column()]);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant GroupListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || section >= kColumns) return {};
    switch (static_cast<Column>(section)) {
        case Column::kId:
            return QStringLiteral("ID");
        case Column::kName:
            return QStringLiteral("群昵称");
        case Column::kGroupNumber:
            return QStringLiteral("群号码");
        case Column::kMemberCount:
            return QStringLiteral("群人气");
    }
    return {};
}

Qt::ItemFlags GroupListModel::flags(const QModelIndex& index) const {
    if (!index.isValid()) return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemNeverHasChildren;
}

int GroupListModel::InsertRow() {
    const int row = rowCount();
    beginInsertRows({}, row, row);
    rows_.emplace_back();
    endInsertRows();
    return row;
}

int GroupListModel::AppendRows(std::vector<Row> rows) {
    const int first = rowCount();
    if (rows.empty()) return first;
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    for (const Row& row : rows) {
        StoredRow& stored = rows_.emplace_back();
        for (std::size_t column = 0; column < stored.size(); ++column)
            stored[column] = Stored(row[column]);
    }
    endInsertRows();
    return first;
}

std::string GroupListModel::Stored(const QString& text) {
    if (text.isValidUtf16()) return text.toStdString();
    std::string raw(1, '\xFF');
    raw.append(reinterpret_cast<const char*>(text.utf16()),
               static_cast<std::size_t>(text.size()) * sizeof(char16_t));
    return raw;
}

QString GroupListModel::Shown(const std::string& stored) {
    if (stored.empty() || stored.front() != '\xFF') return QString::fromStdString(stored);
    QString text(static_cast<qsizetype>((stored.size() - 1) / sizeof(char16_t)), Qt::Uninitialized);
    std::memcpy(text.data(), stored.data() + 1, stored.size() - 1);
    return text;
}

bool GroupListModel::Contains(int row, Column column) const {
    return row >= 0 && row < rowCount() && ColumnIndex(column) >= 0 &&
           ColumnIndex(column) < kColumns;
}

bool GroupListModel::SetCell(int row, Column column, const QString& text) {
    if (!Contains(row, column)) return false;
    rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(ColumnIndex(column))] =
        Stored(text);
    const QModelIndex cell = index(row, ColumnIndex(column));
    emit dataChanged(cell, cell, {Qt::DisplayRole});
    return true;
}

QString GroupListModel::Cell(int row, Column column) const {
    if (!Contains(row, column)) return {};
    return Shown(
        rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(ColumnIndex(column))]);
}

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

const GroupCellDelegate::Cell& GroupCellDelegate::Prepared(const QString& text,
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
            const Cell& cell = Prepared(cell_option.text, cell_option, text_rect, key);
            cell.layout.draw(painter, QPointF(cell_option.rect.topLeft()) + cell.position);
        }
    }
    painter->restore();
}

GroupListView::GroupListView(QWidget* parent)
    : QTableView(parent),
      delegate_(new GroupCellDelegate(this)),
      copy_action_(new QAction(QStringLiteral("复制"), this)),
      select_all_action_(new QAction(QStringLiteral("全选"), this)),
      export_action_(new QAction(QStringLiteral("导出为 CSV…"), this)),
      context_menu_(new QMenu(this)) {
    setModel(&model_);
    setItemDelegate(delegate_);
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical));  // the list owns it
    connect(&model_, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex&, int first, int) {
                appended_from_ = appended_from_ < 0 ? first : std::min(appended_from_, first);
            });
    setShowGrid(true);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Tab moves on to the next control, not from cell to cell.
    setTabKeyNavigation(false);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSortingEnabled(false);
    setWordWrap(false);
    setAlternatingRowColors(false);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);

    QHeaderView* rows = verticalHeader();
    rows->hide();
    // One height for every row keeps inserting and scrolling independent of the row count.
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setDefaultSectionSize(fontMetrics().height() + 4);

    QHeaderView* columns = horizontalHeader();
    columns->setSectionsClickable(true);  // drawn as buttons, but a click sorts nothing
    columns->setSortIndicatorShown(false);
    columns->setSectionsMovable(false);
    columns->setHighlightSections(false);
    columns->setStretchLastSection(false);
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    const int widths[GroupListModel::kColumns] = {50, 200, 110, 80};  // in column order
    for (int column = 0; column < GroupListModel::kColumns; ++column) {
        columns->resizeSection(column, widths[column]);
    }
    SetUpActions();
}

void GroupListView::SetUpActions() {
    copy_action_->setObjectName(QStringLiteral("复制"));
    copy_action_->setShortcut(QKeySequence::Copy);
    copy_action_->setShortcutContext(Qt::WidgetShortcut);
    connect(copy_action_, &QAction::triggered, this, &GroupListView::CopySelection);

    select_all_action_->setObjectName(QStringLiteral("全选"));
    select_all_action_->setShortcut(QKeySequence::SelectAll);
    select_all_action_->setShortcutContext(Qt::WidgetShortcut);
    connect(select_all_action_, &QAction::triggered, this, &QAbstractItemView::selectAll);

    // The window connects the export; its shortcut works wherever the focus is in the window.
    export_action_->setObjectName(QStringLiteral("导出为CSV"));
    export_action_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_S));
    export_action_->setShortcutContext(Qt::WindowShortcut);

    for (QAction* action : {copy_action_, select_all_action_, export_action_}) {
        action->setShortcutVisibleInContextMenu(true);
        addAction(action);
        context_menu_->addAction(action);
    }
    // Copy offers itself only when there is something to copy.
    connect(context_menu_, &QMenu::aboutToShow, this,
            [this] { copy_action_->setEnabled(selectionModel()->hasSelection()); });
    connect(context_menu_, &QMenu::aboutToHide, this, [this] { copy_action_->setEnabled(true); });
}

GroupListView::~GroupListView() = default;

void GroupListView::EnsureVisible(int row) {
    if (row < 0 || row >= model_.rowCount()) return;
    requested_row_ = row;
    if (scroll_pending_) return;
    scroll_pending_ = true;
    QTimer::singleShot(0, this, &GroupListView::ScrollToRequestedRow);
}

void GroupListView::ScrollToRequestedRow() {
    scroll_pending_ = false;
    const int row = requested_row_;
    if (row < 0 || row >= model_.rowCount()) return;
    if (row == model_.rowCount() - 1) {
        // The newest row: the bottom of the range is where it is fully visible, and getting
        // there needs no walk over the rows.
        scrollToBottom();
    } else {
        scrollTo(model_.index(row, ColumnIndex(Column::kId)), QAbstractItemView::EnsureVisible);
    }
}

ExportRow GroupListView::RowCells(int row) const {
    ExportRow cells;
    for (Column column : kAllColumns) {
        cells[static_cast<std::size_t>(ColumnIndex(column))] =
            model_.Cell(row, column).toStdString();
    }
    return cells;
}

std::vector<ExportRow> GroupListView::AllRows() const {
    std::vector<ExportRow> rows;
    rows.reserve(static_cast<std::size_t>(model_.rowCount()));
    for (int row = 0; row < model_.rowCount(); ++row) rows.push_back(RowCells(row));
    return rows;
}

QString GroupListView::SelectedRowsText() const {
    std::vector<int> selected;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        selected.push_back(index.row());
    std::sort(selected.begin(), selected.end());
    std::vector<ExportRow> rows;
    rows.reserve(selected.size());
    for (int row : selected) rows.push_back(RowCells(row));
    return QString::fromStdString(ClipboardText(rows));
}

void GroupListView::CopySelection() {
    if (!selectionModel()->hasSelection()) return;
    QApplication::clipboard()->setText(SelectedRowsText());
}

void GroupListView::keyPressEvent(QKeyEvent* event) {
    // The actions' shortcuts normally take these first; a key event sent straight to the
    // list (or one the shortcut map passed on) does the same.
    if (event->matches(QKeySequence::Copy)) {
        CopySelection();
        event->accept();
        return;
    }
    QTableView::keyPressEvent(event);
}

void GroupListView::contextMenuEvent(QContextMenuEvent* event) {
    context_menu_->exec(event->globalPos());
    event->accept();
}

void GroupListView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    unpainted_ -= event->region();
    if (!hasFocus()) return;
    // A frame in the highlight colour just inside the border says where the keyboard is.
    QPainter painter(viewport());
    QPen pen(palette().color(QPalette::Active, QPalette::Highlight));
    pen.setWidth(2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(viewport()->rect()).adjusted(1, 1, -1, -1));
}

void GroupListView::doItemsLayout() {
    const int first = appended_from_;
    appended_from_ = -1;
    if (first < 0 || first >= model_.rowCount()) {
        QTableView::doItemsLayout();
        return;
    }
    // The base repaints the whole list. Keep that out and repaint only where the new rows are,
    // unless the list's own size changed on the way (a scroll bar came or went).
    QWidget* area = viewport();
    const QSize size_before = area->size();
    const QPoint offset_before = Offset();
    const bool was_disabled = area->testAttribute(Qt::WA_UpdatesDisabled);
    area->setAttribute(Qt::WA_UpdatesDisabled, true);
    QTableView::doItemsLayout();
    area->setAttribute(Qt::WA_UpdatesDisabled, was_disabled);
    if (area->size() != size_before) {
        area->update();
        return;
    }
    // At the bottom the rows are placed against the lower edge; with more rows below, the base
    // places them by the top row again and so moves them, without scrolling what is drawn.
    const QPoint shift = offset_before - Offset();
    if (!shift.isNull()) {
        area->scroll(shift.x(), shift.y());
        Moved(shift);
    }
    const int top = RowTop(first);
    if (top >= area->height()) return;
    const QRect rows(0, top, area->width(), area->height() - top);
    unpainted_ += rows;
    area->update(rows);
}

int GroupListView::RowTop(int row) const {
    // Every row has the same height and none is hidden. Asking the header instead would have it
    // add up the heights of all rows again after every insertion.
    const QHeaderView* rows = verticalHeader();
    return row * rows->defaultSectionSize() - rows->offset();
}

QPoint GroupListView::Offset() const {
    const int left = horizontalHeader()->offset();
    return {isRightToLeft() ? -left : left, verticalHeader()->offset()};
}

void GroupListView::scrollContentsBy(int dx, int dy) {
    // The arguments count rows when the list scrolls by rows; the headers' offsets say pixels.
    const QPoint offset_before = Offset();
    QTableView::scrollContentsBy(dx, dy);
    Moved(offset_before - Offset());
}

void GroupListView::Moved(QPoint shift) {
    if (shift.isNull()) return;
    QWidget* area = viewport();
    // Qt moves what is drawn and paints only the uncovered strip, but a part that was waiting to
    // be painted moves along unpainted: paint it where it went. The uncovered strip waits too.
    const QRect all = area->rect();
    const QRect kept = all.translated(shift) & all;
    QRegion waiting = unpainted_.translated(shift) & all;
    if (!waiting.isEmpty()) area->update(waiting);
    waiting += QRegion(all) - kept;
    // The focus frame is drawn over the rows and must not move with them.
    if (hasFocus()) {
        // Only its edges across the move change; those along it move onto themselves.
        constexpr int kFrame = 3;  // the frame's pen and its antialiased edge
        QRegion edges;
        if (shift.y() != 0) {
            edges += QRect(0, 0, all.width(), kFrame);
            edges += QRect(0, all.height() - kFrame, all.width(), kFrame);
        }
        if (shift.x() != 0) {
            edges += QRect(0, 0, kFrame, all.height());
            edges += QRect(all.width() - kFrame, 0, kFrame, all.height());
        }
        QRegion frame = (edges + edges.translated(shift)) & all;
        area->update(frame);
        waiting += frame;
    }
    unpainted_ = waiting;
}

void GroupListView::dataChanged(const QModelIndex& top_left, const QModelIndex& bottom_right,
                                const QList<int>& roles) {
    QTableView::dataChanged(top_left, bottom_right, roles);
    if (!top_left.isValid() || !bottom_right.isValid()) return;
    const int top = RowTop(top_left.row());
    MarkUnpainted(QRect(0, top, viewport()->width(), RowTop(bottom_right.row() + 1) - top));
}

void GroupListView::selectionChanged(const QItemSelection& selected,
                                     const QItemSelection& deselected) {
    QTableView::selectionChanged(selected, deselected);
    MarkUnpainted(visualRegionForSelection(selected) + visualRegionForSelection(deselected));
}

void GroupListView::currentChanged(const QModelIndex& current, const QModelIndex& previous) {
    QTableView::currentChanged(current, previous);
    MarkUnpainted(QRegion(visualRect(current)) + visualRect(previous));
}

void GroupListView::MarkUnpainted(const QRegion& region) {
    // Cells a paint of Qt's own is due for, followed so that a scroll before that paint moves
    // them along.
    unpainted_ += region & viewport()->rect();
}

void GroupListView::changeEvent(QEvent* event) {
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        delegate_->Forget();
    QTableView::changeEvent(event);
}

void GroupListView::focusInEvent(QFocusEvent* event) {
    QTableView::focusInEvent(event);
    viewport()->update();
}

void GroupListView::focusOutEvent(QFocusEvent* event) {
    QTableView::focusOutEvent(event);
    viewport()->update();
}

}  // namespace qelvanto

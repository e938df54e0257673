#include "window/list/group_list_view.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <iterator>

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

#include "window/list/group_cell_delegate.h"
#include "window/pacing/steady_scroll_bar.h"

namespace qelvanto {

GroupListView::GroupListView(QWidget* parent)
    : QTableView(parent),
      delegate_(new GroupCellDelegate(this)),
      copy_action_(new QAction(QStringLiteral("复制"), this)),
      select_all_action_(new QAction(QStringLiteral("全选"), this)),
      export_action_(new QAction(QStringLiteral("导出为 CSV…"), this)),
      remove_duplicates_action_(new QAction(QStringLiteral("去除重复"), this)),
      clear_action_(new QAction(QStringLiteral("清空列表"), this)),
      compare_action_(new QAction(QStringLiteral("与上次比较…"), this)),
      context_menu_(new QMenu(this)) {
    setModel(&model_);
    setItemDelegate(delegate_);
    setVerticalScrollBar(new SteadyScrollBar(Qt::Vertical));  // the list owns it
    // After a reset every row is laid out anew, none as appended.
    connect(&model_, &QAbstractItemModel::modelReset, this, [this] { appended_from_ = -1; });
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
    // Changes of the whole list, which the window carries out.
    remove_duplicates_action_->setObjectName(QStringLiteral("去除重复"));
    clear_action_->setObjectName(QStringLiteral("清空列表"));
    context_menu_->addSeparator();
    context_menu_->addAction(remove_duplicates_action_);
    context_menu_->addAction(clear_action_);
    compare_action_->setObjectName(QStringLiteral("与上次比较"));
    // Copy offers itself only when there is something to copy.
    connect(context_menu_, &QMenu::aboutToShow, this,
            [this] { copy_action_->setEnabled(selectionModel()->hasSelection()); });
    connect(context_menu_, &QMenu::aboutToHide, this, [this] { copy_action_->setEnabled(true); });
}

GroupListView::~GroupListView() = default;

void GroupListView::OfferCompareAction() {
    if (context_menu_->actions().contains(compare_action_)) return;
    context_menu_->addSeparator();
    context_menu_->addAction(compare_action_);
}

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

GroupRow GroupListView::RowCells(int row) const {
    GroupRow cells;
    for (Column column : kAllColumns) cells[column] = model_.Cell(row, column).toStdString();
    return cells;
}

std::vector<GroupRow> GroupListView::AllRows() const {
    std::vector<GroupRow> rows;
    rows.reserve(static_cast<std::size_t>(model_.rowCount()));
    for (int row = 0; row < model_.rowCount(); ++row) rows.push_back(RowCells(row));
    return rows;
}

QString GroupListView::SelectedRowsText() const {
    std::vector<int> selected;
    for (const QModelIndex& index : selectionModel()->selectedRows())
        selected.push_back(index.row());
    std::sort(selected.begin(), selected.end());
    std::vector<GroupRow> rows;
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

namespace {
// The outline in the highlight colour just inside the border that says where the keyboard is:
// its pen, and how far into the list it reaches with its antialiased edge.
constexpr int kFocusOutlinePen = 2;
constexpr int kFocusOutlineReach = kFocusOutlinePen + 1;
}  // namespace

void GroupListView::paintEvent(QPaintEvent* event) {
    QTableView::paintEvent(event);
    unpainted_ -= event->region();
    if (!hasFocus()) return;
    QPainter painter(viewport());
    QPen pen(palette().color(QPalette::Active, QPalette::Highlight));
    pen.setWidth(kFocusOutlinePen);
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
        FollowScroll(shift);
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
    FollowScroll(offset_before - Offset());
}

void GroupListView::FollowScroll(QPoint shift) {
    if (shift.isNull()) return;
    QWidget* area = viewport();
    // Qt moves what is drawn and paints only the uncovered strip, but a part that was waiting to
    // be painted moves along unpainted: paint it where it went. The uncovered strip waits too.
    const QRect all = area->rect();
    const QRect kept = all.translated(shift) & all;
    QRegion waiting = unpainted_.translated(shift) & all;
    if (!waiting.isEmpty()) area->update(waiting);
    waiting += QRegion(all) - kept;
    // The focus outline is drawn over the rows and must not move with them.
    if (hasFocus()) {
        // Only its edges across the move change; those along it move onto themselves.
        constexpr int kReach = kFocusOutlineReach;
        QRegion edges;
        if (shift.y() != 0) {
            edges += QRect(0, 0, all.width(), kReach);
            edges += QRect(0, all.height() - kReach, all.width(), kReach);
        }
        if (shift.x() != 0) {
            edges += QRect(0, 0, kReach, all.height());
            edges += QRect(all.width() - kReach, 0, kReach, all.height());
        }
        const QRegion outline = (edges + edges.translated(shift)) & all;
        area->update(outline);
        waiting += outline;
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

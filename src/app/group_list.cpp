#include "app/group_list.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QFocusEvent>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeySequence>
#include <QPainter>
#include <QPen>
#include <QScrollBar>
#include <QStringList>
#include <QTimer>
#include <algorithm>
#include <iterator>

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
        return rows_[static_cast<std::size_t>(index.row())][index.column()];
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
    rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()),
                 std::make_move_iterator(rows.end()));
    endInsertRows();
    return first;
}

bool GroupListModel::Contains(int row, Column column) const {
    return row >= 0 && row < rowCount() && ColumnIndex(column) >= 0 &&
           ColumnIndex(column) < kColumns;
}

bool GroupListModel::SetCell(int row, Column column, const QString& text) {
    if (!Contains(row, column)) return false;
    rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(ColumnIndex(column))] = text;
    const QModelIndex cell = index(row, ColumnIndex(column));
    emit dataChanged(cell, cell, {Qt::DisplayRole});
    return true;
}

QString GroupListModel::Cell(int row, Column column) const {
    if (!Contains(row, column)) return {};
    return rows_[static_cast<std::size_t>(row)][static_cast<std::size_t>(ColumnIndex(column))];
}

GroupListView::GroupListView(QWidget* parent)
    : QTableView(parent),
      copy_action_(new QAction(QStringLiteral("复制"), this)),
      select_all_action_(new QAction(QStringLiteral("全选"), this)),
      export_action_(new QAction(QStringLiteral("导出为 CSV…"), this)),
      context_menu_(new QMenu(this)) {
    setModel(&model_);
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
    if (!hasFocus()) return;
    // A frame in the highlight colour just inside the border says where the keyboard is.
    QPainter painter(viewport());
    QPen pen(palette().color(QPalette::Active, QPalette::Highlight));
    pen.setWidth(2);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRectF(viewport()->rect()).adjusted(1, 1, -1, -1));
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

#pragma once

// The report-style list of harvested groups. Every row has the same fixed height, and scrolling
// to the newest row is done once per event-loop turn instead of once per request.

#include <vector>

#include <QAction>
#include <QKeyEvent>
#include <QMenu>
#include <QRegion>
#include <QString>
#include <QTableView>

#include "collect/row_export.h"
#include "window/list/group_list_model.h"

namespace qelvanto {

class GroupCellDelegate;

// Rows are selected whole, several at a time (click, Shift and Ctrl with the mouse or the arrow
// keys, Ctrl+A). The context menu copies the selection, selects all rows and asks for an export;
// the export itself is the window's (exportAction()). Tab leaves the list, and the list shows a
// highlighted outline while it has the focus.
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
    GroupRow RowCells(int row) const;
    std::vector<GroupRow> AllRows() const;
    // The selected rows in list order, one line each, cells separated by tabs.
    QString SelectedRowsText() const;
    // Puts SelectedRowsText() on the clipboard; with nothing selected the clipboard stays.
    void CopySelection();

    // 复制 (Ctrl+C), 全选 (Ctrl+A), 导出为 CSV… (Ctrl+S, anywhere in the window), 去除重复
    // and 清空列表. The window carries out the export and the two changes of the list, which
    // it allows only while no harvest adds rows.
    QMenu* contextMenu() const { return context_menu_; }
    QAction* copyAction() const { return copy_action_; }
    QAction* selectAllAction() const { return select_all_action_; }
    QAction* exportAction() const { return export_action_; }
    QAction* removeDuplicatesAction() const { return remove_duplicates_action_; }
    QAction* clearAction() const { return clear_action_; }
    // 与上次比较…, which the window's harvest store answers: in the menu only once offered.
    QAction* compareAction() const { return compare_action_; }
    void OfferCompareAction();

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
    void FollowScroll(QPoint shift);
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
    QAction* remove_duplicates_action_;
    QAction* clear_action_;
    QAction* compare_action_;
    QMenu* context_menu_;
    int requested_row_ = -1;
    bool scroll_pending_ = false;
};

}  // namespace qelvanto

#pragma once

// The report-style list of harvested groups: a table model over a vector of rows and the view
// that shows it. A harvest can add hundreds of thousands of rows, so rows are plain strings with
// no per-cell item objects, every row has the same fixed height, and scrolling to the newest row
// is done once per event-loop turn instead of once per request.

#include <QAbstractTableModel>
#include <QKeyEvent>
#include <QString>
#include <QTableView>
#include <array>
#include <vector>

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
    bool Contains(int row, Column column) const;

    std::vector<Row> rows_;
};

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

  protected:
    void keyPressEvent(QKeyEvent* event) override;

  private:
    void ScrollToRequestedRow();

    GroupListModel model_;
    int requested_row_ = -1;
    bool scroll_pending_ = false;
};

}  // namespace qelvanto

#pragma once

// The rows of the list of harvested groups. A harvest can add hundreds of thousands of rows, so
// rows are kept as they come, UTF-8 strings with no per-cell item objects.

#include <deque>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QString>

#include "text/group_row.h"

namespace qelvanto {

class GroupListModel : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(GroupListModel)

  public:
    static constexpr int kColumns = static_cast<int>(kAllColumns.size());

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
    int AppendRows(std::vector<GroupRow> rows);
    // Removes every row.
    void Clear();
    // Removes each row whose group number a row above it already has, and numbers the rows
    // that stay from 1 again, so that a row's ID is its running number. `boundary` counts rows
    // from the top (as the rows exported so far); it becomes the number of rows kept among
    // them. Returns how many rows were removed.
    int RemoveDuplicateGroups(qint64& boundary);
    // False when the row or column does not exist.
    bool SetCell(int row, Column column, const QString& text);
    QString Cell(int row, Column column) const;

  private:
    // A cell as kept: its text in UTF-8, where the numbers of a row are short enough to sit
    // inside the string itself with nothing allocated. A text set through SetCell that is not
    // valid UTF-16 (a lone surrogate) has no UTF-8 form; it is kept as its UTF-16 code units
    // behind a 0xFF byte, which UTF-8 never holds.
    static std::string Encode(const QString& text);
    static QString Decode(const std::string& stored);

    bool Contains(int row, Column column) const;

    // Rows are added at the end only; a deque grows without moving (or doubling) what it holds.
    std::deque<GroupRow> rows_;
};

}  // namespace qelvanto

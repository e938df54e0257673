#pragma once

// 与上次比较…: what changed in a keyword's latest finished harvest against the finished one
// before it, as a table that sorts by any column, a count of each kind of change, and an export
// of the changes to CSV.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <QAbstractTableModel>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QTableView>

#include "store/harvest_store.h"

namespace qelvanto {

// The changes of one keyword, a row each: 关键词, 变化, 群号码, 群昵称, 群人气, 上次群昵称,
// 上次群人气. A new group has no 上次 cells, a gone one only them.
class ChangesModel : public QAbstractTableModel {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChangesModel)

  public:
    enum ChangeColumn {
        kKeyword,
        kKind,
        kGroupNumber,
        kName,
        kPopularity,
        kPreviousName,
        kPreviousPopularity,
        kColumnCount,
    };

    ChangesModel(std::string keyword, std::vector<Change> changes, QObject* parent = nullptr);
    ~ChangesModel() override;

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    // By the column's meaning: 变化 in the order 新增, 变动, 消失; group numbers and popularity
    // as numbers (an empty popularity below every number); names as text. Rows that compare
    // equal keep their order. A column of -1 puts back the order the changes came in.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    const std::string& keyword() const { return keyword_; }
    // The changes in the order shown.
    std::vector<Change> ShownChanges() const;
    QString Cell(int row, int column) const;

  private:
    const Change& At(int row) const { return changes_[order_[static_cast<std::size_t>(row)]]; }

    const std::string keyword_;
    const std::vector<Change> changes_;
    std::vector<std::size_t> order_;  // the row shown at each place, as an index into changes_
};

class ChangesDialog : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ChangesDialog)

  public:
    // The changes of `keyword` as the store answered (its error when it could not); without a
    // keyword, no harvest is known to compare.
    ChangesDialog(QWidget* parent, std::optional<std::string> keyword,
                  StoreResult<HarvestChanges> changes);
    ~ChangesDialog() override;

    // The file dialog and the message box of the export, replaced by tests; each left empty
    // keeps its default.
    struct ExportHooks {
        // The file to write; an empty string when the user cancelled.
        std::function<QString()> choose_path;
        std::function<void(const QString& title, const QString& text)> show_error;
    };
    void SetExportHooks(ExportHooks hooks) { export_hooks_ = std::move(hooks); }
    // Asks for a file and writes the changes to it as CSV, in the order shown. True when written.
    bool ExportChanges();

    QTableView* table() const { return table_; }
    ChangesModel& Model() const { return *model_; }
    // 新增 N　变动 N　消失 N; hidden when there is nothing compared.
    QLabel* countsLabel() const { return counts_label_; }
    // Why nothing is compared, or that nothing changed; hidden otherwise.
    QLabel* noteLabel() const { return note_label_; }
    QPushButton* exportButton() const { return export_button_; }

  private:
    ChangesModel* model_;
    QLabel* note_label_;
    QLabel* counts_label_;
    QTableView* table_;
    QPushButton* export_button_;
    ExportHooks export_hooks_;
};

// The name the export proposes.
inline constexpr char kDefaultChangesExportName[] = "qelvanto-changes.csv";

}  // namespace qelvanto

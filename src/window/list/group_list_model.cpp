/*
 * Keeps the harvested group rows in a deque and serves them to views as a flat table. For the
 * display role, data decodes a stored cell string to a QString. Rows are only ever appended,
 * either as one empty row or as a batch in a single insertion. SetCell and Cell check the position
 * through Contains and convert through Encode and Decode; SetCell signals a change for just that
 * one cell. Clear and RemoveDuplicateGroups reset the whole model instead of reporting removals
 * row by row.
 */
#include "window/list/group_list_model.h"

#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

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
    // The row check against rowCount turns away an index that points past the rows still held,
    // such as one kept from before a reset.
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= kColumns) return {};
    if (role == Qt::DisplayRole)
        return Decode(
            rows_[static_cast<std::size_t>(index.row())][static_cast<Column>(index.column())]);
    if (role == Qt::TextAlignmentRole) return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

QVariant GroupListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    if (section < 0 || section >= kColumns) return {};
    const std::string_view header = kColumnHeaders[static_cast<std::size_t>(section)];
    return QString::fromUtf8(header.data(), static_cast<qsizetype>(header.size()));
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

int GroupListModel::AppendRows(std::vector<GroupRow> rows) {
    const int first = rowCount();
    if (rows.empty()) return first;
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    for (GroupRow& row : rows) rows_.push_back(std::move(row));
    endInsertRows();
    return first;
}

std::string GroupListModel::Encode(const QString& text) {
    // A lone surrogate fails isValidUtf16, and toStdString could not give it back unchanged, so
    // only fully valid text is stored as UTF-8.
    if (text.isValidUtf16()) return text.toStdString();
    std::string raw(1, '\xFF');
    // The UTF-16 code units are copied in memory order, two bytes each: two units become 1 + 4 = 5
    // bytes.
    raw.append(reinterpret_cast<const char*>(text.utf16()),
               static_cast<std::size_t>(text.size()) * sizeof(char16_t));
    return raw;
}

QString GroupListModel::Decode(const std::string& stored) {
    // An empty string, or one whose first byte is not 0xFF, is plain UTF-8.
    if (stored.empty() || stored.front() != '\xFF') return QString::fromStdString(stored);
    // For a stored size of 5, this gives (5 - 1) / 2 = 2 code units, which the memcpy then fills.
    QString text(static_cast<qsizetype>((stored.size() - 1) / sizeof(char16_t)), Qt::Uninitialized);
    std::memcpy(text.data(), stored.data() + 1, stored.size() - 1);
    return text;
}

void GroupListModel::Clear() {
    beginResetModel();
    rows_.clear();
    endResetModel();
}

int GroupListModel::RemoveDuplicateGroups(qint64& boundary) {
    // The numbers seen so far point into the rows themselves, which stay where they are until
    // every row is decided; then the kept ones move up in place, with nothing allocated.
    std::unordered_set<std::string_view> seen;
    seen.reserve(rows_.size());
    std::vector<bool> keep(rows_.size());
    std::size_t kept = 0;
    qint64 kept_within_boundary = 0;
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        // The second member of insert's result is false when the number was already seen, so only
        // the first row with each number is kept.
        keep[row] = seen.insert(rows_[row].group_number).second;
        if (!keep[row]) continue;
        ++kept;
        // With boundary 3 and numbers A, B, A, C, rows 0, 1 and 3 are kept, and
        // kept_within_boundary ends at 2.
        if (static_cast<qint64>(row) < boundary) ++kept_within_boundary;
    }
    const int removed = static_cast<int>(rows_.size() - kept);
    // With nothing removed, there is no reset, and boundary is left as it was.
    if (removed == 0) return 0;
    // The views point into row strings that are about to be moved from, so they are dropped first.
    seen.clear();
    beginResetModel();
    std::size_t next = 0;
    for (std::size_t row = 0; row < rows_.size(); ++row) {
        if (!keep[row]) continue;
        // next never passes row, so no kept row is overwritten before it is read.
        if (next != row) rows_[next] = std::move(rows_[row]);
        rows_[next].id = std::to_string(next + 1);
        ++next;
    }
    rows_.resize(kept);
    endResetModel();
    boundary = kept_within_boundary;
    return removed;
}

bool GroupListModel::Contains(int row, Column column) const {
    return row >= 0 && row < rowCount() && ColumnIndex(column) >= 0 &&
           ColumnIndex(column) < kColumns;
}

bool GroupListModel::SetCell(int row, Column column, const QString& text) {
    if (!Contains(row, column)) return false;
    rows_[static_cast<std::size_t>(row)][column] = Encode(text);
    const QModelIndex cell = index(row, ColumnIndex(column));
    emit dataChanged(cell, cell, {Qt::DisplayRole});
    return true;
}

QString GroupListModel::Cell(int row, Column column) const {
    if (!Contains(row, column)) return {};
    return Decode(rows_[static_cast<std::size_t>(row)][column]);
}

}  // namespace qelvanto

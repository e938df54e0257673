/*
 * Shows one keyword's harvest changes in a sortable table, with counts per kind, a note and a CSV
 * export. ChangesModel keeps the changes fixed in the order they came and sorts only order_, a
 * permutation of indexes into them. Every read goes through At, and ShownChanges gives the rows in
 * their displayed order. ChangesDialog works out from the store's answer whether anything was
 * compared, hands the model either the changes or an empty list, and sets the note, the counts and
 * the export button's state from that. ExportChanges reads ShownChanges when it is clicked, so the
 * file follows the current sort.
 */
#include "window/changes_dialog.h"

#include <algorithm>
#include <numeric>
#include <utility>

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QMessageBox>
#include <QVBoxLayout>

#include "collect/row_export.h"
#include "store/store_report.h"
#include "window/export_file.h"

namespace qelvanto {
namespace {

// Builds the string from the view's pointer and size, so the text need not end in a null.
QString FromUtf8(std::string_view text) {
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

// Where a kind of change sorts in the 变化 column: as the changes come, new ones first.
int KindRank(Change::Kind kind) {
    // The rank also indexes the dialog's three counts, in the order the counts label lists them,
    // so it must stay 0, 1 or 2.
    switch (kind) {
        case Change::Kind::kNew:
            return 0;
        case Change::Kind::kChanged:
            return 1;
        case Change::Kind::kGone:
            break;
    }
    return 2;
}

// The cells of 群昵称/群人气 and 上次群昵称/上次群人气: a new group has no earlier ones, a gone
// group no current ones.
bool HasCurrent(const Change& change) { return change.kind != Change::Kind::kGone; }
bool HasPrevious(const Change& change) { return change.kind != Change::Kind::kNew; }

// For a gone group the last values come from name and popularity; for the other kinds they come
// from the previous_ fields.
const std::string& PreviousName(const Change& change) {
    return change.kind == Change::Kind::kGone ? change.name : change.previous_name;
}
std::int64_t PreviousPopularity(const Change& change) {
    return change.kind == Change::Kind::kGone ? change.popularity : change.previous_popularity;
}

// A popularity cell for sorting: an empty one below every number.
std::optional<std::int64_t> PopularityKey(const Change& change, bool previous) {
    // std::optional orders nullopt before every value, so an empty cell is smallest when ascending
    // and, because sort swaps the arguments, comes last when descending.
    if (previous) {
        if (!HasPrevious(change)) return std::nullopt;
        return PreviousPopularity(change);
    }
    if (!HasCurrent(change)) return std::nullopt;
    return change.popularity;
}

// Group numbers are digits: the shorter one is the smaller number.
bool GroupNumberLess(const std::string& a, const std::string& b) {
    // Example: "999" against "1000" is decided by length, 3 < 4, so 999 comes first; "1234"
    // against "1235" have equal lengths and compare as text.
    return a.size() != b.size() ? a.size() < b.size() : a < b;
}

}  // namespace

// order_ is sized from changes_ after the move. This holds because changes_ is declared before
// order_, and members are initialised in declaration order.
ChangesModel::ChangesModel(std::string keyword, std::vector<Change> changes, QObject* parent)
    : QAbstractTableModel(parent),
      keyword_(std::move(keyword)),
      changes_(std::move(changes)),
      order_(changes_.size()) {
    // Starts as the identity, so row i shows the i-th change as it came.
    std::iota(order_.begin(), order_.end(), std::size_t{0});
}

ChangesModel::~ChangesModel() = default;

int ChangesModel::rowCount(const QModelIndex& parent) const {
    // A flat table: only the invisible root has rows.
    return parent.isValid() ? 0 : static_cast<int>(changes_.size());
}

int ChangesModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : kColumnCount;
}

QString ChangesModel::Cell(int row, int column) const {
    // A row out of range, negative ones included, gives an empty text instead of indexing order_
    // out of bounds.
    if (row < 0 || row >= rowCount()) return {};
    const Change& change = At(row);
    switch (column) {
        case kKeyword:
            return FromUtf8(keyword_);
        case kKind:
            return FromUtf8(ChangeKindText(change.kind));
        case kGroupNumber:
            return FromUtf8(change.group_number);
        case kName:
            return HasCurrent(change) ? FromUtf8(change.name) : QString();
        case kPopularity:
            return HasCurrent(change) ? QString::number(change.popularity) : QString();
        case kPreviousName:
            return HasPrevious(change) ? FromUtf8(PreviousName(change)) : QString();
        case kPreviousPopularity:
            return HasPrevious(change) ? QString::number(PreviousPopularity(change)) : QString();
        default:
            return {};
    }
}

QVariant ChangesModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid()) return {};
    // The tooltip carries the same text, so a cell cut short by its width can still be read in
    // full.
    if (role == Qt::DisplayRole || role == Qt::ToolTipRole)
        return Cell(index.row(), index.column());
    // The popularity numbers are aligned right so that their digits line up by place.
    if (role == Qt::TextAlignmentRole &&
        (index.column() == kPopularity || index.column() == kPreviousPopularity))
        return QVariant::fromValue(Qt::AlignRight | Qt::AlignVCenter);
    return {};
}

QVariant ChangesModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal) return {};
    // The header reads this role for the order of a column's first click: descending for the two
    // popularity columns, ascending for the rest.
    if (role == Qt::InitialSortOrderRole) {
        // The largest popularity first, as the changes list it.
        const bool number = section == kPopularity || section == kPreviousPopularity;
        return static_cast<int>(number ? Qt::DescendingOrder : Qt::AscendingOrder);
    }
    if (role != Qt::DisplayRole) return {};
    static const std::array<const char*, kColumnCount> kHeaders = {
        "关键词", "变化", "群号码", "群昵称", "群人气", "上次群昵称", "上次群人气"};
    // Guards the index into kHeaders. The array is sized by kColumnCount, so it lists one header
    // per ChangeColumn entry.
    if (section < 0 || section >= kColumnCount) return {};
    return QString::fromUtf8(kHeaders[static_cast<std::size_t>(section)]);
}

Qt::ItemFlags ChangesModel::flags(const QModelIndex& index) const {
    // Cells can be selected but not edited, which matches the view's NoEditTriggers.
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

void ChangesModel::sort(int column, Qt::SortOrder order) {
    // Left empty for any column with no comparison; the rows then go back to the order they came
    // in.
    std::function<bool(const Change&, const Change&)> less;
    switch (column) {
        case kKind:
            less = [](const Change& a, const Change& b) {
                return KindRank(a.kind) < KindRank(b.kind);
            };
            break;
        case kGroupNumber:
            less = [](const Change& a, const Change& b) {
                return GroupNumberLess(a.group_number, b.group_number);
            };
            break;
        case kName:
        case kPreviousName: {
            const bool previous = column == kPreviousName;
            less = [previous](const Change& a, const Change& b) {
                const auto name = [previous](const Change& c) {
                    if (previous) return HasPrevious(c) ? FromUtf8(PreviousName(c)) : QString();
                    return HasCurrent(c) ? FromUtf8(c.name) : QString();
                };
                return QString::localeAwareCompare(name(a), name(b)) < 0;
            };
            break;
        }
        case kPopularity:
        case kPreviousPopularity: {
            const bool previous = column == kPreviousPopularity;
            less = [previous](const Change& a, const Change& b) {
                return PopularityKey(a, previous) < PopularityKey(b, previous);
            };
            break;
        }
        default:
            break;  // the keyword is the same on every row: the order the changes came in
    }
    // The layout signals surround the reorder so that views and persistent indexes are told before
    // and after it; the vertical hint says only rows move.
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    const QModelIndexList before = persistentIndexList();
    // The old permutation is kept so each persistent index's old row can be mapped to the change
    // it showed.
    std::vector<std::size_t> old_order = order_;
    // Reset to arrival order before sorting, so rows that compare equal keep the order the changes
    // came in, not the order of the previous sort.
    std::iota(order_.begin(), order_.end(), std::size_t{0});
    if (less) {
        std::stable_sort(order_.begin(), order_.end(), [&](std::size_t a, std::size_t b) {
            // Descending swaps the arguments instead of negating the result. The comparison stays
            // a strict weak order, so ties keep arrival order in both directions.
            return order == Qt::AscendingOrder ? less(changes_[a], changes_[b])
                                               : less(changes_[b], changes_[a]);
        });
    }
    // Selections and the current cell follow their rows.
    std::vector<int> place(order_.size());
    // place is the inverse permutation: for each change index, the row it now shows on.
    for (std::size_t row = 0; row < order_.size(); ++row)
        place[order_[row]] = static_cast<int>(row);
    QModelIndexList after;
    after.reserve(before.size());
    for (const QModelIndex& index : before) {
        // Example: old order_ [2,0,1] and new order_ [0,1,2]. A persistent index on row 0 showed
        // change 2, and place[2] is 2, so it moves to row 2 in the same column.
        const std::size_t change = old_order[static_cast<std::size_t>(index.row())];
        after.push_back(this->index(place[change], index.column()));
    }
    changePersistentIndexList(before, after);
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// Copies each change, so the result stays valid after a later sort.
std::vector<Change> ChangesModel::ShownChanges() const {
    std::vector<Change> shown;
    shown.reserve(order_.size());
    for (const std::size_t index : order_) shown.push_back(changes_[index]);
    return shown;
}

ChangesDialog::ChangesDialog(QWidget* parent, std::optional<std::string> keyword,
                             StoreResult<HarvestChanges> changes)
    : QDialog(parent),
      note_label_(new QLabel(this)),
      counts_label_(new QLabel(this)),
      table_(new QTableView(this)),
      export_button_(new QPushButton(QStringLiteral("导出为 CSV…"), this)) {
    setObjectName(QStringLiteral("与上次比较"));
    const QString shown_keyword = keyword ? FromUtf8(*keyword) : QString();
    setWindowTitle(keyword ? QStringLiteral("与上次比较：%1").arg(shown_keyword)
                           : QStringLiteral("与上次比较"));

    // Something counts as compared only with a keyword, a store answer without an error and a
    // nonzero latest. In any other case the model gets no rows, even if the store returned some.
    const bool compared = keyword && changes && changes.value->latest != 0;
    std::vector<Change> listed =
        compared ? std::move(changes.value->changes) : std::vector<Change>();
    // Without a keyword the model holds an empty keyword string, and its table has no rows.
    model_ = new ChangesModel(keyword.value_or(std::string()), std::move(listed), this);

    QString note;
    // The note takes the first reason that applies: a store error comes before a missing keyword,
    // which comes before too few harvests. After a comparison, a note appears only when there are
    // no rows.
    if (!changes) {
        note = QStringLiteral("无法读取存储：%1").arg(FromUtf8(changes.error));
    } else if (!keyword) {
        note = QStringLiteral("还没有采集记录，无从比较。");
    } else if (!compared) {
        note = QStringLiteral("关键词“%1”完成的采集不足两次，无从比较。").arg(shown_keyword);
    } else if (model_->rowCount() == 0) {
        note = QStringLiteral("与上次完成的采集相比没有变化。");
    }
    note_label_->setObjectName(QStringLiteral("说明"));
    note_label_->setText(note);
    note_label_->setWordWrap(true);
    // Hidden while empty, so a comparison with changes shows no note.
    note_label_->setVisible(!note.isEmpty());

    int counts[3] = {0, 0, 0};
    // Counted over the model's rows, so every count is zero when nothing was compared.
    for (const Change& change : model_->ShownChanges()) ++counts[KindRank(change.kind)];
    counts_label_->setObjectName(QStringLiteral("数目"));
    counts_label_->setText(QStringLiteral("%1 %2　%3 %4　%5 %6")
                               .arg(FromUtf8(ChangeKindText(Change::Kind::kNew)))
                               .arg(counts[0])
                               .arg(FromUtf8(ChangeKindText(Change::Kind::kChanged)))
                               .arg(counts[1])
                               .arg(FromUtf8(ChangeKindText(Change::Kind::kGone)))
                               .arg(counts[2]));
    counts_label_->setVisible(compared);

    table_->setObjectName(QStringLiteral("变化列表"));
    table_->setModel(model_);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setWordWrap(false);
    table_->verticalHeader()->hide();
    table_->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Fixed rows, one font height plus 4 pixels tall, so the header does not size each row to its
    // contents.
    table_->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 4);
    QHeaderView* columns = table_->horizontalHeader();
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // One width in pixels per column, in the order of ChangeColumn.
    const int widths[ChangesModel::kColumnCount] = {70, 44, 90, 150, 64, 150, 76};
    for (int column = 0; column < ChangesModel::kColumnCount; ++column)
        columns->resizeSection(column, widths[column]);
    // No column is sorted until one is clicked: the changes come in their own order.
    columns->setSortIndicator(-1, Qt::AscendingOrder);
    // Enabling sorting sorts at once by the indicator's section. With -1 that reaches the model's
    // default branch and keeps the arrival order.
    table_->setSortingEnabled(true);

    export_button_->setObjectName(QStringLiteral("导出为CSV"));
    // There is nothing to export when nothing was compared. With a comparison but no changes, the
    // file gets only the header.
    export_button_->setEnabled(compared);
    // Not an auto-default button, so pressing Enter in the dialog does not start an export.
    export_button_->setAutoDefault(false);
    connect(export_button_, &QPushButton::clicked, this, &ChangesDialog::ExportChanges);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->button(QDialogButtonBox::Close)->setText(QStringLiteral("关闭"));
    // The Close button has the reject role, so it closes the dialog as a rejection, as Escape
    // does.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* bottom = new QHBoxLayout;
    bottom->addWidget(export_button_);
    bottom->addStretch();
    bottom->addWidget(buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note_label_);
    layout->addWidget(counts_label_);
    layout->addWidget(table_, 1);
    layout->addLayout(bottom);
    resize(720, 400);
}

ChangesDialog::~ChangesDialog() = default;

bool ChangesDialog::ExportChanges() {
    QString path;
    // A hook, when set, replaces the file dialog entirely.
    if (export_hooks_.choose_path) {
        path = export_hooks_.choose_path();
    } else {
        const std::unique_ptr<QFileDialog> dialog =
            MakeExportDialog(this, QString::fromUtf8(kDefaultChangesExportName));
        // Cancelling, or accepting with no file selected, leaves path empty.
        if (dialog->exec() == QDialog::Accepted && !dialog->selectedFiles().isEmpty())
            path = dialog->selectedFiles().constFirst();
    }
    // An empty path means cancelled: nothing is written and false is returned without a message.
    if (path.isEmpty()) return false;
    std::string bytes = ChangesHeader(RowFormat::kCsv);
    // In the order shown, so the file follows the table's current sort.
    for (const Change& change : model_->ShownChanges())
        bytes += FormatChange(model_->keyword(), change, RowFormat::kCsv);
    const QString reason = SaveBytes(bytes, path);
    if (reason.isEmpty()) return true;
    const QString title = QStringLiteral("导出失败");
    const QString text =
        QStringLiteral("无法写入 %1：%2").arg(QDir::toNativeSeparators(path), reason);
    if (export_hooks_.show_error) {
        export_hooks_.show_error(title, text);
    } else {
        QMessageBox::critical(this, title, text);
    }
    return false;
}

}  // namespace qelvanto

/*
 * Builds the warning box asked before unexported list rows are lost by closing the window or
 * clearing the list, and the store name shown in it. The constructor adds the export, discard and
 * cancel buttons, then Update fills in the texts from the state. Update may be called again to
 * refresh them before Ask. Ask runs the box modally and maps the clicked button to a choice. Fate
 * picks one of three endings: the rows are lost, the store missed some, or the store keeps them
 * under the listed harvest ids.
 */
#include "window/unexported_rows_question.h"

#include <string>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QStringList>

#include "store/postgres_store.h"

namespace qelvanto {

QString ShownStoreName(std::string_view where) {
    // A PostgreSQL address is shown only in the form MaskedUri returns.
    if (IsPostgresUri(where)) return QString::fromStdString(MaskedUri(where));
    // Any other `where` is taken as a file name in the local file-name encoding and shown as an
    // absolute path with native separators, so a relative name is resolved against the current
    // directory.
    const QString path =
        QFile::decodeName(QByteArray(where.data(), static_cast<qsizetype>(where.size())));
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

namespace {

// "12、13、14", or for many "12 至 40 中的 29 次".
QString HarvestIds(const std::vector<qint64>& ids) {
    constexpr std::size_t kListed = 5;
    // More than five ids are summed up by the first, the last and the count. For example, 29 ids
    // from 12 to 40 give "12 至 40 中的 29 次". Five or fewer are listed, and an empty list gives an
    // empty string.
    if (ids.size() > kListed) {
        return QStringLiteral("%1 至 %2 中的 %3 次")
            .arg(ids.front())
            .arg(ids.back())
            .arg(static_cast<qint64>(ids.size()));
    }
    QStringList listed;
    for (const qint64 id : ids) listed << QString::number(id);
    return listed.join(QStringLiteral("、"));
}

// What becomes of the rows after `action`: lost, or kept in the store that recorded them.
QString Fate(UnexportedRowsAction action, const std::optional<UnexportedRowsStore>& store) {
    const QString after = action == UnexportedRowsAction::kClose ? QStringLiteral("关闭窗口后")
                                                                 : QStringLiteral("清空列表后");
    if (!store) return after + QStringLiteral("这些行将丢失。要先导出吗？");
    // An empty `where` falls back to the bare word for store, without a name.
    const QString named = store->where.isEmpty() ? QStringLiteral("存储")
                                                 : QStringLiteral("存储 %1 ").arg(store->where);
    // A store that missed rows is reported this way even when it holds harvest ids, and no ids are
    // listed.
    if (!store->whole) {
        return named + QStringLiteral("未能记录其中部分行（见日志），") + after +
               QStringLiteral("未记录的行将丢失。要先导出吗？");
    }
    return after + QStringLiteral("这些行仍保留在") + named +
           QStringLiteral("中（采集编号 %1）。要先导出吗？").arg(HarvestIds(store->harvests));
}

}  // namespace

UnexportedRowsQuestion::UnexportedRowsQuestion(QWidget* parent, UnexportedRowsAction action,
                                               const UnexportedRowsState& state)
    : action_(action),
      box_(QMessageBox::Warning,
           action == UnexportedRowsAction::kClose ? QStringLiteral("关闭")
                                                  : QStringLiteral("清空列表"),
           QString(), QMessageBox::NoButton, parent) {
    const bool closing = action == UnexportedRowsAction::kClose;
    export_button_ = box_.addButton(QStringLiteral("导出…"), QMessageBox::AcceptRole);
    discard_button_ =
        box_.addButton(closing ? QStringLiteral("不导出，关闭") : QStringLiteral("不导出，清空"),
                       QMessageBox::DestructiveRole);
    QPushButton* cancel_button = box_.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    // Cancel is both the default and the escape button, so Enter, Escape or closing the box never
    // discards.
    box_.setDefaultButton(cancel_button);
    box_.setEscapeButton(cancel_button);
    Update(state);
}

void UnexportedRowsQuestion::Update(const UnexportedRowsState& state) {
    const bool closing = action_ == UnexportedRowsAction::kClose;
    box_.setText(QStringLiteral("列表中有 %1 行尚未导出。").arg(state.rows));
    QString informative;
    // Clearing is offered only while no harvest runs; closing during one ends it.
    if (closing && state.harvest_running)
        informative = QStringLiteral("关闭窗口将停止正在进行的采集。\n");
    informative += Fate(action_, state.store);
    box_.setInformativeText(informative);
}

UnexportedRowsChoice UnexportedRowsQuestion::Ask() {
    box_.exec();
    // Any way out other than the two buttons, including closing the box, counts as cancel.
    if (box_.clickedButton() == export_button_) return UnexportedRowsChoice::kExport;
    if (box_.clickedButton() == discard_button_) return UnexportedRowsChoice::kDiscard;
    return UnexportedRowsChoice::kCancel;
}

UnexportedRowsChoice AskAboutUnexportedRows(QWidget* parent, qint64 rows,
                                            UnexportedRowsAction action) {
    // The form without a store or a running harvest: the rows are said to be lost, and no stop
    // warning is added.
    return UnexportedRowsQuestion(parent, action,
                                  {.rows = rows, .harvest_running = false, .store = std::nullopt})
        .Ask();
}

}  // namespace qelvanto

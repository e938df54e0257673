#include "window/unexported_rows_question.h"

#include <QString>

namespace qelvanto {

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
    informative += closing ? QStringLiteral("关闭窗口后这些行将丢失。要先导出吗？")
                           : QStringLiteral("清空列表后这些行将丢失。要先导出吗？");
    box_.setInformativeText(informative);
}

UnexportedRowsChoice UnexportedRowsQuestion::Ask() {
    box_.exec();
    if (box_.clickedButton() == export_button_) return UnexportedRowsChoice::kExport;
    if (box_.clickedButton() == discard_button_) return UnexportedRowsChoice::kDiscard;
    return UnexportedRowsChoice::kCancel;
}

UnexportedRowsChoice AskAboutUnexportedRows(QWidget* parent, qint64 rows,
                                            UnexportedRowsAction action) {
    return UnexportedRowsQuestion(parent, action, {.rows = rows}).Ask();
}

}  // namespace qelvanto

#include "window/unexported_rows_question.h"

#include <QMessageBox>
#include <QPushButton>

namespace qelvanto {

UnexportedRowsChoice AskAboutUnexportedRows(QWidget* parent, qint64 rows,
                                            UnexportedRowsAction action) {
    const bool closing = action == UnexportedRowsAction::kClose;
    QMessageBox box(
        QMessageBox::Warning, closing ? QStringLiteral("关闭") : QStringLiteral("清空列表"),
        QStringLiteral("列表中有 %1 行尚未导出。").arg(rows), QMessageBox::NoButton, parent);
    box.setInformativeText(closing ? QStringLiteral("关闭窗口后这些行将丢失。要先导出吗？")
                                   : QStringLiteral("清空列表后这些行将丢失。要先导出吗？"));
    QPushButton* export_button = box.addButton(QStringLiteral("导出…"), QMessageBox::AcceptRole);
    QPushButton* discard_button =
        box.addButton(closing ? QStringLiteral("不导出，关闭") : QStringLiteral("不导出，清空"),
                      QMessageBox::DestructiveRole);
    QPushButton* cancel_button = box.addButton(QStringLiteral("取消"), QMessageBox::RejectRole);
    box.setDefaultButton(cancel_button);
    box.setEscapeButton(cancel_button);
    box.exec();
    if (box.clickedButton() == export_button) return UnexportedRowsChoice::kExport;
    if (box.clickedButton() == discard_button) return UnexportedRowsChoice::kDiscard;
    return UnexportedRowsChoice::kCancel;
}

}  // namespace qelvanto

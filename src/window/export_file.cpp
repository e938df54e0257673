/*
 * Writes export bytes through QSaveFile, so the target file is replaced only when all of them are
 * written, and builds the save dialog an export uses. SaveRowsAsCsv formats the rows as CSV and
 * hands them to SaveBytes.
 */
#include "window/export_file.h"

#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

namespace qelvanto {

QString SaveRowsAsCsv(const std::vector<GroupRow>& rows, const QString& path) {
    return SaveBytes(FormatRows(rows, RowFormat::kCsv), path);
}

QString SaveBytes(const std::string& bytes, const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) return file.errorString();
    // A short write cancels the save so that commit never replaces the target; the reason is read
    // before cancelling.
    if (file.write(bytes.data(), static_cast<qint64>(bytes.size())) !=
        static_cast<qint64>(bytes.size())) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return reason;
    }
    // The bytes reach path only at commit, which can still fail and then reports its own error.
    if (!file.commit()) return file.errorString();
    return {};
}

std::unique_ptr<QFileDialog> MakeExportDialog(QWidget* parent, const QString& proposed) {
    auto dialog = std::make_unique<QFileDialog>(parent, QStringLiteral("导出为 CSV"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters({QStringLiteral("CSV 文件 (*.csv)"), QStringLiteral("所有文件 (*)")});
    dialog->setDefaultSuffix(QStringLiteral("csv"));
    const QFileInfo file(proposed);
    // The folder and the name apart: a desktop's own dialog may not read a folder out of the
    // name it is given.
    if (file.isAbsolute()) dialog->setDirectory(file.absolutePath());
    // Only the bare name is preselected; a relative proposal keeps the dialog's own folder.
    dialog->selectFile(file.fileName());
    return dialog;
}

}  // namespace qelvanto
